// The live logs of the tunnel and mirror panels: a bounded list, oldest
// first, that follows its end until the user scrolls away from it.
export const LOG_CAP = 200;
// Closer than this to the end still counts as "at the end".
export const FOLLOW_SLACK_PX = 32;

// The list with `record` appended, cut to the last `cap` records.
export function appendCapped(list, record, cap = LOG_CAP) {
  const next = list.length >= cap ? list.slice(list.length - cap + 1) : list.slice();
  next.push(record);
  return next;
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
