// The page's view of one SSH session, mounted by the shell for as long as its
// tab exists. The connection flow and the prompts are pure reducers; this
// component feeds them events and carries out what they answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { SETTINGS_CHANGED_EVENT } from '../shell/preferences.js';
import { ConnectionScreen } from './ConnectionScreen.jsx';
import { PromptOverlay } from './PromptCards.jsx';
import { SessionWorkspace } from './SessionWorkspace.jsx';
import { COUNTDOWN_REFRESH_MS, initialFlow, screenOf, step } from './connection_flow.js';
import { sessionEventRoutes } from './session_events.js';
import { EMPTY_PROMPTS, promptPlacement, promptStep } from './prompts.js';
import { subscribeAll } from '../shell/subscriptions.js';
import { initialPanelWidth, readFontSize } from './terminal_rules.js';
import { utf8Bytes } from '../shell/terminal_input.js';
import { writeTerminal } from '../shell/terminal_writes.js';
import { initialTabs, sameTabList } from './workspace_tabs.js';
import { errorText } from '../shell/error_text.js';

const SWITCH_KEYS = { sftp: 'tessaline-separate-sftp', fwd: 'tessaline-separate-fwd' };
const PANEL_WIDTH_KEY = 'tessaline-tool-panel-width';

function readSwitch(key) {
  try {
    return window.localStorage.getItem(key) === 'true';
  } catch {
    return false;
  }
}

function readPanelWidth() {
  let stored = null;
  try {
    stored = window.localStorage.getItem(PANEL_WIDTH_KEY);
  } catch {
    stored = null;
  }
  return initialPanelWidth(stored, window.innerWidth);
}

