import { describe, expect, it } from 'vitest';
import { batchSummary, countNotice, deleteQuestion, dialogTitle, menuItems, menuPosition, selectionTooltip } from './pane_texts.js';

const file = (name) => ({ name, isDir: false });
const dir = (name) => ({ name, isDir: true });
const labels = (items) => items.map((i) => (i.separator ? '—' : i.label));

describe('context menu', () => {
  it.each([
    ['remote, one folder', [dir('d')], true, ['Open', '—', 'New Folder', 'Rename', 'Move to…', 'Properties', '—', 'Delete']],
    ['remote, one file', [file('a')], true, ['Download…', 'Edit (auto-upload)', '—', 'New Folder', 'Rename', 'Move to…', 'Properties', '—', 'Delete']],
    ['remote, several (count files only)', [file('a'), dir('d'), file('b')], true, ['Download (2)', '—', 'New Folder', 'Move (3) to…', '—', 'Delete (3)']],
    ['local, one file', [file('a')], false, ['Open', 'Reveal in Explorer', '—', 'New Folder', 'Rename', 'Move to…', '—', 'Delete']],
    ['local, one folder', [dir('d')], false, ['Open', 'Reveal in Explorer', '—', 'New Folder', 'Rename', 'Move to…', '—', 'Delete']],
    ['local, several', [file('a'), file('b')], false, ['—', 'New Folder', 'Move (2) to…', '—', 'Delete (2)']],
  ])('%s', (_, targets, remote, out) => expect(labels(menuItems(targets, { remote, canChmod: remote }))).toEqual(out));

  it.each([
    [10, 10, 1920, 1080, { left: 10, top: 10 }],
    [1900, 1000, 1920, 1080, { left: 1716, top: 756 }],
    [-5, -5, 820, 600, { left: 4, top: 4 }],
    [800, 590, 820, 300, { left: 616, top: 4 }],
  ])('menu at %s,%s in %sx%s', (x, y, w, h, pos) => expect(menuPosition(x, y, w, h)).toEqual(pos));
});

describe('dialogs and questions', () => {
  it.each([
    ['rename', 'Rename'],
    ['mkdir', 'New Directory'],
    ['move', 'Move to…'],
    ['move-bulk', 'Move 4 items to…'],
    ['properties', 'Properties'],
  ])('%s is titled %s', (type, title) => expect(dialogTitle(type, 4)).toBe(title));

  it.each([
    [[dir('logs')], 'Delete item', 'Permanently delete folder “logs” and everything inside?'],
    [[file('a.txt')], 'Delete item', 'Permanently delete “a.txt”?'],
    [[file('a'), dir('b'), file('c')], 'Delete 3 items', 'Permanently delete 3 items? Folders include their contents.'],
  ])('delete %j', (entries, title, message) => {
    expect(deleteQuestion(entries)).toEqual({ title, message, okLabel: 'Delete', destructive: true });
  });
});

describe('notices', () => {
  it.each([
    [['Deleted', 1, 1, 'a'], 'Deleted a'],
    [['Deleted', 3, 2, 'a'], 'Deleted 2 of 3 items'],
    [['Uploaded', 5, 1, 'x', ' → /srv'], 'Uploaded 1 of 5 items → /srv'],
  ])('%j', (args, text) => expect(countNotice(...args)).toBe(text));

  it.each([
    [[file('a')], 'a…'],
    [[dir('d')], 'folder d…'],
    [[file('a'), dir('b'), dir('c')], '1 file + 2 folders…'],
    [[file('a'), file('b')], '2 files…'],
    [[dir('b'), dir('c')], '0 files + 2 folders…'],
    [[file('a'), file('b'), dir('c')], '2 files + 1 folder…'],
  ])('batch of %j', (entries, text) => expect(batchSummary(entries)).toBe(text));

  it.each([
    [true, '/home/me', 'Download to /home/me'],
    [true, null, 'Pick a destination folder…'],
    [false, '/srv', 'Upload to /srv'],
    [false, '', 'Open a remote directory first…'],
  ])('remote=%s opposite=%s', (remote, dirPath, tip) => expect(selectionTooltip(remote, dirPath)).toBe(tip));
});
