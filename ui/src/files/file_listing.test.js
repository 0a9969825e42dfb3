import { describe, expect, it } from 'vitest';
import {
  allSelected,
  clickSelection,
  compareCodePoints,
  editedFileOf,
  lowerName,
  nextSort,
  selectedVisible,
  selectionWithin,
  sortEntries,
  suggestionsFor,
  toggleAll,
  toggleSelection,
  visibleEntries,
  withRecent,
} from './file_listing.js';

const f = (name, extra = {}) => ({ name, path: `/d/${name}`, isDir: false, size: 0, ...extra });
const d = (name, extra = {}) => f(name, { isDir: true, ...extra });
const names = (list) => list.map((e) => e.name);

describe('lower-casing names', () => {
  it.each([
    ['ΟΔΟΣ', 'οδοσ'],
    ['ΣΑΣ', 'σασ'],
    ['Σ', 'σ'],
    ['οδος', 'οδος'],
    ['README.md', 'readme.md'],
    ['İstanbul', 'i\u0307stanbul'],
    ['ÄÖÜ', 'äöü'],
  ])('%s -> %s', (name, lower) => expect(lowerName(name)).toBe(lower));

  it('a final capital sigma sorts like a medial one', () => {
    // σ (U+03C3) comes after ς (U+03C2): a context-aware lower-casing would
    // put "ΟΔΟΣ" before "οδοσα", which the back end does not.
    const list = [f('οδοσα'), f('ΟΔΟΣ'), f('οδος')];
    expect(names(sortEntries(list, { column: 'name', ascending: true }))).toEqual(['οδος', 'ΟΔΟΣ', 'οδοσα']);
  });

  it('code point order, not UTF-16 order', () => {
    expect(compareCodePoints('\u{1F600}', '\uFF21')).toBeGreaterThan(0);
    expect(compareCodePoints('a', 'ab')).toBeLessThan(0);
    expect(compareCodePoints('b', 'b')).toBe(0);
  });
});

describe('sorting', () => {
  const list = [
    f('b.txt', { size: 10, modified: 5, permissions: 0o644 }),
    d('Zeta', { size: 4096, modified: 9, permissions: 0o755 }),
    f('A.txt', { size: 2, permissions: 0o600 }),
    d('alpha', { modified: 1 }),
    f('c.txt', { size: 10, modified: 5 }),
  ];
  it.each([
    [{ column: 'name', ascending: true }, ['alpha', 'Zeta', 'A.txt', 'b.txt', 'c.txt']],
    [{ column: 'name', ascending: false }, ['Zeta', 'alpha', 'c.txt', 'b.txt', 'A.txt']],
    [{ column: 'size', ascending: true }, ['Zeta', 'alpha', 'A.txt', 'b.txt', 'c.txt']],
    [{ column: 'size', ascending: false }, ['Zeta', 'alpha', 'b.txt', 'c.txt', 'A.txt']],
    [{ column: 'modified', ascending: true }, ['alpha', 'Zeta', 'A.txt', 'b.txt', 'c.txt']],
    [{ column: 'permissions', ascending: false }, ['Zeta', 'alpha', 'b.txt', 'A.txt', 'c.txt']],
  ])('%j', (sort, order) => expect(names(sortEntries(list, sort))).toEqual(order));

  it('a header click sorts ascending, a second flips', () => {
    expect(nextSort({ column: 'name', ascending: true }, 'size')).toEqual({ column: 'size', ascending: true });
    expect(nextSort({ column: 'size', ascending: true }, 'size')).toEqual({ column: 'size', ascending: false });
  });

  it('the filter trims, ignores case and keeps the sort', () => {
    expect(names(visibleEntries(list, { column: 'name', ascending: true }, '  .TXT '))).toEqual(['A.txt', 'b.txt', 'c.txt']);
    expect(names(visibleEntries(list, { column: 'name', ascending: true }, '   '))).toHaveLength(5);
  });
});

