// Session status as every view shows it: one colour per status, the same in
// tabs, menus, split headers and the wall.
export const STATUS_LABELS = {
  connected: 'Connected',
  connecting: 'Connecting…',
  failed: 'Connection failed',
  disconnected: 'Disconnected',
};

// Tailwind classes of the dot: green, amber and pulsing, red, grey otherwise.
export function statusDotClass(status) {
  switch (status) {
    case 'connected':
      return 'bg-ok';
    case 'connecting':
      return 'bg-warn animate-pulse';
    case 'failed':
    case 'disconnected':
      return 'bg-danger';
    default:
      return 'bg-zinc-500';
  }
}

// Unknown statuses are shown as they are.
export function statusLabel(status) {
  return STATUS_LABELS[status] ?? String(status ?? '');
}
