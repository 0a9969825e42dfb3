import { describe, expect, test } from 'vitest';
import { autoSyncOn, flipAutoSync, readFontSize, resetLook, shownFontSize, shownInterval } from './settings_fields.js';

describe('font size fields', () => {
  test.each([
    ['50', 50],
    ['16', 16],
    ['0', 14],
    ['', 14],
    ['abc', 14],
    ['12.7', 12],
    ['-3', -3],
  ])('typed %j sets %j', (text, size) => {
    expect(readFontSize(text)).toBe(size);
  });

  test.each([
    [0, 14],
    [undefined, 14],
    [18, 18],
  ])('size %j shows as %j', (size, shown) => {
    expect(shownFontSize(size)).toBe(shown);
  });
});

describe('auto-sync switch', () => {
  test.each([
    [true, true, false],
    [false, false, true],
    [undefined, true, false],
  ])('autoSync %j reads on=%j and flips to %j', (value, on, flipped) => {
    const settings = { autoSync: value, syncIntervalMin: 10 };
    expect(autoSyncOn(settings)).toBe(on);
    expect(flipAutoSync(settings)).toEqual({ autoSync: flipped, syncIntervalMin: 10 });
  });

  test('the interval line falls back to 5 minutes', () => {
    expect(shownInterval(undefined)).toBe(5);
    expect(shownInterval(30)).toBe(30);
  });
});

test('reset restores the look and keeps the sync settings', () => {
  const before = { primaryColor: '#f43f5e', backgroundColor: '#2e3440', terminalFontSize: 20, autoSync: false, syncIntervalMin: 30 };
  expect(resetLook(before)).toEqual({ primaryColor: '#60a5fa', backgroundColor: '#0a0a0c', terminalFontSize: 14, autoSync: false, syncIntervalMin: 30 });
});
