import { describe, expect, it } from 'vitest';
import {
  completionParts,
  joinWith,
  leafName,
  localDownloadName,
  localParentWith,
  remoteJoin,
  remoteParent,
  separatorOf,
  trimTrailingSeparators,
} from './file_paths.js';

describe('local separator', () => {
  it.each([
    ['C:\\Users', '\\'],
    ['D:/work', '\\'],
    ['relative\\x', '\\'],
    ['/home/me', '/'],
    ['name', '/'],
  ])('%s -> %s', (p, s) => expect(separatorOf(p)).toBe(s));
});

describe('local name of a listed remote name', () => {
  it.each([
    ['notes.txt', '/', 'notes.txt'],
    ['../../.bash_aliases', '/', '.bash_aliases'],
    ['a/b', '/', 'b'],
    ['..\\x', '/', '..\\x'],
    ['..\\x', '\\', 'x'],
    ['new\nline', '/', 'new\nline'],
    ['..', '/', null],
    ['.', '/', null],
    ['x/..', '/', null],
    ['dir/', '/', null],
    ['', '/', null],
    ['nul\0x', '/', null],
    ['a\\..', '\\', null],
  ])('%j with %s -> %j', (name, sep, out) => expect(localDownloadName(name, sep)).toBe(out));
});

describe('local parent and join', () => {
  it.each([
    ['\\', 'C:\\Users\\me\\', 'C:\\Users'],
    ['\\', 'C:\\Users', 'C:\\'],
    ['\\', 'C:\\', 'C:\\'],
    ['\\', 'name', 'name'],
    ['/', '/home/me/', '/home'],
    ['/', '/home', '/home'],
    ['/', '/', '/'],
  ])('sep %s: parent of %s is %s', (sep, p, parent) => expect(localParentWith(sep, p)).toBe(parent));

  it.each([
    ['\\', 'C:\\', 'x', 'C:\\x'],
    ['\\', 'C:\\data', 'x', 'C:\\data\\x'],
    ['/', '/tmp', 'x', '/tmp/x'],
    ['/', '/', 'x', '/x'],
  ])('sep %s: %s + %s = %s', (sep, f, n, out) => expect(joinWith(sep, f, n)).toBe(out));
});

describe('remote paths', () => {
  it.each([
    ['/home/me/', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['relative', '/'],
  ])('parent of %s is %s', (p, parent) => expect(remoteParent(p)).toBe(parent));

  it.each([
    ['/', 'etc', '/etc'],
    ['/var', 'log', '/var/log'],
    ['/var/', 'log', '/var/log'],
  ])('%s + %s = %s', (f, n, out) => expect(remoteJoin(f, n)).toBe(out));
});

describe('names and completion', () => {
  it.each([
    ['/tmp/a b.txt', 'a b.txt'],
    ['C:\\x\\y.bin', 'y.bin'],
    ['/tmp/dir/', 'file'],
    ['plain', 'plain'],
  ])('leaf of %s is %s', (p, n) => expect(leafName(p)).toBe(n));

  it('trailing separators go', () => expect(trimTrailingSeparators('/a/b\\//')).toBe('/a/b'));

  it.each([
    ['/var/l', { parent: '/var/', folder: '/var', leaf: 'l' }],
    ['/et', { parent: '/', folder: '/', leaf: 'et' }],
    ['C:\\Us', { parent: 'C:\\', folder: 'C:', leaf: 'Us' }],
    ['/home/me/', { parent: '/home/me/', folder: '/home/me', leaf: '' }],
    ['nosep', null],
  ])('%s splits as %j', (text, parts) => expect(completionParts(text)).toEqual(parts));
});
