import { describe, expect, test } from 'vitest';
import {
  addContainerTab,
  addTab,
  closeTab,
  dragWeights,
  exitSplit,
  flipOrientation,
  initialTabs,
  isSplit,
  removePane,
  resetWeights,
  selectTab,
  splitWithNew,
} from './workspace_tabs.js';

const S = 'session-1';
const three = () => addTab(addTab(initialTabs(S), S, 2), S, 3);

describe('tabs', () => {
  test('start with one tab titled 1', () => {
    expect(initialTabs(S)).toEqual({ tabs: [{ id: 'session-1-term-0', title: '1' }], activeId: 'session-1-term-0', panes: [], weights: [], orientation: 'h' });
  });
  test('new tabs take the count as title and become active', () => {
    const ws = three();
    expect(ws.tabs.map((t) => t.title)).toEqual(['1', '2', '3']);
    expect(ws.activeId).toBe('session-1-term-3');
  });
  test('closing the active first tab of three activates the former second', () => {
    const ws = closeTab(selectTab(three(), 'session-1-term-0'), 'session-1-term-0');
    expect(ws.activeId).toBe('session-1-term-2');
  });
  test('the last tab cannot be closed', () => {
    const ws = initialTabs(S);
    expect(closeTab(ws, ws.activeId)).toBe(ws);
  });
  test('titles can repeat after closing', () => {
    const ws = addTab(closeTab(three(), 'session-1-term-2'), S, 4);
    expect(ws.tabs.map((t) => t.title)).toEqual(['1', '3', '3']);
  });
  test('container tab', () => {
    const ws = addContainerTab(initialTabs(S), S, 9, 'postgres-main', true);
    expect(ws.tabs[1]).toEqual({ id: 'session-1-term-9', title: 'postgres-…', container: { name: 'postgres-main', useSudo: true } });
  });
});

describe('split', () => {
  test('closing tab 2 of a split of two ends the split and leaves tab 1 active', () => {
    const split = splitWithNew(initialTabs(S), S, 5);
    expect(split.panes).toEqual(['session-1-term-0', 'session-1-term-5']);
    const ws = closeTab(split, 'session-1-term-5');
    expect(isSplit(ws)).toBe(false);
    expect(ws.activeId).toBe('session-1-term-0');
  });
  test('adding a pane to a split', () => {
    const ws = splitWithNew(splitWithNew(initialTabs(S), S, 5), S, 6);
    expect(ws.panes).toHaveLength(3);
    expect(ws.weights).toEqual([1, 1, 1]);
  });
  test('a click on a tab outside the split ends it', () => {
    const ws = addTab(splitWithNew(initialTabs(S), S, 5), S, 6);
    expect(selectTab({ ...ws, activeId: 'session-1-term-0' }, 'session-1-term-6').panes).toEqual([]);
    expect(selectTab(ws, 'session-1-term-0').panes).toHaveLength(2);
  });
  test('removing the active pane activates the first remaining', () => {
    const ws = splitWithNew(splitWithNew(initialTabs(S), S, 5), S, 6);
    const next = removePane(ws, 'session-1-term-6');
    expect(next.panes).toEqual(['session-1-term-0', 'session-1-term-5']);
    expect(next.activeId).toBe('session-1-term-0');
    expect(removePane(next, 'session-1-term-0')).toMatchObject({ panes: [], activeId: 'session-1-term-5' });
  });
  test('orientation, exit and reset', () => {
    const ws = splitWithNew(initialTabs(S), S, 5);
    expect(flipOrientation(ws).orientation).toBe('v');
    expect(flipOrientation(flipOrientation(ws)).orientation).toBe('h');
    expect(exitSplit(ws).panes).toEqual([]);
    expect(resetWeights({ ...ws, weights: [1.7, 0.3] }).weights).toEqual([1, 1]);
  });
  test.each([
    [[1, 1], 0, 100, 1000, [1.2, 0.8]],
    [[1, 1], 0, 5000, 1000, [1.7, 0.3]],
    [[1, 1], 0, -5000, 1000, [0.3, 1.7]],
    [[1, 1, 2], 1, 100, 1000, [1, 1.4, 1.6]],
  ])('drag %j at %i by %i over %i', (start, i, d, size, out) => {
    dragWeights(start, i, d, size).forEach((w, k) => expect(w).toBeCloseTo(out[k]));
  });
});
