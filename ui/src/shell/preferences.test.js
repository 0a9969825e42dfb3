import { describe, expect, it } from 'vitest';
import {
  applySettings,
  DEFAULT_SETTINGS,
  hexToTriple,
  readSettings,
  readStoredWindowSize,
  SETTINGS_CHANGED_EVENT,
} from './preferences.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
  };
}

describe('settings record', () => {
  it('empty storage gives the defaults', () => {
    expect(readSettings(memoryStorage())).toEqual(DEFAULT_SETTINGS);
    expect(DEFAULT_SETTINGS).toEqual({
      primaryColor: '#60a5fa',
      backgroundColor: '#0a0a0c',
      terminalFontSize: 14,
      autoSync: true,
      syncIntervalMin: 5,
    });
  });

  it.each([
    ['tessaline-primary-color', '#ff0000', 'primaryColor', '#ff0000'],
    ['tessaline-primary-color', 'not a colour', 'primaryColor', 'not a colour'],
    ['tessaline-bg-color', '#101010', 'backgroundColor', '#101010'],
    ['tessaline-auto-sync', 'off', 'autoSync', false],
    ['tessaline-auto-sync', 'on', 'autoSync', true],
    ['tessaline-auto-sync', 'yes', 'autoSync', true],
    ['tessaline-auto-sync', 'OFF', 'autoSync', true],
    ['tessaline-sync-interval-min', '15', 'syncIntervalMin', 15],
    ['tessaline-sync-interval-min', '0', 'syncIntervalMin', 5],
    ['tessaline-sync-interval-min', 'abc', 'syncIntervalMin', 5],
    ['tessaline-sync-interval-min', '-3', 'syncIntervalMin', 1],
    ['tessaline-sync-interval-min', '7.9', 'syncIntervalMin', 7],
    ['tessaline-terminal-font-size', '18', 'terminalFontSize', 18],
    ['tessaline-terminal-font-size', '0', 'terminalFontSize', 14],
    ['tessaline-terminal-font-size', 'big', 'terminalFontSize', 14],
    ['tessaline-terminal-font-size', '-2', 'terminalFontSize', 1],
  ])('%s = %j gives %s %j', (key, stored, field, expected) => {
    expect(readSettings(memoryStorage({ [key]: stored }))[field]).toEqual(expected);
  });
});

describe('accent triple', () => {
  it.each([
    ['#60a5fa', '96 165 250'],
    ['#000000', '0 0 0'],
    ['#FFFFFF', '255 255 255'],
    ['#0a0a0c', '10 10 12'],
  ])('%s gives %s', (hex, triple) => {
    expect(hexToTriple(hex)).toBe(triple);
  });
});

describe('applying the settings', () => {
  it('sets the variables, stores the five keys, then dispatches the event', () => {
    const steps = [];
    const root = { style: { setProperty: (k, v) => steps.push(['var', k, v]) } };
    const storage = memoryStorage();
    const origSet = storage.setItem;
    storage.setItem = (k, v) => {
      steps.push(['store', k, v]);
      origSet(k, v);
    };
    const target = new EventTarget();
    target.addEventListener(SETTINGS_CHANGED_EVENT, (e) => steps.push(['event', e.type, e.detail ?? null]));
    applySettings(
      { primaryColor: '#ff8800', backgroundColor: '#111111', terminalFontSize: 16, autoSync: false, syncIntervalMin: 10 },
      { root, storage, target },
    );
    expect(steps).toEqual([
      ['var', '--primary', '255 136 0'],
      ['var', '--primary-hex', '#ff8800'],
      ['var', '--background', '#111111'],
      ['store', 'tessaline-primary-color', '#ff8800'],
      ['store', 'tessaline-bg-color', '#111111'],
      ['store', 'tessaline-terminal-font-size', '16'],
      ['store', 'tessaline-auto-sync', 'off'],
      ['store', 'tessaline-sync-interval-min', '10'],
      ['event', 'tessaline-settings-changed', null],
    ]);
  });
});

describe('stored window size', () => {
  it.each([
    [{}, null],
    [{ 'tessaline-window-width': '1200' }, null],
    [{ 'tessaline-window-height': '800' }, null],
    [{ 'tessaline-window-width': '1200', 'tessaline-window-height': '800' }, { width: 1200, height: 800 }],
    [{ 'tessaline-window-width': '1200.75', 'tessaline-window-height': '799.5' }, { width: 1200, height: 799 }],
    [{ 'tessaline-window-width': 'x', 'tessaline-window-height': '800' }, null],
  ])('%j gives %j', (entries, expected) => {
    expect(readStoredWindowSize(memoryStorage(entries))).toEqual(expected);
  });
});
