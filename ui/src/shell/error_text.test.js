import { describe, expect, it } from 'vitest';
import { errorText } from './error_text.js';

describe('errorText', () => {
  it.each([
    ['Connection refused', 'Connection refused'],
    ['', ''],
    [new Error('boom'), 'boom'],
    [{ message: 'from an object' }, 'from an object'],
    [{ message: 42 }, '[object Object]'],
    [null, 'null'],
    [undefined, 'undefined'],
    [7, '7'],
  ])('%j', (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});
