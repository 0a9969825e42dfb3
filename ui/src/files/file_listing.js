// The order, filter and selection of a pane's listing.

// Lower-cases a name one character at a time, as the back end orders its
// listings: a capital sigma always becomes σ (never the word-final ς that a
// whole-string lower-casing picks by context), so the page and the back end
// agree on the order of Greek names.
export function lowerName(name) {
  let out = '';
  for (const ch of name) out += ch.toLowerCase();
  return out;
}

// Code point order (what the back end's byte order of UTF-8 amounts to);
// plain string comparison would order by UTF-16 units instead.
export function compareCodePoints(a, b) {
  const x = [...a];
  const y = [...b];
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) {
    const d = x[i].codePointAt(0) - y[i].codePointAt(0);
    if (d !== 0) return d;
  }
  return x.length - y.length;
}

const SORT_COLUMNS = ['name', 'size', 'modified', 'permissions'];

function key(entry, column) {
  switch (column) {
    case 'size':
      return entry.isDir ? -1 : (entry.size ?? 0);
    case 'modified':
      return entry.modified ?? 0;
    case 'permissions':
      return entry.permissions ?? 0;
    default:
      return lowerName(entry.name);
  }
}

// Folders first in either direction; equal keys keep the listing's order.
export function sortEntries(entries, { column, ascending }) {
  const dir = ascending ? 1 : -1;
  const keyed = entries.map((e, i) => ({ e, i, k: key(e, column) }));
  keyed.sort((a, b) => {
    if (a.e.isDir !== b.e.isDir) return a.e.isDir ? -1 : 1;
    const d = column === 'name' || !SORT_COLUMNS.includes(column) ? compareCodePoints(a.k, b.k) : a.k - b.k;
    return d !== 0 ? d * dir : a.i - b.i;
  });
  return keyed.map((k) => k.e);
}

export function nextSort(sort, column) {
  if (sort.column === column) return { column, ascending: !sort.ascending };
  return { column, ascending: true };
}

export function visibleEntries(entries, sort, filterText) {
  const sorted = sortEntries(entries, sort);
  const f = lowerName(filterText.trim());
  if (!f) return sorted;
  return sorted.filter((e) => lowerName(e.name).includes(f));
}

// A click on a row: {selection, anchor} after it. `visible` is the visible
// list, `selection` a Set of paths.
export function clickSelection({ selection, anchor }, visible, path, { shift = false, ctrl = false } = {}) {
  if (shift && anchor !== null) {
    const a = visible.findIndex((e) => e.path === anchor);
    const b = visible.findIndex((e) => e.path === path);
    if (a >= 0 && b >= 0) {
      const next = new Set(selection);
      const [lo, hi] = a < b ? [a, b] : [b, a];
      for (let i = lo; i <= hi; i++) next.add(visible[i].path);
      return { selection: next, anchor };
    }
  }
  if (ctrl) return toggleSelection({ selection, anchor }, path);
  return { selection: new Set([path]), anchor: path };
}

export function toggleSelection({ selection }, path) {
  const next = new Set(selection);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return { selection: next, anchor: path };
}

export function allSelected(selection, visible) {
  return visible.length > 0 && selection.size === visible.length;
}

export function toggleAll({ selection, anchor }, visible) {
  if (allSelected(selection, visible)) return { selection: new Set(), anchor: null };
  if (visible.length === 0) return { selection, anchor };
  return { selection: new Set(visible.map((e) => e.path)), anchor: visible[visible.length - 1].path };
}

export function selectedVisible(selection, visible) {
  return visible.filter((e) => selection.has(e.path));
}

// Recent folders: the newest first, no copies, at most five.
const RECENT_LIMIT = 5;
export function withRecent(recent, path) {
  return [path, ...recent.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
}

// Completion entries for the path bar.
export function suggestionsFor(parts, { currentDir, currentEntries, suggestDir, suggestEntries }) {
  if (!parts) return [];
  let pool = [];
  if (parts.folder === currentDir) pool = currentEntries;
  else if (parts.folder === suggestDir) pool = suggestEntries;
  const leaf = lowerName(parts.leaf);
  return pool.filter((e) => lowerName(e.name).startsWith(leaf));
}

// The selection after the folder was listed again in place: the paths that
// are still there stay selected, and the anchor with them.
export function selectionWithin({ selection, anchor }, entries) {
  const present = new Set(entries.map((e) => e.path));
  return {
    selection: new Set([...selection].filter((path) => present.has(path))),
    anchor: anchor !== null && present.has(anchor) ? anchor : null,
  };
}

// A live-edit upload report names one of the files this pane opened for
// editing: the message ends with its name. Answers that file, or null.
export function editedFileOf(message, edited) {
  const text = String(message ?? '');
  return edited.find((f) => text === f.name || text.endsWith(` ${f.name}`)) ?? null;
}
