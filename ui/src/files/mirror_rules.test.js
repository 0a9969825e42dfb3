import { describe, expect, test } from 'vitest';
import {
  actionBadge,
  adHocMirrors,
  headsUp,
  headerCounts,
  mirrorEventTone,
  parseExcludes,
  planSize,
  previewFooter,
  previewRows,
  runningFromList,
  savedList,
  specFromForm,
  syncPercent,
  withMirrorUpdate,
} from './mirror_rules.js';

test.each([
  ['  node_modules  \n\n*.log', ['node_modules', '*.log']],
  ['', []],
  ['a\r\nb\r\n', ['a', 'b']],
])('excludes %j', (text, want) => expect(parseExcludes(text)).toEqual(want));

describe('form spec', () => {
  test('blank remote is refused', () => {
    expect(specFromForm({ local: '/a', remote: '   ' }, '')).toEqual({ error: 'Local and remote paths are required.' });
  });
  test('paths trimmed, excludes parsed, conflict defaults to local', () => {
    expect(specFromForm({ local: ' /a ', remote: '/b', soft_delete: true, conflict_resolution: '' }, 'x\n\n y ').spec).toEqual({
      local: '/a',
      remote: '/b',
      soft_delete: true,
      excludes: ['x', 'y'],
      conflict_resolution: 'local',
    });
  });
});

test('saved list: added specs replace by key or append', () => {
  const configured = [
    { local: '/a', remote: '/r', soft_delete: true },
    { local: '/b', remote: '/r', soft_delete: true },
  ];
  const added = [
    { local: '/b', remote: '/r', soft_delete: false },
    { local: '/c', remote: '/r' },
    { local: '/c', remote: '/r', excludes: ['x'] },
  ];
  expect(savedList(configured, added)).toEqual([configured[0], added[0], added[2]]);
  expect(savedList(undefined, [])).toEqual([]);
});

test('running mirrors: stopped leaves both maps; a newer id keeps its key', () => {
  let run = runningFromList([{ id: 'm1', local: '/a', remote: '/r', state: 'watching' }]);
  run = withMirrorUpdate(run, { id: 'm2', local: '/a', remote: '/r', state: 'scanning' });
  run = withMirrorUpdate(run, { id: 'm1', local: '/a', remote: '/r', state: 'stopped' });
  expect([...run.byId.keys()]).toEqual(['m2']);
  expect(run.byKey.get('/a|/r')).toBe('m2');
  run = withMirrorUpdate(run, { id: 'm2', local: '/a', remote: '/r', state: 'stopped' });
  expect(run.byId.size + run.byKey.size).toBe(0);
  expect(withMirrorUpdate(run, { state: 'watching' })).toBe(run);
});

test('ad-hoc mirrors are those matching no saved spec', () => {
  const run = runningFromList([
    { id: 'm1', local: '/a', remote: '/r' },
    { id: 'm2', local: '/x', remote: '/r' },
  ]);
  expect(adHocMirrors(run, [{ local: '/a', remote: '/r' }]).map((r) => r.id)).toEqual(['m2']);
});

test.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1536, '1.5 KB'],
  [1024 ** 2 * 2.25, '2.3 MB'],
  [1024 ** 3 * 3, '3.00 GB'],
])('size %d', (n, want) => expect(planSize(n)).toBe(want));

test.each([
  ['upload-new', '↑ new'],
  ['upload-modified', '↑ mod'],
  ['download-new', '↓ new'],
  ['download-modified', '↓ mod'],
])('badge %s', (a, want) => expect(actionBadge(a)).toBe(want));

const text = (box) => box.parts.map((p) => (typeof p === 'string' ? p : p.bold)).join('');

describe('heads-up box', () => {
  test('none for an empty plan', () => expect(headsUp({ entries: [] }, {})).toBeNull());
  test('one download-modified entry, singular', () => {
    const box = headsUp({ entries: [{ action: 'download-modified' }, { action: 'upload-new' }] }, { conflict_resolution: 'remote' });
    expect(box.tone).toBe('warn');
    expect(text(box)).toMatch(/^1 file marked ↓ mod will be overwritten locally with the remote copy\. If you edit/);
    expect(text(box)).toMatch(/\(currently remote\)\.$/);
  });
  test('two, plural; conflict defaults to local', () => {
    const box = headsUp({ entries: [{ action: 'download-modified' }, { action: 'download-modified' }] }, {});
    expect(text(box)).toMatch(/^2 files marked/);
    expect(text(box)).toMatch(/\(currently local\)\.$/);
  });
  test('information otherwise', () => {
    const box = headsUp({ entries: [{ action: 'upload-new' }] }, {});
    expect(box.tone).toBe('info');
    expect(text(box)).toBe(
      'Initial sync is one decision per file based on this scan. If you edit a file locally before the transfer phase finishes, the change may be silently overwritten by the remote copy. Best to pause edits until the live watcher kicks in.',
    );
  });
});

test('a plan of 250 entries lists 200 and counts 250', () => {
  const plan = { entries: Array.from({ length: 250 }, (_, i) => ({ path: `f${i}`, size: 1, action: 'upload-new' })), total_bytes: 1536 };
  const rows = previewRows(plan);
  expect(rows.shown.length).toBe(200);
  expect(rows.moreLine).toBe('… 50 more');
  expect(previewFooter(plan)).toBe('250 files · 1.5 KB');
  expect(previewRows({ entries: [] }).moreLine).toBeNull();
});

test('header and progress', () => {
  expect(headerCounts(1, 2)).toBe('1 running · 2 saved');
  expect(syncPercent({ state: 'initial-sync', transfer_done: 1, transfer_total: 3 })).toBe(33);
  expect(syncPercent({ state: 'initial-sync', transfer_done: 0, transfer_total: 0 })).toBeNull();
  expect(syncPercent({ state: 'watching', transfer_done: 1, transfer_total: 3 })).toBeNull();
});

test.each([
  ['upload', 'ok'],
  ['download', 'info'],
  ['soft-delete', 'warn'],
  ['delete', 'warn'],
  ['upload-fail', 'err'],
  ['scan', 'none'],
])('event tone %s', (e, want) => expect(mirrorEventTone(e)).toBe(want));
