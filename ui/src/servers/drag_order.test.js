import { describe, expect, it } from 'vitest';
import { dragStep, ghostSize, grabOffset, localOrderSettled, moveTo, sameOrder, targetIndex } from './drag_order.js';
import { cardCentres } from './grid_layout.js';

// Two columns of 100x60 cards with a 10 pixel gap, the grid at (0, 0).
const layout = { columns: 2, width: 210, cardHeight: 60, gap: 10 };
const centres = cardCentres(0, 5, layout, { x: 0, y: 0 }).map((c, i) => ({ ...c, id: i + 1 }));

describe('drag target', () => {
  it('centres follow the reading order', () => {
    expect(centres.slice(0, 3)).toEqual([
      { x: 50, y: 30, h: 60, id: 1 },
      { x: 160, y: 30, h: 60, id: 2 },
      { x: 50, y: 100, h: 60, id: 3 },
    ]);
  });

  it.each([
    ['above everything', { x: 5, y: -100 }, 0, 0],
    ['first row, left of the first centre', { x: 10, y: 30 }, 0, 0],
    ['first row, right of the first centre', { x: 60, y: 30 }, 0, 1],
    ['first row, right of both', { x: 200, y: 30 }, 0, 2],
    ['second row, left', { x: 10, y: 100 }, 0, 2],
    ['second row, middle', { x: 100, y: 100 }, 0, 3],
    ['below everything', { x: 0, y: 1000 }, 0, 5],
    ['gap between rows counts the row above', { x: 0, y: 65 }, 0, 2],
    ['scrolled down by one row', { x: 10, y: 30 }, 70, 2],
    ['scrolled, pointer at the same page point', { x: 200, y: 30 }, 70, 4],
  ])('%s', (_, pointer, d, want) => {
    expect(targetIndex(centres, pointer, d)).toBe(want);
  });

  it.each([
    ['to the front', [1, 2, 3, 4], 3, 0, [3, 1, 2, 4]],
    ['to the end', [1, 2, 3, 4], 1, 3, [2, 3, 4, 1]],
    ['past the end is kept within', [1, 2, 3], 1, 9, [2, 3, 1]],
    ['below zero is kept within', [1, 2, 3], 3, -2, [3, 1, 2]],
    ['same place', [1, 2, 3], 2, 1, [1, 2, 3]],
  ])('move %s', (_, order, id, index, want) => {
    expect(moveTo(order, id, index)).toEqual(want);
  });

  it.each([
    ['without the dragged id every centre counts', undefined, { x: 100, y: 100 }, 3],
    ['the dragged card itself does not count', 1, { x: 100, y: 100 }, 2],
    ['right half of its own slot keeps it in place', 1, { x: 80, y: 30 }, 0],
    ['backwards drags are unaffected', 4, { x: 10, y: 30 }, 0],
  ])('%s', (_, dragged, pointer, want) => {
    expect(targetIndex(centres, pointer, 0, dragged)).toBe(want);
  });

  it.each([
    ['held over its own slot', [1, 2, 3, 4, 5], 1, { x: 90, y: 30 }, 'same'],
    ['past the next card', [1, 2, 3, 4, 5], 1, { x: 200, y: 30 }, [2, 1, 3, 4, 5]],
    ['onto the second row', [1, 2, 3, 4, 5], 1, { x: 100, y: 100 }, [2, 3, 1, 4, 5]],
    ['backwards to the front', [1, 2, 3, 4, 5], 4, { x: 10, y: 30 }, [4, 1, 2, 3, 5]],
  ])('a drag step %s', (_, order, id, pointer, want) => {
    const next = dragStep(order, id, centres, pointer, 0);
    if (want === 'same') expect(next).toBe(order);
    else expect(next).toEqual(want);
  });

  it.each([
    [[1, 2], [1, 2], true],
    [[1, 2], [2, 1], false],
    [[1, 2], [1, 2, 3], false],
    [null, [1], false],
  ])('sameOrder %j %j', (a, b, want) => {
    expect(sameOrder(a, b)).toBe(want);
    expect(localOrderSettled(a, b)).toBe(want);
  });

  it.each([
    ['measured', { x: 130, y: 50 }, { left: 100, top: 10, width: 300, height: 70 }, { x: 30, y: 40 }, { width: 300, height: 70 }],
    ['not measurable', { x: 130, y: 50 }, null, { x: 20, y: 32 }, { width: 240, height: 64 }],
    ['zero sized', { x: 1, y: 1 }, { left: 0, top: 0, width: 0, height: 0 }, { x: 1, y: 1 }, { width: 240, height: 64 }],
  ])('drag data, %s card', (_, pointer, rect, grab, ghost) => {
    expect(grabOffset(pointer, rect)).toEqual(grab);
    expect(ghostSize(rect)).toEqual(ghost);
  });
});
