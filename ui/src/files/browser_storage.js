// The file browser's remembered layout, side and folders in the page's
// local storage. A storage that fails gives the defaults.

const LAYOUT_KEY = 'tessaline-sftp-layout';
const sideKey = (sessionId) => `tessaline-sftp-side-${sessionId}`;
const dirsKey = (sessionId) => `tessaline-server-dirs-${sessionId}`;

function read(storage, key) {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function write(storage, key, value) {
  try {
    storage.setItem(key, value);
  } catch {
    // Only the next browser's starting state is lost.
  }
}

export function readLayout(storage) {
  return read(storage, LAYOUT_KEY) === 'split' ? 'split' : 'tabs';
}

export function readSide(storage, sessionId) {
  return read(storage, sideKey(sessionId)) === 'remote' ? 'remote' : 'local';
}

export function readDirs(storage, sessionId) {
  try {
    const v = JSON.parse(read(storage, dirsKey(sessionId)) ?? '{}');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out = {};
    for (const side of ['local', 'remote']) if (typeof v[side] === 'string' && v[side] !== '') out[side] = v[side];
    return out;
  } catch {
    return {};
  }
}

export const writeLayout = (storage, layout) => write(storage, LAYOUT_KEY, layout);
export const writeSide = (storage, sessionId, side) => write(storage, sideKey(sessionId), side);
export const writeDirs = (storage, sessionId, dirs) => write(storage, dirsKey(sessionId), JSON.stringify(dirs));
