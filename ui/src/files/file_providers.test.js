import { describe, expect, it } from 'vitest';
import { makeLocalProvider, makeRemoteProvider } from './file_providers.js';
import { readDirs, readLayout, readSide, writeDirs } from './browser_storage.js';

function recorder(answers = {}) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    return typeof answers[cmd] === 'function' ? answers[cmd](args) : (answers[cmd] ?? null);
  };
  return { calls, invoke };
}

describe('local provider', () => {
  it.each([
    ['C:\\Users\\me', '\\', 'C:\\Users\\me\\x'],
    ['D:/work', '\\', 'D:/work\\x'],
    ['/home/me', '/', '/home/me/x'],
  ])('home %s decides %s', async (home, sep, joined) => {
    const p = makeLocalProvider(recorder({ local_desktop_dir: home }).invoke);
    expect(await p.homePath()).toBe(home);
    expect(p.pathSep).toBe(sep);
    expect(p.joinPath(home, 'x')).toBe(joined);
    // A later path never changes the decision.
    p.parentPath(sep === '/' ? 'C:\\x' : '/x');
    expect(p.pathSep).toBe(sep);
  });

  it('a listing answers the path as asked and maps the entries', async () => {
    const raw = [{ name: 'a', path: 'C:\\temp\\a', is_dir: true, size: 0, modified: null }];
    const r = recorder({ local_list_dir: raw });
    const p = makeLocalProvider(r.invoke);
    const out = await p.list('C:\\temp\\');
    expect(out).toEqual({ currentPath: 'C:\\temp\\', entries: [{ name: 'a', path: 'C:\\temp\\a', isDir: true, size: 0, modified: undefined }] });
    expect(p.pathSep).toBe('\\');
    expect(p.parentPath('C:\\Users\\me\\')).toBe('C:\\Users');
  });

  it('commands and arguments', async () => {
    const r = recorder();
    const p = makeLocalProvider(r.invoke);
    await p.mkdir('/a');
    await p.remove('/a', true);
    await p.rename('/a', '/b');
    expect(r.calls).toEqual([
      ['local_create_dir', { path: '/a' }],
      ['local_remove', { path: '/a', isDir: true }],
      ['local_rename', { from: '/a', to: '/b' }],
    ]);
    expect(p.chmod).toBeUndefined();
  });
});

describe('remote provider', () => {
  it('home, listing and commands', async () => {
    const listing = {
      current_path: '/home/me',
      entries: [{ name: 'f', path: '/home/me/f', is_dir: false, size: 5368709120, permissions: 33188, uid: 1000, gid: null, modified: 7 }],
    };
    const r = recorder({ sftp_list_dir: listing });
    const p = makeRemoteProvider(r.invoke, 's1');
    expect(await p.homePath()).toBe('/home/me');
    const out = await p.list('/home/me');
    expect(out.entries[0]).toEqual({ name: 'f', path: '/home/me/f', isDir: false, size: 5368709120, modified: 7, permissions: 33188, uid: 1000, gid: undefined });
    await p.remove('/x', true);
    await p.remove('/y', false);
    await p.rename('/x', '/z');
    await p.chmod('/x', 0o4750);
    await p.chown('/x', 0);
    expect(r.calls.slice(2)).toEqual([
      ['sftp_remove_dir', { sessionId: 's1', path: '/x' }],
      ['sftp_remove_file', { sessionId: 's1', path: '/y' }],
      ['sftp_rename', { sessionId: 's1', oldpath: '/x', newpath: '/z' }],
      ['sftp_set_permissions', { sessionId: 's1', path: '/x', permissions: 0o4750 }],
      ['sftp_set_owner', { sessionId: 's1', path: '/x', uid: 0, gid: null }],
    ]);
    expect(r.calls[0]).toEqual(['sftp_list_dir', { sessionId: 's1', path: '' }]);
  });
});

describe('browser storage', () => {
  const store = (map) => ({ getItem: (k) => map[k] ?? null, setItem: (k, v) => (map[k] = v) });
  const broken = { getItem: () => { throw new Error('no'); }, setItem: () => { throw new Error('no'); } };
  it.each([
    [{ 'tessaline-sftp-layout': 'split' }, 'split'],
    [{ 'tessaline-sftp-layout': 'SPLIT' }, 'tabs'],
    [{}, 'tabs'],
  ])('layout %j', (m, v) => expect(readLayout(store(m))).toBe(v));

  it.each([
    ['remote', 'remote'],
    ['Remote', 'local'],
    [undefined, 'local'],
  ])('side %s', (v, side) => expect(readSide(store({ 'tessaline-sftp-side-s': v }), 's')).toBe(side));

  it.each([
    ['{"local":"/a","remote":"/b"}', { local: '/a', remote: '/b' }],
    ['{corrupt', {}],
    ['[1]', {}],
    ['{"local":5}', {}],
    [undefined, {}],
  ])('dirs %s', (v, dirs) => expect(readDirs(store({ 'tessaline-server-dirs-s': v }), 's')).toEqual(dirs));

  it('failing storage gives defaults and writes are ignored', () => {
    expect(readLayout(broken)).toBe('tabs');
    expect(readDirs(broken, 's')).toEqual({});
    expect(() => writeDirs(broken, 's', {})).not.toThrow();
  });
});
