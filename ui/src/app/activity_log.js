// The shell's in-memory activity log: oldest first, at most 100 entries.
export const ACTIVITY_LOG_LIMIT = 100;

function randomTag(random) {
  return random().toString(36).slice(2, 8).padEnd(6, '0');
}

export function makeLogEntry(msg, type = 'info', { now = Date.now(), random = Math.random } = {}) {
  return {
    id: `${now}-${randomTag(random)}`,
    msg,
    type: type ?? 'info',
    time: new Date(now).toLocaleTimeString(),
  };
}

export function appendLogEntry(log, entry) {
  const next = [...log, entry];
  return next.length > ACTIVITY_LOG_LIMIT ? next.slice(next.length - ACTIVITY_LOG_LIMIT) : next;
}

// Colour class of an entry's type tag in the activity view.
export function logTypeClass(type) {
  switch (type) {
    case 'error':
      return 'text-red-400';
    case 'success':
      return 'text-primary';
    case 'warn':
      return 'text-amber-400';
    default:
      return 'text-sky-400';
  }
}
