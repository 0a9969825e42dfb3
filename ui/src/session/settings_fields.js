// The settings view's presets and field readers, apart from the view so each
// rule has a table test.
import { DEFAULT_SETTINGS } from '../shell/preferences.js';

export const ACCENT_PRESETS = Object.freeze([
  { name: 'Light Blue', value: '#60a5fa' },
  { name: 'Sky', value: '#38bdf8' },
  { name: 'Cyan', value: '#22d3ee' },
  { name: 'Indigo', value: '#818cf8' },
  { name: 'Emerald', value: '#10b981' },
  { name: 'Rose', value: '#f43f5e' },
]);

export const BACKGROUND_PRESETS = Object.freeze([
  { name: 'Onyx', value: '#050505' },
  { name: 'Charcoal', value: '#0a0a0c' },
  { name: 'Slate', value: '#0f172a' },
  { name: 'Nord', value: '#2e3440' },
  { name: 'Dark Gray', value: '#1a1a1a' },
  { name: 'Deep Space', value: '#0d0d10' },
]);

export const FONT_SLIDER_MIN = 1;
export const FONT_SLIDER_MAX = 24;

// What the font fields show: 14 for a missing or zero size.
export function shownFontSize(size) {
  return Number(size) || DEFAULT_SETTINGS.terminalFontSize;
}

// A typed or slid font size: the entered text read as an integer, 14 when it
// is not a number or is 0. The number field has no bounds of its own.
export function readFontSize(text) {
  const n = parseInt(String(text ?? ''), 10);
  return n ? n : DEFAULT_SETTINGS.terminalFontSize;
}

// The interval shown under the auto-sync switch: 5 when missing.
export function shownInterval(minutes) {
  return Number(minutes) || DEFAULT_SETTINGS.syncIntervalMin;
}

// Only the value false counts as off.
export function autoSyncOn(settings) {
  return settings?.autoSync !== false;
}

export function flipAutoSync(settings) {
  return { ...settings, autoSync: settings.autoSync === false };
}

// "Reset to Defaults" restores the look and leaves the sync settings alone.
export function resetLook(settings) {
  return {
    ...settings,
    primaryColor: DEFAULT_SETTINGS.primaryColor,
    backgroundColor: DEFAULT_SETTINGS.backgroundColor,
    terminalFontSize: DEFAULT_SETTINGS.terminalFontSize,
  };
}

export const RESET_QUESTION = 'Reset all UI customizations?';
