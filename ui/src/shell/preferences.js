// Per-device preferences in the web view's local storage. None of them is
// part of a profile.
const PREF = {
  primaryColor: 'tessaline-primary-color',
  backgroundColor: 'tessaline-bg-color',
  terminalFontSize: 'tessaline-terminal-font-size',
  autoSync: 'tessaline-auto-sync',
  syncIntervalMin: 'tessaline-sync-interval-min',
  windowWidth: 'tessaline-window-width',
  windowHeight: 'tessaline-window-height',
  separateSftp: 'tessaline-separate-sftp',
  separateFwd: 'tessaline-separate-fwd',
  toolPanelWidth: 'tessaline-tool-panel-width',
  sftpLayout: 'tessaline-sftp-layout',
  sftpSidePrefix: 'tessaline-sftp-side-',
  serverDirsPrefix: 'tessaline-server-dirs-',
};

export const SETTINGS_CHANGED_EVENT = 'tessaline-settings-changed';

export const DEFAULT_SETTINGS = Object.freeze({
  primaryColor: '#60a5fa',
  backgroundColor: '#0a0a0c',
  terminalFontSize: 14,
  autoSync: true,
  syncIntervalMin: 5,
});

// Missing, zero or non-numeric gives the fallback; anything under 1 gives 1.
function positiveInt(text, fallback) {
  const n = parseInt(text ?? '', 10);
  if (!n) return fallback;
  return Math.max(1, n);
}

export function parseTerminalFontSize(text) {
  return positiveInt(text, DEFAULT_SETTINGS.terminalFontSize);
}

function parseSyncInterval(text) {
  return positiveInt(text, DEFAULT_SETTINGS.syncIntervalMin);
}

// Every value but "off" keeps auto-sync on.
function parseAutoSync(text) {
  return text !== 'off';
}

// storage: anything with getItem (the page's localStorage).
export function readSettings(storage) {
  const get = (key) => storage.getItem(key);
  return {
    primaryColor: get(PREF.primaryColor) ?? DEFAULT_SETTINGS.primaryColor,
    backgroundColor: get(PREF.backgroundColor) ?? DEFAULT_SETTINGS.backgroundColor,
    terminalFontSize: parseTerminalFontSize(get(PREF.terminalFontSize)),
    autoSync: parseAutoSync(get(PREF.autoSync)),
    syncIntervalMin: parseSyncInterval(get(PREF.syncIntervalMin)),
  };
}

// "#60a5fa" gives "96 165 250". The text is not validated: whatever the user
// typed is converted as it is.
export function hexToTriple(hex) {
  const text = String(hex);
  return [1, 3, 5].map((i) => String(parseInt(text.slice(i, i + 2), 16))).join(' ');
}

// The five stored texts of a settings record, in storage order.
function settingsToStorage(settings) {
  return [
    [PREF.primaryColor, String(settings.primaryColor)],
    [PREF.backgroundColor, String(settings.backgroundColor)],
    [PREF.terminalFontSize, String(Math.trunc(settings.terminalFontSize))],
    [PREF.autoSync, settings.autoSync ? 'on' : 'off'],
    [PREF.syncIntervalMin, String(Math.trunc(settings.syncIntervalMin))],
  ];
}

// Theme variables, stored keys, then the page event, in that order.
export function applySettings(settings, { root, storage, target }) {
  root.style.setProperty('--primary', hexToTriple(settings.primaryColor));
  root.style.setProperty('--primary-hex', String(settings.primaryColor));
  root.style.setProperty('--background', String(settings.backgroundColor));
  for (const [key, value] of settingsToStorage(settings)) storage.setItem(key, value);
  target.dispatchEvent(new Event(SETTINGS_CHANGED_EVENT));
}

// The window's stored inner size, applied only when both keys are present.
export function readStoredWindowSize(storage) {
  const w = storage.getItem(PREF.windowWidth);
  const h = storage.getItem(PREF.windowHeight);
  if (w === null || h === null) return null;
  const width = Math.trunc(parseFloat(w));
  const height = Math.trunc(parseFloat(h));
  if (!Number.isFinite(width) || !Number.isFinite(height)) return null;
  return { width, height };
}

export function storeWindowSize(storage, { width, height }) {
  storage.setItem(PREF.windowWidth, String(width));
  storage.setItem(PREF.windowHeight, String(height));
}
