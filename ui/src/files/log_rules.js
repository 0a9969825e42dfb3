// The live logs of the tunnel and mirror panels: a bounded list, oldest
// first, that follows its end until the user scrolls away from it.
const LOG_CAP = 200;
// Closer than this to the end still counts as "at the end".
const FOLLOW_SLACK_PX = 32;

// The list with `record` appended, cut to the last `cap` records.
export function appendCapped(list, record, cap = LOG_CAP) {
  const next = list.length >= cap ? list.slice(list.length - cap + 1) : list.slice();
  next.push(record);
  return next;
}

// The list with `records` appended, cut to the last `cap` records.
export function appendAllCapped(list, records, cap = LOG_CAP) {
  const joined = records.length === 0 ? list : list.concat(records);
  return joined.length > cap ? joined.slice(joined.length - cap) : joined;
}

// Whether a log scrolled to this place keeps following new records.
export function followsEnd({ scrollTop, scrollHeight, clientHeight }) {
  return scrollHeight - scrollTop - clientHeight < FOLLOW_SLACK_PX;
}

const two = (n) => String(n).padStart(2, '0');

// Unix milliseconds as local "HH:MM:SS"; empty when unknown.
export function clockTime(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// Log records have no id of their own; each record object keeps one, so a
// row keeps its element while older rows leave the capped list.
const keys = new WeakMap();
let nextKey = 0;
export function logKey(record) {
  if (!keys.has(record)) keys.set(record, (nextKey += 1));
  return keys.get(record);
}
