import { describe, expect, it } from 'vitest';
import { utf8Bytes } from './terminal_input.js';

describe('utf8Bytes', () => {
  it.each([
    ['', []],
    ['ls\r', [108, 115, 13]],
    ['é', [0xc3, 0xa9]],
    ['€', [0xe2, 0x82, 0xac]],
  ])('%j', (text, bytes) => {
    expect(utf8Bytes(text)).toEqual(bytes);
  });
});
