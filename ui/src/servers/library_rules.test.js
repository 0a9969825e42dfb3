import { describe, expect, test } from 'vitest';
import {
  commandValidation,
  deleteCommandQuestion,
  deleteNoteQuestion,
  libraryEmptyText,
  matchingCommands,
  matchingNotes,
  noteFormOf,
  noteValidation,
} from './library_rules.js';

const COMMANDS = [
  { id: 1, title: 'Update packages', content: 'sudo apt update' },
  { id: 2, title: 'Disk', content: 'df -h' },
  { id: 3, title: null, content: null },
];
const NOTES = [
  { id: 9, title: 'Backups', body: 'Nightly at 02:00' },
  { id: 8, title: '', body: 'APT mirror is internal' },
];

describe('search', () => {
  test.each([
    ['', [1, 2, 3]],
    ['   ', [1, 2, 3]],
    ['APT', [1]],
    ['  disk ', [2]],
    ['nothing', []],
  ])('commands %j', (q, ids) => {
    expect(matchingCommands(COMMANDS, q).map((c) => c.id)).toEqual(ids);
  });
  test.each([
    ['apt', [8]],
    ['BACK', [9]],
    ['', [9, 8]],
  ])('notes %j', (q, ids) => {
    expect(matchingNotes(NOTES, q).map((n) => n.id)).toEqual(ids);
  });
  test.each([
    ['commands', '', 'No commands yet.'],
    ['commands', '  ', 'No commands yet.'],
    ['commands', 'Zap ', 'No commands match "Zap ".'],
    ['notes', '', 'No notes yet.'],
    ['notes', 'x', 'No notes match "x".'],
  ])('empty text %s %j', (tab, q, text) => {
    expect(libraryEmptyText(tab, q)).toBe(text);
  });
});

describe('validation', () => {
  test.each([
    [{ title: '', content: 'ls' }, 'Title and Content are required.'],
    [{ title: 'x', content: '' }, 'Title and Content are required.'],
    [{ title: '   ', content: 'ls' }, null],
  ])('command %#', (f, text) => {
    expect(commandValidation(f)).toBe(text);
  });
  test.each([
    [{ title: 't', body: '' }, null],
    [{ title: '', body: 'b' }, null],
    [{ title: '  ', body: ' \n ' }, 'Add a title or some content first.'],
  ])('note %#', (f, text) => {
    expect(noteValidation(f)).toBe(text);
  });
  test('a note without texts opens with empty ones', () => {
    expect(noteFormOf({ id: 4 })).toEqual({ id: 4, title: '', body: '' });
  });
  test('questions', () => {
    expect(deleteCommandQuestion({ title: 'Disk' }).message).toBe('\u201cDisk\u201d will be removed.');
    expect(deleteNoteQuestion({ title: '' })).toEqual({ title: 'Delete note?', message: '\u201cUntitled\u201d will be removed.', destructive: true });
  });
});
