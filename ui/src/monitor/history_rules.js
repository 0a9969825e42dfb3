// The command history popup's rules: the request, the server filter, the
// keys, the ages and the texts of an empty list.
export const HISTORY_DEBOUNCE_MS = 60;
const HISTORY_LIMIT = 200;

export function historyRequest(search) {
  return { query: search === '' ? null : search, limit: HISTORY_LIMIT };
}

export function filterServerIdOf(serverId) {
  return typeof serverId === 'number' && serverId > 0 ? serverId : null;
}

// The filter applies to the rows received, so a server with more history
// than the limit may show fewer than it has.
export function shownRows(rows, onlyThisServer, filterServerId) {
  const list = rows ?? [];
  if (!onlyThisServer || filterServerId === null) return list;
  return list.filter((r) => r.server_id === filterServerId);
}

// What a key does in the popup: a new selection, an insertion, a close, or
// nothing (null).
export function historyKey(key, shift, selection, count) {
  if (key === 'Escape') return { close: true };
  if (key === 'ArrowDown') return { selection: Math.max(0, Math.min(count - 1, selection + 1)) };
  if (key === 'ArrowUp') return { selection: Math.max(0, selection - 1) };
  if (key === 'Enter') return count > 0 && selection >= 0 && selection < count ? { insert: selection, run: shift } : null;
  return null;
}

export function ageText(ts, now) {
  const s = Math.max(0, Math.floor((now - ts) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

export function emptyHistoryText(error, search) {
  if (error) return `Error: ${error}`;
  if (search) return `No commands match "${search}".`;
  return 'Nothing here yet. Commands you run in a terminal will appear in this list.';
}

// What the terminal gets for an inserted command.
export function insertedText(command, run) {
  return run ? `${command}\r` : command;
}

// Ctrl+R (Cmd+R) while the terminal has the keyboard.
export function isHistoryShortcut(e) {
  return e.type === 'keydown' && Boolean(e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.key === 'r' || e.key === 'R');
}

// Only the last call within `delayMs` runs. Timers are passed in, so tests
// drive time themselves.
export function createDebouncer(delayMs, timers = globalThis) {
  let handle = null;
  return {
    call(fn) {
      if (handle !== null) timers.clearTimeout(handle);
      handle = timers.setTimeout(() => {
        handle = null;
        fn();
      }, delayMs);
    },
    cancel() {
      if (handle !== null) timers.clearTimeout(handle);
      handle = null;
    },
  };
}
