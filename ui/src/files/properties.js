// The Properties dialog of a remote entry: the permission grid, the octal
// field, and the commands that apply what the user changed.

export const PERMISSION_ROWS = [
  { label: 'Owner', shift: 6 },
  { label: 'Group', shift: 3 },
  { label: 'Other', shift: 0 },
];
export const PERMISSION_COLUMNS = [
  { label: 'R', bit: 4 },
  { label: 'W', bit: 2 },
  { label: 'X', bit: 1 },
];

const PERMISSION_BITS = 0o777;
// setuid, setgid and sticky: not drawn in the grid, but never cleared by it.
const SPECIAL_BITS = 0o7000;
const DEFAULT_OCTAL = '755';

export function initialOctal(permissions) {
  const bits = (permissions ?? 0) & PERMISSION_BITS;
  return bits === 0 ? DEFAULT_OCTAL : bits.toString(8);
}

export function initialUid(uid) {
  return uid === null || uid === undefined ? '' : String(uid);
}

// The first value read as octal; empty or unreadable gives 0.
export function gridMode(octalText) {
  const n = /^[0-7]+$/.test(octalText) ? parseInt(octalText, 8) : 0;
  return n & PERMISSION_BITS;
}

export function cellOn(octalText, shift, bit) {
  return ((gridMode(octalText) >> shift) & bit) !== 0;
}

export function flipCell(octalText, shift, bit) {
  const mode = gridMode(octalText) ^ (bit << shift);
  return mode.toString(8).padStart(3, '0');
}

// What typing leaves in the octal field: the digits 0..7, at most three.
export function octalInput(text) {
  return text.replace(/[^0-7]/g, '').slice(0, 3);
}

// The commands for Apply: [] when nothing changed, else one or both of
// {kind: 'chmod', mode} and {kind: 'chown', uid}. The mode keeps the entry's
// setuid, setgid and sticky bits; a chmod goes out only when the nine bits
// differ from the entry's, a chown only for a uid that differs. The group
// is left to the server (it keeps the current one), never sent as 0.
// An unreadable octal text is {error}.
export function propertyChanges(entry, octalText, uidText) {
  const out = [];
  if (octalText !== '') {
    if (!/^[0-7]+$/.test(octalText)) return { error: 'Invalid octal mode' };
    const bits = parseInt(octalText, 8) & PERMISSION_BITS;
    const current = entry.permissions ?? null;
    if (current === null || (current & PERMISSION_BITS) !== bits) {
      out.push({ kind: 'chmod', mode: ((current ?? 0) & SPECIAL_BITS) | bits });
    }
  }
  const m = /^\s*(\d+)/.exec(uidText);
  if (uidText !== '' && m) {
    const uid = Number(m[1]);
    if (uid !== entry.uid) out.push({ kind: 'chown', uid });
  }
  return { changes: out };
}
