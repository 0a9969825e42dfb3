import { describe, expect, it } from 'vitest';
import { formatBytes, formatChanged, formatRights, formatSize, transferPercent } from './file_format.js';

describe('pane sizes', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [1, '1 B'],
    [500, '500 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [5 * 1024 ** 3, '5 GB'],
    [5368709121, '5 GB'],
    [3 * 1024 ** 4, '3 TB'],
    [2 * 1024 ** 5, '2048 TB'],
  ])('%s bytes -> %s', (n, text) => expect(formatSize(n)).toBe(text));
});

describe('transfer byte counts', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024 ** 2, '10.0 MB'],
    [6 * 1024 ** 4, '6144.0 GB'],
  ])('%s -> %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('changed times', () => {
  it('missing values are a dash', () => {
    expect(formatChanged(null)).toBe('-');
    expect(formatChanged(undefined)).toBe('-');
  });
  it('local time, two-digit fields', () => {
    const s = new Date(2024, 0, 5, 7, 3).getTime() / 1000;
    expect(formatChanged(s)).toBe('2024-01-05 07:03');
  });
});

describe('rights', () => {
  it.each([
    [0o755, true, 'drwxr-xr-x'],
    [0o100644, false, '-rw-r--r--'],
    [0o104755, false, '-rwxr-xr-x'],
    [0, false, '----------'],
    [null, true, 'd---------'],
    [undefined, false, '----------'],
  ])('%o dir=%s -> %s', (p, d, text) => expect(formatRights(p, d)).toBe(text));
});

describe('transfer percentage', () => {
  it.each([
    [0, 0, null],
    [5, 0, null],
    [0, 10, 0],
    [1, 3, 33],
    [2, 3, 67],
    [12, 10, 100],
    [2 ** 32 + 5, 5 * 2 ** 30, 80],
  ])('%s of %s -> %s', (b, t, p) => expect(transferPercent(b, t)).toBe(p));
});
