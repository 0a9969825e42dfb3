import { describe, expect, it } from 'vitest';
import { hasExecutableExtension, openRefusal } from './open_rules.js';

describe('opening files', () => {
  it.each([
    ['setup.EXE', true],
    ['run.sh', true],
    ['app.AppImage', true],
    ['notes.txt', false],
    ['.sh', false],
    ['archive.tar.gz', false],
    ['shortcut.lnk', true],
  ])('%s executable: %s', (name, yes) => expect(hasExecutableExtension(name)).toBe(yes));

  it.each([
    [{ name: 'a.txt', isDir: false, permissions: 0o100644 }, null],
    [{ name: 'tool', isDir: false, permissions: 0o100755 }, 'Refusing to open executable file: tool'],
    [{ name: 'x.bat', isDir: false }, 'Refusing to open executable file: x.bat'],
    [{ name: 'notes', isDir: false }, null],
  ])('%j', (entry, refusal) => expect(openRefusal(entry)).toBe(refusal));
});
