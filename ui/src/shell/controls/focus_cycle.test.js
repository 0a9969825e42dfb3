import { describe, expect, it } from 'vitest';
import { nextFocusIndex } from './focus_cycle.js';

describe('focus cycling inside a card', () => {
  it.each([
    // count, current, back, expected
    [0, -1, false, -1],
    [0, -1, true, -1],
    [3, -1, false, 0],
    [3, -1, true, 2],
    [3, 0, false, 1],
    [3, 2, false, 0],
    [3, 0, true, 2],
    [3, 1, true, 0],
    [1, 0, false, 0],
    [1, 0, true, 0],
    [3, 7, false, 0],
  ])('count %i from %i (back %s) goes to %i', (count, current, back, expected) => {
    expect(nextFocusIndex(count, current, back)).toBe(expected);
  });
});
