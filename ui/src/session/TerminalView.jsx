// One terminal widget bound to one remote shell: opens it, sends what the
// user types, draws what it prints, follows size changes, and offers copy,
// paste and find. Typed lines go to the command history unless they answer a
// password prompt.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { invoke } from '../shell/transport.js';
import { writeTerminal } from '../shell/terminal_writes.js';
import { useBroadcast } from '../shell/BroadcastProvider.jsx';
import { broadcastInput } from '../shell/broadcast_input.js';
import { HistoryPopup } from '../monitor/HistoryPopup.jsx';
import { filterServerIdOf, insertedText, isHistoryShortcut } from '../monitor/history_rules.js';
import { SETTINGS_CHANGED_EVENT } from '../shell/preferences.js';
import { subscribeAll } from '../shell/subscriptions.js';
import { createOutputQueue } from './output_queue.js';
import { createOutputAcks } from './output_acks.js';
import { terminalSizes } from './terminal_sizes.js';
import { useGpuRenderer } from './use_gpu_renderer.js';
import {
  OUTPUT_TAIL_LIMIT,
  appendTail,
  base64ToBytes,
  captureTyped,
  readFontSize,
  shellFailurePrefix,
  shouldRecord,
} from './terminal_rules.js';
import { utf8Bytes } from '../shell/terminal_input.js';
import { holdFocusFallback, modalOpen } from '../shell/focus_return.js';
import { errorText } from '../shell/error_text.js';
import { FindBar } from './FindBar.jsx';
import { useClipboardGestures } from './use_clipboard_gestures.js';
import { createCursorRest } from './cursor_rest.js';

const OPEN_DELAY_MS = 50;
const NOTICE_MS = 1400;
const VIEWPORT_SHRINK_REFIT_PX = 80;
// Enough bytes for the last 512 characters even when each takes four.
const TAIL_DECODE_BYTES = OUTPUT_TAIL_LIMIT * 4 + 4;
const RED = (text) => `\x1b[31m${text}\x1b[0m\r\n`;
const RECONNECTED_MARK = '\r\n\x1b[33m── reconnected ──\x1b[0m\r\n';

const THEME = {
  background: '#09090b',
  foreground: '#e4e4e7',
  cursor: '#60a5fa',
  selectionBackground: 'rgba(96, 165, 250, 0.3)',
};

const decoder = new TextDecoder('utf-8');

// One for the page: every view of a terminal counts towards its acknowledgements.
const outputAcks = createOutputAcks((terminalId, bytes) =>
  invoke('ack_terminal_output', { terminalId, bytes }).catch((e) =>
    console.error('[terminal] acknowledging output failed:', errorText(e)),
  ),
);

function decodeTail(bytes) {
  try {
    return decoder.decode(bytes.length > TAIL_DECODE_BYTES ? bytes.subarray(bytes.length - TAIL_DECODE_BYTES) : bytes);
  } catch {
    return '';
  }
}

