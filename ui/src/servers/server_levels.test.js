import { describe, expect, it } from 'vitest';
import {
  badgeLetter,
  deleteFolderQuestion,
  deleteServerQuestion,
  displayedServers,
  folderServerCounts,
  gridColumns,
  isSearching,
  levelServers,
  renameToSend,
  serverCountLabel,
  visibleFolders,
} from './server_levels.js';

const servers = [
  { id: 1, name: 'web-01', host: 'Web.example.org', folder_id: null },
  { id: 2, name: 'DB primary', host: '10.0.0.2', folder_id: 7 },
  { id: 3, name: 'cache', host: 'cache.local', folder_id: 7 },
  { id: 4, name: 'orphan', host: 'lost.example', folder_id: 99 },
  { id: 5, name: 'two words', host: 'a b', folder_id: null },
];
const ids = (list) => list.map((s) => s.id);

describe('levels and search', () => {
  it.each([
    ['', false],
    ['   ', false],
    [' a ', true],
    ['\t', false],
  ])('query %j searching: %s', (q, want) => expect(isSearching(q)).toBe(want));

  it.each([
    ['root, no query', '', null, [1, 5]],
    ['inside folder 7', '', 7, [2, 3]],
    ['folder id as text', '', '7', [2, 3]],
    ['missing folder: nowhere but search', '', 99, [4]],
    ['search spans folders', 'c', null, [3]],
    ['name ignores case', 'DB', 7, [2]],
    ['capitals find small letters in names', 'WEB', null, [1]],
    ['host only in the case typed', 'Web.', null, [1]],
    ['host in other case does not match', 'example.ORG', null, []],
    ['capitals do not match a host-only hit', 'LOST', null, []],
    ['search in a folder is global', 'orphan', 7, [4]],
    ['blanks keep the layout and filter', ' ', null, [5]],
    ['blanks inside a folder', ' ', 7, [2]],
    ['no match', 'zzz', null, []],
  ])('%s', (_, q, folder, want) => {
    expect(ids(levelServers(servers, q, folder))).toEqual(want);
  });

  it('an orphaned server turns up only in search results', () => {
    expect(ids(levelServers(servers, '', null))).not.toContain(4);
    expect(ids(levelServers(servers, 'orph', null))).toEqual([4]);
  });

  it.each([
    ['no local order', null, [1, 2, 3]],
    ['local order leads', [3, 1, 2], [3, 1, 2]],
    ['unknown ids are skipped', [9, 3, 8], [3, 1, 2]],
    ['unnamed servers follow in level order', [2], [2, 1, 3]],
    ['a duplicate id shows once', [3, 3, 1], [3, 1, 2]],
  ])('displayed order: %s', (_, local, want) => {
    const level = [{ id: 1 }, { id: 2 }, { id: 3 }];
    expect(ids(displayedServers(level, local))).toEqual(want);
  });

  it.each([
    ['root, not searching', '', null, 2],
    ['root, searching', 'x', null, 0],
    ['inside a folder', '', 7, 0],
    ['root with blanks', '  ', null, 2],
  ])('folder cards: %s', (_, q, folder, n) => {
    expect(visibleFolders([{ id: 7 }, { id: 8, parent_id: 7 }], q, folder)).toHaveLength(n);
  });

  it('folder counts run over all servers', () => {
    const counts = folderServerCounts(servers);
    expect(counts.get('7')).toBe(2);
    expect(counts.get('99')).toBe(1);
    expect(counts.has('null')).toBe(false);
  });

  it.each([
    [0, '0 servers'],
    [1, '1 server'],
    [2, '2 servers'],
  ])('count %i reads %s', (n, want) => expect(serverCountLabel(n)).toBe(want));

  it.each([
    ['  web', 'W'],
    ['émile', 'É'],
    ['   ', null],
    ['', null],
    [null, null],
    ['1host', '1'],
  ])('badge of %j is %j', (name, want) => expect(badgeLetter(name)).toBe(want));

  it.each([
    [820, 2],
    [1023, 2],
    [1024, 3],
    [1279, 3],
    [1280, 4],
    [1920, 4],
  ])('width %i gives %i columns', (w, n) => expect(gridColumns(w)).toBe(n));

  it('delete questions quote the name typographically', () => {
    expect(deleteServerQuestion({ name: 'web' })).toEqual({
      title: 'Delete server?',
      message: '\u201cweb\u201d will be removed from this profile.',
      destructive: true,
    });
    expect(deleteFolderQuestion({ name: 'Prod' }).message).toBe(
      '\u201cProd\u201d and every server inside it will be removed.',
    );
  });

  it.each([
    ['same name', 'Prod', null],
    ['blanks only', '   ', null],
    ['empty', '', null],
    ['same name padded', '  Prod ', null],
    ['new name trimmed', '  Staging ', 'Staging'],
  ])('rename %s sends %j', (_, edited, want) => {
    expect(renameToSend({ id: 1, name: 'Prod' }, edited)).toBe(want);
  });
});
