import { describe, expect, test, vi } from 'vitest';
import {
  ageText,
  createDebouncer,
  emptyHistoryText,
  filterServerIdOf,
  historyKey,
  historyRequest,
  insertedText,
  isHistoryShortcut,
  shownRows,
} from './history_rules.js';

describe('ages', () => {
  const now = 1_700_000_000_000;
  test.each([
    [0, '0s ago'],
    [59, '59s ago'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [172800, '2d ago'],
    [-5, '0s ago'],
  ])('%i seconds', (s, text) => {
    expect(ageText(now - s * 1000, now)).toBe(text);
  });
});

describe('keys', () => {
  test.each([
    ['Escape', false, 0, 3, { close: true }],
    ['ArrowDown', false, 0, 3, { selection: 1 }],
    ['ArrowDown', false, 2, 3, { selection: 2 }],
    ['ArrowDown', false, 0, 0, { selection: 0 }],
    ['ArrowUp', false, 0, 3, { selection: 0 }],
    ['ArrowUp', false, 2, 3, { selection: 1 }],
    ['Enter', false, 1, 3, { insert: 1, run: false }],
    ['Enter', true, 0, 3, { insert: 0, run: true }],
    ['Enter', true, 0, 0, null],
    ['a', false, 0, 3, null],
  ])('%s shift=%s at %i of %i', (key, shift, sel, count, result) => {
    expect(historyKey(key, shift, sel, count)).toEqual(result);
  });
  test.each([
    [{ type: 'keydown', ctrlKey: true, key: 'r' }, true],
    [{ type: 'keydown', metaKey: true, key: 'R' }, true],
    [{ type: 'keyup', ctrlKey: true, key: 'r' }, false],
    [{ type: 'keydown', ctrlKey: true, shiftKey: true, key: 'R' }, false],
    [{ type: 'keydown', ctrlKey: true, altKey: true, key: 'r' }, false],
    [{ type: 'keydown', key: 'r' }, false],
  ])('shortcut %#', (e, yes) => {
    expect(isHistoryShortcut(e)).toBe(yes);
  });
});

describe('request and rows', () => {
  const rows = [
    { id: 3, server_id: 7, command: 'ls' },
    { id: 2, server_id: null, command: 'pwd' },
    { id: 1, server_id: 8, command: 'df' },
  ];
  test.each([
    [true, 7, [3]],
    [false, 7, [3, 2, 1]],
    [true, null, [3, 2, 1]],
  ])('only this server=%s, filter=%s', (on, filter, ids) => {
    expect(shownRows(rows, on, filter).map((r) => r.id)).toEqual(ids);
  });
  test.each([
    [7, 7],
    [0, null],
    [-1, null],
    [undefined, null],
  ])('filter server id of %s', (id, filter) => {
    expect(filterServerIdOf(id)).toBe(filter);
  });
  test('an empty search sends no query', () => {
    expect(historyRequest('')).toEqual({ query: null, limit: 200 });
    expect(historyRequest('%')).toEqual({ query: '%', limit: 200 });
  });
  test.each([
    ['boom', 'x', 'Error: boom'],
    [null, 'apt', 'No commands match "apt".'],
    [null, '', 'Nothing here yet. Commands you run in a terminal will appear in this list.'],
  ])('empty list text %#', (error, search, text) => {
    expect(emptyHistoryText(error, search)).toBe(text);
  });
  test.each([
    ['ls', false, 'ls'],
    ['ls', true, 'ls\r'],
  ])('inserted %s run=%s', (cmd, run, text) => {
    expect(insertedText(cmd, run)).toBe(text);
  });
});

describe('debounce', () => {
  test('five quick changes send one request, 60 ms after the last', () => {
    vi.useFakeTimers();
    try {
      const d = createDebouncer(60);
      const fn = vi.fn();
      for (let i = 0; i < 5; i++) {
        d.call(() => fn(i));
        vi.advanceTimersByTime(20);
      }
      expect(fn).not.toHaveBeenCalled();
      vi.advanceTimersByTime(39);
      expect(fn).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(fn).toHaveBeenCalledTimes(1);
      expect(fn).toHaveBeenCalledWith(4);
    } finally {
      vi.useRealTimers();
    }
  });
  test('cancel drops the pending call', () => {
    vi.useFakeTimers();
    try {
      const d = createDebouncer(60);
      const fn = vi.fn();
      d.call(fn);
      d.cancel();
      vi.advanceTimersByTime(100);
      expect(fn).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
