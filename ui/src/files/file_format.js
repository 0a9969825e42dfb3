// How the file views write sizes, times and permission bits.

const PANE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
const TRANSFER_UNITS = ['B', 'KB', 'MB', 'GB'];

// A size in a file pane's SIZE column: one decimal at most, a trailing ".0"
// dropped (1024 -> "1 KB", 1536 -> "1.5 KB").
export function formatSize(size) {
  if (!size || size <= 0) return '0 B';
  const i = Math.min(PANE_UNITS.length - 1, Math.floor(Math.log(size) / Math.log(1024)));
  const value = Math.round((size / 1024 ** i) * 10) / 10;
  return `${String(value).replace(/\.0$/, '')} ${PANE_UNITS[i]}`;
}

// A byte count on a transfer card: whole bytes, else one decimal up to GB
// (1024 -> "1.0 KB").
export function formatBytes(n) {
  if (!n || n <= 0) return '0 B';
  const i = Math.min(TRANSFER_UNITS.length - 1, Math.floor(Math.log(n) / Math.log(1024)));
  if (i === 0) return `${Math.round(n)} B`;
  return `${(n / 1024 ** i).toFixed(1)} ${TRANSFER_UNITS[i]}`;
}

const two = (n) => String(n).padStart(2, '0');

// Seconds since the epoch as local "YYYY-MM-DD HH:MM"; "-" when unknown.
export function formatChanged(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '-';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// "drwxr-x---" from the mode bits; only the nine permission bits are drawn.
export function formatRights(permissions, isDir) {
  const head = isDir ? 'd' : '-';
  if (permissions === null || permissions === undefined) return `${head}---------`;
  let out = head;
  for (const shift of [6, 3, 0]) {
    const bits = (permissions >> shift) & 7;
    out += bits & 4 ? 'r' : '-';
    out += bits & 2 ? 'w' : '-';
    out += bits & 1 ? 'x' : '-';
  }
  return out;
}

// Share of a transfer done, 0..100; null without a total.
export function transferPercent(bytes, total) {
  if (!(total > 0)) return null;
  return Math.min(100, Math.round((bytes * 100) / total));
}
