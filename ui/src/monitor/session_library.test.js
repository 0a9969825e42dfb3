import { describe, expect, test } from 'vitest';
import {
  discardQuestion,
  editChanged,
  editOf,
  editSaveCall,
  leaveSteps,
  nodeAfterLoad,
  nodeNotesOf,
  panelMatches,
  panelTabs,
  previewLine,
  runPayload,
  withSavedEdit,
} from './session_library.js';

describe('run payload', () => {
  test.each([
    ['ls', 'ls\r'],
    ['ls\n', 'ls\n'],
    ['ls\r', 'ls\r'],
    ['a\nb', 'a\nb\r'],
    ['', '\r'],
  ])('%j', (content, sent) => {
    expect(runPayload(content)).toBe(sent);
  });
});

describe('search and tabs', () => {
  const commands = [
    { id: 1, title: 'Update', content: 'sudo apt update' },
    { id: 2, title: 'Disk', content: 'df -h' },
  ];
  const notes = [{ id: 5, title: 'Runbook', body: 'restart APT mirror' }];
  test.each([
    ['APT', 'commands', [1]],
    ['disk', 'commands', [2]],
    ['', 'commands', [1, 2]],
    ['apt', 'notes', [5]],
    ['update', 'notes', []],
  ])('%j on %s', (q, kind, ids) => {
    expect(panelMatches(kind === 'notes' ? notes : commands, q, kind).map((i) => i.id)).toEqual(ids);
  });
  test.each([
    [7, ['commands', 'notes', 'node']],
    [0, ['commands', 'notes']],
    [undefined, ['commands', 'notes']],
  ])('tabs for server %s', (id, tabs) => {
    expect(panelTabs(id)).toEqual(tabs);
  });
  test.each([
    ['one line', 'one line'],
    ['first\nsecond', 'first ...'],
    [null, ''],
  ])('preview %j', (text, line) => {
    expect(previewLine(text)).toBe(line);
  });
  test('node notes come from the server row', () => {
    expect(nodeNotesOf([{ id: 3, notes: 'hi' }], 3)).toBe('hi');
    expect(nodeNotesOf([{ id: 3, notes: null }], 3)).toBe('');
    expect(nodeNotesOf([], 3)).toBe('');
  });
});

describe('inline edit', () => {
  const commands = [{ id: 1, title: 'T', content: 'ls' }];
  const notes = [{ id: 2, title: 'N', body: null }];
  test.each([
    ['unchanged command', { ...editOf('command', commands[0]) }, false],
    ['changed title', { ...editOf('command', commands[0]), title: 'U' }, true],
    ['changed body', { ...editOf('command', commands[0]), body: 'ls -l' }, true],
    ['missing body counts as empty', editOf('note', notes[0]), false],
    ['a deleted item is never changed', { kind: 'command', id: 9, title: 'x', body: 'y' }, false],
    ['no edit', null, false],
  ])('%s', (_, edit, changed) => {
    expect(editChanged(edit, commands, notes)).toBe(changed);
  });
  test('save call and local update per kind', () => {
    const e = { kind: 'command', id: 1, title: 'New', body: 'pwd' };
    expect(editSaveCall(e)).toEqual(['edit_command', { id: 1, title: 'New', content: 'pwd' }]);
    expect(withSavedEdit(commands, e)).toEqual([{ id: 1, title: 'New', content: 'pwd' }]);
    expect(editSaveCall({ kind: 'note', id: 2, title: 'a', body: 'b' })).toEqual(['edit_note', { id: 2, title: 'a', body: 'b' }]);
  });
});

describe('auto-save order', () => {
  const state = (over) => ({ edit: null, editIsChanged: false, nodeIsChanged: false, nodeSaving: false, ...over });
  test.each([
    ['tab, nothing open', 'tab', state(), ['clearSearch']],
    ['tab, unchanged edit', 'tab', state({ edit: {} }), ['clearSearch', 'closeEdit']],
    ['tab, changed edit and notes', 'tab', state({ edit: {}, editIsChanged: true, nodeIsChanged: true }), ['clearSearch', 'closeEdit', 'autoSaveEdit', 'saveNodeNotes']],
    ['tab, notes while a save runs', 'tab', state({ nodeIsChanged: true, nodeSaving: true }), ['clearSearch']],
    ['refresh keeps typed notes', 'refresh', state({ edit: {}, editIsChanged: true, nodeIsChanged: true }), ['autoSaveEdit', 'saveNodeNotes', 'reload']],
    ['refresh, nothing changed', 'refresh', state(), ['reload']],
    ['close keeps typed notes', 'close', state({ nodeIsChanged: true }), ['saveNodeNotes', 'close']],
    ['close with a changed edit', 'close', state({ edit: {}, editIsChanged: true }), ['autoSaveEdit', 'close']],
  ])('%s', (_, reason, s, steps) => {
    expect(leaveSteps(reason, s)).toEqual(steps);
  });
  test.each([
    [{ editIsChanged: false, nodeIsChanged: false }, null],
    [{ editIsChanged: true, nodeIsChanged: false }, 'an open edit'],
    [{ editIsChanged: false, nodeIsChanged: true }, 'changed server notes'],
    [{ editIsChanged: true, nodeIsChanged: true }, 'an open edit and changed server notes'],
  ])('panel switch question %#', (s, what) => {
    const q = discardQuestion(s);
    if (what === null) expect(q).toBeNull();
    else expect(q.message).toContain(what);
  });
});

describe('server notes after a load', () => {
  const node = (stored, draft, saving = false) => ({ stored, draft, saving });
  test.each([
    ['a saved draft takes what was loaded', node('a', 'a'), 'b', true, node('b', 'b')],
    ['a draft typed during a save or the load stays, unsaved', node('second', 'third', true), 'second', true, node('second', 'third', true)],
    ['an unsaved draft that the load already holds is saved', node('a', 'b'), 'b', true, node('b', 'b')],
    ['another server starts from what was loaded', node('a', 'typed'), 'other', false, node('other', 'other')],
  ])('%s', (_, cur, loaded, sameServer, expected) => {
    expect(nodeAfterLoad(cur, loaded, sameServer)).toEqual(expected);
  });
});
