import { describe, expect, test } from 'vitest';
import { fileColumns, NAME_MIN_PX } from './file_columns.js';

describe('file pane columns', () => {
  test.each([
    // width, remote, shown columns
    [null, true, ['size', 'modified', 'permissions']],
    [1000, true, ['size', 'modified', 'permissions']],
    [480, true, ['size', 'modified', 'permissions']],
    [460, true, ['size', 'modified']],
    [320, true, ['size']],
    [300, true, []],
    [370, false, ['size', 'modified']],
    [320, false, ['size']],
    [280, false, []],
  ])('a pane %s px wide (remote %s) shows %j', (width, remote, shown) => {
    expect(fileColumns(width, remote).shown).toEqual(shown);
  });

  test('the name keeps its minimum while the others shrink', () => {
    const { template } = fileColumns(480, true);
    expect(template).toBe(`28px minmax(${NAME_MIN_PX}px,1fr) minmax(44px,64px) minmax(72px,116px) minmax(64px,84px) 28px`);
  });

  test('a pane too narrow for the name minimum gives it what is left, buttons kept', () => {
    const { shown, template } = fileColumns(200, true);
    expect(shown).toEqual([]);
    expect(template).toBe('28px minmax(112px,1fr) 28px');
  });
});
