import { describe, expect, it } from 'vitest';
import { cardBox, gridHeight, visibleRange, windowRange } from './grid_layout.js';

const layout = { columns: 3, width: 320, cardHeight: 70, gap: 10 };

describe('grid layout', () => {
  it.each([
    [0, { left: 0, top: 0, width: 100, height: 70 }],
    [2, { left: 220, top: 0, width: 100, height: 70 }],
    [4, { left: 110, top: 80, width: 100, height: 70 }],
  ])('card %i', (i, want) => expect(cardBox(i, layout)).toEqual(want));

  it.each([
    [0, 0],
    [1, 70],
    [3, 70],
    [4, 150],
  ])('%i cards are %i pixels high', (n, h) => expect(gridHeight(n, layout)).toBe(h));

  it.each([
    ['empty', 0, 0, 600, 0, { first: 0, last: 0 }],
    ['top, no overscan', 10000, 0, 160, 0, { first: 0, last: 6 }],
    ['top, overscan', 10000, 0, 160, 3, { first: 0, last: 15 }],
    ['middle', 10000, 8000, 160, 1, { first: 297, last: 309 }],
    ['past the end', 5, 8000, 160, 1, { first: 5, last: 5 }],
    ['short list', 4, 0, 600, 3, { first: 0, last: 4 }],
  ])('visible range, %s', (_, n, top, h, over, want) => {
    const r = visibleRange(n, layout, top, h, over);
    expect(r).toEqual(want);
  });

  // The window depends on the scroll position alone, so a search that
  // changes the number of cards does not move it.
  it.each([
    ['top, no overscan', 0, 160, 0, { first: 0, last: 6 }],
    ['top, overscan', 0, 160, 3, { first: 0, last: 15 }],
    ['middle', 8000, 160, 1, { first: 297, last: 309 }],
    ['far past any list', 80000, 160, 1, { first: 2997, last: 3009 }],
  ])('window, %s', (_, top, h, over, want) => {
    expect(windowRange(layout, top, h, over)).toEqual(want);
  });
});
