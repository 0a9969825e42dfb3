import { describe, expect, test, vi } from 'vitest';
import { createSizeOwners } from './terminal_sizes.js';

describe('terminal size owners', () => {
  test('giving a terminal back asks its own view for its size again, and only that one', () => {
    const sizes = createSizeOwners();
    const own = vi.fn();
    const other = vi.fn();
    sizes.own('t-0', own);
    sizes.own('t-1', other);
    sizes.giveBack('t-0');
    expect(own).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
  });

  test.each([
    ['a released owner', (sizes, first) => sizes.own('t-0', first)(), 0, 0],
    ['a late release of an old owner keeps its successor', (sizes, first, second) => {
      const release = sizes.own('t-0', first);
      sizes.own('t-0', second);
      release();
    }, 0, 1],
    ['no owner at all', () => {}, 0, 0],
  ])('%s', (_, setUp, firstCalls, secondCalls) => {
    const sizes = createSizeOwners();
    const first = vi.fn();
    const second = vi.fn();
    setUp(sizes, first, second);
    sizes.giveBack('t-0');
    expect(first).toHaveBeenCalledTimes(firstCalls);
    expect(second).toHaveBeenCalledTimes(secondCalls);
  });
});
