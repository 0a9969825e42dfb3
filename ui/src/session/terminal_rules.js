// Rules of the terminal tabs and the terminal view that need no widget:
// ids and titles, the font size, the tool panel's width, the typed-line
// capture for the command history, the password-prompt test, paste and copy.
import { parseTerminalFontSize } from '../shell/preferences.js';

const FIRST_TERMINAL_SUFFIX = '0';
const PANEL_MIN_WIDTH = 240;
const PANEL_MAX_WIDTH = 900;
const PANEL_FALLBACK_WINDOW_WIDTH = 1440;
const NARROW_LAYOUT_BELOW = 900;
const TYPED_LINE_LIMIT = 4096;
export const OUTPUT_TAIL_LIMIT = 512;
const PROMPT_TAIL_LIMIT = 160;
const MIN_RECORDED_COMMAND = 3;
const CONTAINER_TITLE_LIMIT = 10;

export function firstTerminalId(sessionId) {
  return `${sessionId}-term-${FIRST_TERMINAL_SUFFIX}`;
}

export function newTerminalId(sessionId, now) {
  return `${sessionId}-term-${now}`;
}

// The title of a new tab is the tab count after adding it.
export function newTabTitle(tabCountAfter) {
  return String(tabCountAfter);
}

export function containerTabTitle(name) {
  const text = String(name);
  return text.length <= CONTAINER_TITLE_LIMIT ? text : `${text.slice(0, CONTAINER_TITLE_LIMIT - 1)}…`;
}

// Both the session view's log and the terminals read the same key.
export function readFontSize(storage) {
  let text = null;
  try {
    text = storage.getItem('tessaline-terminal-font-size');
  } catch {
    text = null;
  }
  return parseTerminalFontSize(text);
}

function clampPanel(width) {
  return Math.min(PANEL_MAX_WIDTH, Math.max(PANEL_MIN_WIDTH, width));
}

// The stored width when it reads as a finite number of at least 240,
// otherwise a quarter of the window's inner width.
export function initialPanelWidth(storedText, innerWidth) {
  const stored = storedText === null || storedText === undefined || storedText === '' ? NaN : Number(storedText);
  if (Number.isFinite(stored) && stored >= PANEL_MIN_WIDTH) return stored;
  const windowWidth = Number.isFinite(innerWidth) && innerWidth > 0 ? innerWidth : PANEL_FALLBACK_WINDOW_WIDTH;
  return clampPanel(Math.round(windowWidth / 4));
}

// The divider sits left of the panel: moving it left widens the panel.
export function draggedPanelWidth(startWidth, startX, x) {
  return clampPanel(startWidth + (startX - x));
}

export function isNarrow(pageWidth) {
  return pageWidth < NARROW_LAYOUT_BELOW;
}

// New window width in logical pixels for a change of the panel.
export function grownWindowSize(outer, scale, change) {
  const s = scale > 0 ? scale : 1;
  return { width: Math.max(640, Math.round(outer.width / s + change)), height: Math.round(outer.height / s) };
}

// Paste: CR LF and then LF become CR, as a terminal sends Enter.
export function pasteText(text) {
  return String(text).replace(/\r\n/g, '\r').replace(/\n/g, '\r');
}

const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

// Pasted text with every ESC removed, so nothing in a clipboard can end the
// shell's paste bracket early and run what follows.
export function withoutEscapes(text) {
  return String(text).replace(/\x1b/g, '');
}

// What a right-click paste sends: the line ends as Enter sends them and,
// while the shell asked for bracketed paste, the text inside the bracket so
// the shell takes it as one paste instead of running it line by line.
export function pastePayload(text, bracketed) {
  const lines = pasteText(text);
  return bracketed ? `${PASTE_START}${withoutEscapes(lines)}${PASTE_END}` : lines;
}

// The typed-line capture over one chunk of keyboard data. buffer: the text so
// far. Answers the new buffer and the finished lines in order.
export function captureTyped(buffer, data) {
  let buf = buffer;
  const lines = [];
  for (let i = 0; i < data.length; i++) {
    const c = data.charCodeAt(i);
    if (c === 13 || c === 10) {
      lines.push(buf.trim());
      buf = '';
    } else if (c === 127 || c === 8) {
      buf = buf.slice(0, -1);
    } else if (c === 3 || c === 21) {
      buf = '';
    } else if (c === 27) {
      if (data[i + 1] === '[') {
        i += 2;
        while (i < data.length) {
          const f = data.charCodeAt(i);
          if (f >= 64 && f <= 126) break;
          i++;
        }
      } else if (i + 1 < data.length) {
        i += 1;
      }
    } else if (c >= 32 && c <= 126) {
      buf += data[i];
      if (buf.length > TYPED_LINE_LIMIT) buf = buf.slice(buf.length - TYPED_LINE_LIMIT);
    }
  }
  return { buffer: buf, lines };
}

/* eslint-disable no-control-regex */
const OSC = /\x1b\][\s\S]*?(?:\x07|\x1b\\)/g;
const CSI = /\x1b\[[0-9;?]*[\x20-\x2f]*[\x40-\x7e]/g;
// Only the end of the word counts: "db_password:" and "Enter passphrase:" ask
// for a secret as much as "Password:" does.
const PASSWORD_PROMPT = /(?:password|passphrase)\b[^:\n]*:\s*$/i;
/* eslint-enable no-control-regex */

export function endsInPasswordPrompt(tail) {
  const plain = String(tail).replace(OSC, '').replace(CSI, '').replace(/[\r\n]+/g, ' ');
  return PASSWORD_PROMPT.test(plain.slice(-PROMPT_TAIL_LIMIT));
}

// The red line printed into the widget when its shell could not be opened
// ("open") or opened again after a reconnection ("reopen").
const SHELL_FAILURE_PREFIXES = {
  open: { shell: 'Failed to open terminal: ', container: 'Failed to attach to container: ' },
  reopen: { shell: 'Reconnect failed: ', container: 'Reconnect into container failed: ' },
};

export function shellFailurePrefix(moment, inContainer) {
  return SHELL_FAILURE_PREFIXES[moment][inContainer ? 'container' : 'shell'];
}

// A finished line is recorded when it has at least three characters and does
// not answer a password prompt.
export function shouldRecord(line, tail) {
  return line.length >= MIN_RECORDED_COMMAND && !endsInPasswordPrompt(tail);
}

export function appendTail(tail, text) {
  const next = tail + text;
  return next.length > OUTPUT_TAIL_LIMIT ? next.slice(next.length - OUTPUT_TAIL_LIMIT) : next;
}

// The selection as copied: rows {text, wrapped} (wrapped: continues the row
// above), from startCol on the first row to endCol on the last, trailing
// blanks of each row trimmed, wrapped rows joined without a break.
export function selectionText(rows, startCol, endCol) {
  const pieces = [];
  rows.forEach((row, i) => {
    let text = row.text;
    if (i === rows.length - 1) text = text.slice(0, endCol);
    if (i === 0) text = text.slice(startCol);
    text = text.replace(/\s+$/, '');
    if (i > 0 && row.wrapped) pieces[pieces.length - 1] += text;
    else pieces.push(text);
  });
  return pieces.join('\n');
}

// The web views built in since late 2024 decode Base64 natively, several
// times faster than a loop over atob's text; older ones take the loop.
export function base64ToBytes(b64) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64);
  return base64ToBytesByLoop(b64);
}

export function base64ToBytesByLoop(b64) {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

