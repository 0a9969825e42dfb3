// Path arithmetic of the two kinds of pane. Remote paths are POSIX; local
// paths may be Windows paths, so the local side decides its separator from
// the first path it sees and keeps it.

const DRIVE_PATH = /^[A-Za-z]:[\\/]/;
const DRIVE_ROOT_PREFIX = /^[A-Za-z]:/;

export function trimTrailingSeparators(path) {
  return path.replace(/[\\/]+$/, '');
}

// "\" for a drive path or any path holding a backslash, "/" otherwise.
export function separatorOf(path) {
  return DRIVE_PATH.test(path) || path.includes('\\') ? '\\' : '/';
}

export function joinWith(sep, folder, name) {
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

export function localParentWith(sep, path) {
  const t = trimTrailingSeparators(path);
  const i = t.lastIndexOf(sep);
  if (i <= 0) return path;
  if (sep === '\\' && i === 2 && DRIVE_ROOT_PREFIX.test(t)) return t.slice(0, 3);
  return t.slice(0, i);
}

export function remoteJoin(folder, name) {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

export function remoteParent(path) {
  const t = path.replace(/\/+$/, '');
  const i = t.lastIndexOf('/');
  if (i <= 0) return '/';
  return t.slice(0, i);
}

// The last element of a path with either separator; `fallback` when empty.
export function leafName(path, fallback = 'file') {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const leaf = path.slice(i + 1);
  return leaf === '' ? fallback : leaf;
}

// The local name a download gives a listed remote name: its last component
// (after "/", and after "\" too for a Windows-like local side), or null when
// that is empty, "." or "..", or holds a NUL. A server's name never brings
// its own folders into a local path.
export function localDownloadName(name, sep = '/') {
  const parts = name.split(sep === '\\' ? /[\\/]/ : '/');
  const leaf = parts[parts.length - 1];
  if (leaf === '' || leaf === '.' || leaf === '..' || leaf.includes('\0')) return null;
  return leaf;
}

// Splits a path bar text for completion: {folder, leaf}, or null when the
// text has no separator. The folder is the parent part without its trailing
// separators ("/" when nothing is left).
export function completionParts(text) {
  const i = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  if (i < 0) return null;
  const parent = text.slice(0, i + 1);
  const folder = trimTrailingSeparators(parent) || '/';
  return { parent, folder, leaf: text.slice(i + 1) };
}