describe('selection', () => {
  const visible = ['a', 'b', 'c', 'd'].map((n) => f(n));
  const p = (n) => `/d/${n}`;
  const empty = { selection: new Set(), anchor: null };

  it('a plain click selects one entry and anchors it', () => {
    const s = clickSelection({ selection: new Set([p('a'), p('b')]), anchor: p('a') }, visible, p('c'));
    expect([...s.selection]).toEqual([p('c')]);
    expect(s.anchor).toBe(p('c'));
  });

  it('shift adds the range from the anchor and keeps it', () => {
    const s = clickSelection({ selection: new Set([p('d')]), anchor: p('b') }, visible, p('d'), { shift: true });
    expect([...s.selection].sort()).toEqual([p('b'), p('c'), p('d')]);
    expect(s.anchor).toBe(p('b'));
  });

  it('shift with a filtered-out anchor selects only the clicked entry', () => {
    const s = clickSelection({ selection: new Set([p('x')]), anchor: p('x') }, visible, p('c'), { shift: true });
    expect([...s.selection]).toEqual([p('c')]);
  });

  it('ctrl toggles and moves the anchor', () => {
    const s = clickSelection({ selection: new Set([p('a')]), anchor: p('a') }, visible, p('a'), { ctrl: true });
    expect(s.selection.size).toBe(0);
    expect(s.anchor).toBe(p('a'));
    expect(toggleSelection(empty, p('b')).selection.has(p('b'))).toBe(true);
  });

  it('select all toggles on the visible list', () => {
    const all = toggleAll(empty, visible);
    expect(all.selection.size).toBe(4);
    expect(all.anchor).toBe(p('d'));
    expect(allSelected(all.selection, visible)).toBe(true);
    expect(toggleAll(all, visible)).toEqual(empty);
    expect(toggleAll(empty, [])).toEqual(empty);
  });

  it('actions take only the visible selected entries', () => {
    expect(names(selectedVisible(new Set([p('a'), p('zz')]), visible))).toEqual(['a']);
  });
});

describe('recent folders and suggestions', () => {
  it('keeps five distinct, newest first', () => {
    let r = [];
    for (const x of ['/1', '/2', '/3', '/2', '/4', '/5', '/6']) r = withRecent(r, x);
    expect(r).toEqual(['/6', '/5', '/4', '/2', '/3']);
  });

  it.each([
    [{ folder: '/home', leaf: 'M' }, ['me', 'mail']],
    [{ folder: '/var', leaf: 'l' }, ['log', 'lib']],
    [{ folder: '/etc', leaf: '' }, []],
    [null, []],
  ])('%j', (parts, out) => {
    const ctx = {
      currentDir: '/home',
      currentEntries: [d('me'), d('other'), f('mail')],
      suggestDir: '/var',
      suggestEntries: [d('log'), d('lib'), d('cache')],
    };
    expect(names(suggestionsFor(parts, ctx))).toEqual(out);
  });
});

describe('listing again in place', () => {
  const e = (path) => ({ path, name: path.split('/').pop() });
  it.each([
    ['kept when still there', ['/d/a', '/d/b'], '/d/b', [e('/d/a'), e('/d/b')], ['/d/a', '/d/b'], '/d/b'],
    ['a gone entry leaves the selection and the anchor', ['/d/a', '/d/b'], '/d/b', [e('/d/a')], ['/d/a'], null],
    ['nothing selected stays so', [], null, [e('/d/a')], [], null],
  ])('%s', (_, selected, anchor, entries, kept, keptAnchor) => {
    const out = selectionWithin({ selection: new Set(selected), anchor }, entries);
    expect([...out.selection]).toEqual(kept);
    expect(out.anchor).toBe(keptAnchor);
  });

  const edited = [
    { folder: '/home/u', name: 'app.conf' },
    { folder: '/srv', name: 'a b.txt' },
  ];
  it.each([
    ['Auto-synced app.conf', '/home/u'],
    ['Auto-synced a b.txt', '/srv'],
    ['Auto-synced my-app.conf', null],
    ['Auto-synced other.txt', null],
    ['', null],
    [undefined, null],
  ])('the report %j names the file of %j', (message, folder) => {
    expect(editedFileOf(message, edited)?.folder ?? null).toBe(folder);
  });
});