// A text field of the page (not a terminal's own input) has the keyboard.
function typingElsewhere(host) {
  const el = document.activeElement;
  if (!el || el === document.body || host?.contains(el) || el.closest('.xterm, [inert]')) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

export function TerminalView({
  sessionId,
  terminalId,
  disabled = false,
  isActive = true,
  painted = true,
  keyTarget = false,
  connectionEpoch = 0,
  serverId = 0,
  serverName = '',
  attachOnly = false,
  containerExec = null,
  onOpened,
}) {
  const hostRef = useRef(null);
  const termRef = useRef(null);
  // Everything drawn into the widget goes through this queue, so shell
  // output and the view's own lines keep their order.
  const outputRef = useRef(null);
  const fitRef = useRef(null);
  const searchRef = useRef(null);
  const findInputRef = useRef(null);
  const typed = useRef('');
  const tail = useRef('');
  const live = useRef({});
  live.current = { disabled, isActive, serverId, serverName, onOpened };
  const broadcast = useBroadcast();
  const broadcastRef = useRef(broadcast);
  broadcastRef.current = broadcast;
  const [notice, setNotice] = useState(null);
  const [findOpen, setFindOpen] = useState(false);
  const [findText, setFindText] = useState('');
  const [historyOpen, setHistoryOpen] = useState(false);
  const noticeTimer = useRef(null);
  const firstEpoch = useRef(connectionEpoch);

  const showNotice = useCallback((text, tone = 'ok') => {
    clearTimeout(noticeTimer.current);
    setNotice({ text, tone });
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);

  const send = useCallback(
    (bytes) =>
      writeTerminal(terminalId, bytes).catch((e) =>
        console.error('[terminal] write failed:', errorText(e)),
      ),
    [terminalId],
  );

  const openShell = useCallback(
    (moment) => {
      const term = termRef.current;
      if (!term || attachOnly) return;
      const size = { cols: term.cols || 80, rows: term.rows || 24 };
      const opened = containerExec
        ? invoke('open_container_terminal', { sessionId, terminalId, container: containerExec.name, useSudo: containerExec.useSudo, ...size })
        : invoke('open_terminal', { sessionId, terminalId, ...size });
      opened.then(
        () => live.current.onOpened?.(terminalId),
        (e) => outputRef.current?.push(RED(`${shellFailurePrefix(moment, Boolean(containerExec))}${errorText(e)}`)),
      );
    },
    // A tab's container never changes; its name and sudo flag are enough.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sessionId, terminalId, attachOnly, containerExec?.name, containerExec?.useSudo],
  );

  // Creation: once per session and terminal id.
  useEffect(() => {
    const term = new Terminal({
      cursorBlink: true,
      fontSize: readFontSize(window.localStorage),
      fontFamily: 'Consolas, "Courier New", monospace',
      theme: THEME,
      allowProposedApi: true,
    });
    const fit = new FitAddon();
    const search = new SearchAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.open(hostRef.current);
    termRef.current = term;
    const cursorRest = createCursorRest(hostRef.current);
    cursorRest.wake();
    const wakeCursor = () => cursorRest.wake();
    term.textarea?.addEventListener('focus', wakeCursor);
    let acks = null;
    const output = createOutputQueue(
      (data, done) => term.write(data, done),
      undefined,
      undefined,
      () => acks?.parsed(),
    );
    acks = outputAcks.join(terminalId, () => output.pendingBytes());
    outputRef.current = output;
    fitRef.current = fit;
    searchRef.current = search;

    const recordLines = (data) => {
      const { buffer, lines } = captureTyped(typed.current, data);
      typed.current = buffer;
      for (const line of lines) {
        if (!shouldRecord(line, tail.current)) continue;
        const id = live.current.serverId;
        invoke('cmd_history_add', { serverId: id > 0 ? id : null, serverName: live.current.serverName, command: line }).catch(
          () => {},
        );
      }
    };

    const onData = term.onData((data) => {
      cursorRest.wake();
      if (live.current.disabled) return;
      const bytes = utf8Bytes(data);
      send(bytes);
      broadcastInput(broadcastRef.current.stateRef.current, sessionId, bytes);
      recordLines(data);
    });
    const sendSize = (cols, rows) =>
      invoke('resize_terminal', { terminalId, cols, rows }).catch((e) => console.error('[terminal] resize failed:', errorText(e)));
    const onResize = term.onResize(({ cols, rows }) => sendSize(cols, rows));
    // The own view takes its size back when an attached view of the
    // terminal goes (see terminal_sizes.js); not while disconnected, when
    // the next shell opens at this size anyway.
    const disown = attachOnly
      ? null
      : terminalSizes.own(terminalId, () => {
          if (!live.current.disabled) sendSize(term.cols, term.rows);
        });

    // Ctrl/Meta+F opens the find bar before the widget turns it into input.
    term.attachCustomKeyEventHandler((e) => {
      if (isHistoryShortcut(e)) {
        e.preventDefault();
        setHistoryOpen(true);
        return false;
      }
      if (e.type === 'keydown' && (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        setFindOpen(true);
        requestAnimationFrame(() => findInputRef.current?.select());
        return false;
      }
      return true;
    });

    const release = subscribeAll([
      [
        `terminal-output-${terminalId}`,
        (payload) => {
          if (typeof payload !== 'string') return;
          let bytes;
          try {
            bytes = base64ToBytes(payload);
          } catch {
            return;
          }
          output.push(bytes);
          acks.received(bytes.length);
          tail.current = appendTail(tail.current, decodeTail(bytes));
        },
      ],
    ]);

    const openTimer = setTimeout(() => {
      try {
        fit.fit();
      } catch {
        // A hidden element has no size yet; the widget keeps 80x24.
      }
      openShell('open');
    }, OPEN_DELAY_MS);

    return () => {
      clearTimeout(openTimer);
      release();
      if (attachOnly) terminalSizes.giveBack(terminalId);
      else disown();
      acks.leave();
      output.close();
      outputRef.current = null;
      onData.dispose();
      cursorRest.dispose();
      term.textarea?.removeEventListener('focus', wakeCursor);
      onResize.dispose();
      search.dispose();
      fit.dispose();
      term.dispose();
      termRef.current = null;
      if (!attachOnly) {
        invoke('close_terminal', { terminalId }).catch((e) => console.error('[terminal] close failed:', errorText(e)));
      }
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, terminalId]);

  useGpuRenderer(termRef, terminalId, painted);

  // Reconnection: the same terminal id gets a new shell under a marker line.
  useEffect(() => {
    if (connectionEpoch === firstEpoch.current) return;
    firstEpoch.current = connectionEpoch;
    outputRef.current?.push(RECONNECTED_MARK);
    openShell('reopen');
  }, [connectionEpoch, openShell]);

  // Size: refit at most once per frame while active, and when becoming active.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return undefined;
    let frame = 0;
    const refit = (toBottom = false) => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const term = termRef.current;
        if (!term || !live.current.isActive) return;
        try {
          fitRef.current?.fit();
        } catch {
          return;
        }
        term.refresh(0, term.rows - 1);
        if (toBottom) term.scrollToBottom();
      });
    };
    const observer = new ResizeObserver(() => refit());
    observer.observe(host);
    if (isActive) refit();
    const vv = window.visualViewport;
    let lastHeight = vv?.height ?? window.innerHeight;
    const onViewport = () => {
      const h = vv?.height ?? window.innerHeight;
      if (lastHeight - h > VIEWPORT_SHRINK_REFIT_PX) refit(true);
      lastHeight = h;
    };
    vv?.addEventListener('resize', onViewport);
    return () => {
      observer.disconnect();
      vv?.removeEventListener('resize', onViewport);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [isActive]);

  // Font size follows the settings.
  useEffect(() => {
    const onSettings = () => {
      const term = termRef.current;
      const size = readFontSize(window.localStorage);
      if (!term || term.options.fontSize === size) return;
      term.options.fontSize = size;
      try {
        fitRef.current?.fit();
      } catch {
        // Refit happens on the next size change.
      }
    };
    window.addEventListener(SETTINGS_CHANGED_EVENT, onSettings);
    return () => window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettings);
  }, []);

  // Broadcast: the active terminal of this session. A wall tile is a second
  // view of a terminal and leaves this to the session's own view: a tile that
  // went away would otherwise take the session's entry with it.
  const { registerActiveTerminal, unregisterActiveTerminal } = broadcast;
  useEffect(() => {
    if (!isActive || attachOnly) return undefined;
    registerActiveTerminal(sessionId, terminalId);
    return () => unregisterActiveTerminal(sessionId, terminalId);
  }, [isActive, attachOnly, sessionId, terminalId, registerActiveTerminal, unregisterActiveTerminal]);

  // History insertions go to this terminal only, never to broadcast targets.
  const insertFromHistory = useCallback((command, run) => send(utf8Bytes(insertedText(command, run))), [send]);
  const closeHistory = useCallback(() => {
    setHistoryOpen(false);
    termRef.current?.focus();
  }, []);

  // The keyboard: the terminal of the session on screen takes it when it
  // becomes that terminal (its session or tab selected, its session
  // connected), unless a dialog is open or the user is typing in a field;
  // while it is, closing cards give the focus back to it.
  useEffect(() => {
    if (!keyTarget || disabled) return undefined;
    const focus = () => termRef.current?.focus();
    if (!modalOpen() && !typingElsewhere(hostRef.current)) focus();
    return holdFocusFallback(focus);
  }, [keyTarget, disabled]);

  useClipboardGestures({ hostRef, termRef, live, send, showNotice, noticeTimer });

  return (
    <div className="relative h-full w-full overflow-hidden bg-[#09090b]" data-terminal-id={terminalId}>
      <div ref={hostRef} className="absolute inset-0 py-1 pl-2" />
      {disabled && (
        <div className="pointer-events-none absolute left-1/2 top-2 z-10 -translate-x-1/2 rounded-md border border-red-500/30 bg-overlay px-3 py-1 text-xs text-red-300 shadow-lg">
          Disconnected — buffer is read-only
        </div>
      )}
      {notice && (
        <div
          role="status"
          className={`pointer-events-none absolute bottom-3 left-1/2 z-10 -translate-x-1/2 rounded-md border px-3 py-1 text-xs shadow-lg ${
            notice.tone === 'err'
              ? 'border-red-500/30 bg-overlay text-red-300'
              : 'border-primary/30 bg-overlay text-primary'
          }`}
        >
          {notice.text}
        </div>
      )}
      <HistoryPopup open={historyOpen} filterServerId={filterServerIdOf(serverId)} onInsert={insertFromHistory} onClose={closeHistory} />
      {findOpen && (
        <FindBar
          searchRef={searchRef}
          termRef={termRef}
          inputRef={findInputRef}
          text={findText}
          setText={setFindText}
          onClose={() => {
            setFindText('');
            setFindOpen(false);
          }}
        />
      )}
    </div>
  );
}