export function SessionView({ session, onClose, addLog, onStatusChange, onTerminalsChange, chromeless = false, selected = true, shown = true }) {
  const [flow, setFlow] = useState(() =>
    initialFlow(session, { sftp: readSwitch(SWITCH_KEYS.sftp), fwd: readSwitch(SWITCH_KEYS.fwd) }),
  );
  const flowRef = useRef(flow);
  const [prompts, setPrompts] = useState(EMPTY_PROMPTS);
  const promptsRef = useRef(prompts);
  const [ws, setWs] = useState(() => initialTabs(session.id));
  const [panel, setPanel] = useState(null);
  const [panelWidth, setPanelWidth] = useState(readPanelWidth);
  const [fontSize, setFontSize] = useState(() => readFontSize(window.localStorage));
  const [now, setNow] = useState(() => Date.now());
  const timers = useRef(new Map());
  const mounted = useRef(true);
  const props = useRef({});
  props.current = { onClose, addLog, onStatusChange, onTerminalsChange };

  const dispatchRef = useRef(null);

  const runEffects = useCallback((effects) => {
    for (const fx of effects) {
      if (fx.invoke) {
        invoke(fx.invoke, fx.args).then(
          () => fx.onSettled && mounted.current && dispatchRef.current(fx.onSettled),
          (e) => {
            if (fx.onError === 'initiate-refused' && mounted.current) {
              dispatchRef.current({ type: 'initiate-refused', error: errorText(e) });
            } else {
              console.error(`[session] ${fx.invoke} failed:`, errorText(e));
            }
            if (fx.onSettled && mounted.current) dispatchRef.current(fx.onSettled);
          },
        );
      } else if (fx.timer) {
        clearTimeout(timers.current.get(fx.timer));
        const key = fx.timer;
        timers.current.set(
          key,
          setTimeout(() => {
            timers.current.delete(key);
            if (mounted.current) dispatchRef.current({ type: 'timer', key });
          }, fx.delay),
        );
      } else if (fx.clearTimer) {
        clearTimeout(timers.current.get(fx.clearTimer));
        timers.current.delete(fx.clearTimer);
      } else if (fx.activity) {
        props.current.addLog?.(fx.activity, fx.type);
      } else if (fx.store) {
        try {
          window.localStorage.setItem(SWITCH_KEYS[fx.store], fx.value ? 'true' : 'false');
        } catch {
          // The switch still holds for this view.
        }
      } else if (fx.writeTerminal) {
        writeTerminal(fx.writeTerminal, utf8Bytes(fx.text)).catch(() => {});
      }
    }
  }, []);

  const dispatch = useCallback(
    (ev) => {
      const t = Date.now();
      const out = step(flowRef.current, { now: t, time: new Date(t).toLocaleTimeString(), ...ev });
      flowRef.current = out.state;
      setFlow(out.state);
      runEffects(out.effects);
    },
    [runEffects],
  );
  dispatchRef.current = dispatch;

  const promptDispatch = useCallback((ev) => {
    const out = promptStep(promptsRef.current, ev);
    promptsRef.current = out.state;
    setPrompts(out.state);
    if (out.send) {
      invoke(out.send.invoke, out.send.args).catch((e) => console.error(`[session] ${out.send.invoke} failed:`, errorText(e)));
    }
  }, []);

  // Creation and removal.
  useEffect(() => {
    mounted.current = true;
    const id = session.id;
    const release = subscribeAll(
      sessionEventRoutes(id).map((r) => [
        r.name,
        (payload) => (r.target === 'flow' ? dispatch : promptDispatch)(r.toEvent(payload)),
      ]),
    );
    // Connect only once every answer of the back end has a listener.
    release.ready.then(() => mounted.current && dispatch({ type: 'create' }));
    const reconnectEvent = `session-reconnect-${id}`;
    const onReconnectEvent = () => dispatch({ type: 'manual-reconnect' });
    window.addEventListener(reconnectEvent, onReconnectEvent);
    const onSettings = () => setFontSize(readFontSize(window.localStorage));
    window.addEventListener(SETTINGS_CHANGED_EVENT, onSettings);
    const pending = timers.current;
    return () => {
      mounted.current = false;
      release();
      window.removeEventListener(reconnectEvent, onReconnectEvent);
      window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettings);
      for (const handle of pending.values()) clearTimeout(handle);
      pending.clear();
      invoke('disconnect_session', { sessionId: id }).catch((e) =>
        console.error('[session] disconnect_session failed:', errorText(e)),
      );
    };
    // The shell never changes a view's session id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    props.current.onStatusChange?.(session.id, flow.status);
  }, [flow.status, session.id]);

  const reported = useRef(null);
  useEffect(() => {
    const list = ws.tabs.map((t) => ({ id: t.id, title: t.title }));
    const last = reported.current;
    if (last && last.activeId === ws.activeId && sameTabList(last.list, list)) return;
    reported.current = { list, activeId: ws.activeId };
    props.current.onTerminalsChange?.(session.id, list, ws.activeId);
  }, [ws.tabs, ws.activeId, session.id]);

  // The countdown text stays current while a deadline is set.
  useEffect(() => {
    if (flow.deadline === null) return undefined;
    setNow(Date.now());
    const handle = setInterval(() => setNow(Date.now()), COUNTDOWN_REFRESH_MS);
    return () => clearInterval(handle);
  }, [flow.deadline]);

  const promptHandlers = {
    answerHostKey: (nonce, accepted) => promptDispatch({ type: 'answer-host-key', nonce, accepted }),
    typeAnswer: (nonce, index, text) => promptDispatch({ type: 'type-answer', nonce, index, text }),
    answerKbi: (nonce, cancel) => promptDispatch({ type: 'answer-kbi', nonce, cancel }),
  };
  const screen = screenOf(flow);
  const reconnect = () => dispatch({ type: 'manual-reconnect' });
  const close = () => props.current.onClose?.();

  return (
    <div className="relative h-full w-full min-w-0 bg-background" data-testid="session-view" data-session-id={session.id}>
      {screen === 'connection' ? (
        <ConnectionScreen
          flow={flow}
          fontSize={fontSize}
          prompts={prompts}
          promptHandlers={promptHandlers}
          onReconnect={reconnect}
          onClose={close}
          onPassword={(text) => dispatch({ type: 'password', text })}
        />
      ) : (
        <SessionWorkspace
          flow={flow}
          ws={ws}
          setWs={setWs}
          panel={panel}
          setPanel={setPanel}
          panelWidth={panelWidth}
          setPanelWidth={setPanelWidth}
          chromeless={chromeless}
          selected={selected}
          shown={shown}
          now={now}
          onTerminalOpened={(terminalId) => dispatch({ type: 'terminal-opened', terminalId })}
          onCancelAuto={() => dispatch({ type: 'cancel-auto' })}
          onReconnect={reconnect}
          onClose={close}
          onFlip={(which, on) => dispatch({ type: 'set-switch', which, on })}
          onReconnectCompanion={(which) => dispatch({ type: 'companion-reconnect', which })}
        />
      )}
      {promptPlacement(screen) === 'overlay' && <PromptOverlay prompts={prompts} handlers={promptHandlers} />}
    </div>
  );
}
