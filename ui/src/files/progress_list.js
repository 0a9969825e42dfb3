// The list of running transfers: the last record of each transfer id, in
// the order the ids first arrived, each finished one leaving after a while.

export const LINGER_MS = { done: 1800, error: 6000, cancelled: 3000 };

export function isFinished(status) {
  return Object.hasOwn(LINGER_MS, status);
}

// `list` is an array of records; a record replaces the one with its id.
export function withRecord(list, record) {
  if (!record || typeof record !== 'object' || record.id === undefined || record.id === null) return list;
  const i = list.findIndex((r) => r.id === record.id);
  if (i < 0) return [...list, record];
  const next = list.slice();
  next[i] = record;
  return next;
}

export function withoutRecord(list, id) {
  return list.filter((r) => r.id !== id);
}

// What the right edge of a card says.
export function cardStatusText(record, percent, bytesText) {
  if (record.status === 'error') return 'failed';
  if (record.status === 'cancelled') return 'cancelled';
  if (percent !== null) return `${percent}%`;
  return bytesText;
}
