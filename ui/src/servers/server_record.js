// The server form's record: a blank one, one loaded from a saved server,
// its checks, and the arguments of add_server / edit_server built from it.

export const TAG_COLOURS = Object.freeze([
  { name: 'Default', value: null },
  { name: 'Rose', value: '#f43f5e' },
  { name: 'Amber', value: '#f59e0b' },
  { name: 'Emerald', value: '#10b981' },
  { name: 'Sky', value: '#0ea5e9' },
  { name: 'Indigo', value: '#6366f1' },
  { name: 'Fuchsia', value: '#d946ef' },
  { name: 'Slate', value: '#64748b' },
]);

const DEFAULT_PORT = 22;
const DEFAULT_PROXY_PORT = 1080;

export function blankRecord(folderId = null) {
  return {
    id: null,
    name: '',
    host: '',
    port: DEFAULT_PORT,
    username: '',
    password: '',
    authType: 'custom_pass',
    credentialId: '',
    folderId: folderId === null || folderId === undefined ? '' : String(folderId),
    keyId: '',
    proxyType: 'none',
    proxyHost: '',
    proxyPort: DEFAULT_PROXY_PORT,
    tunnels: [],
    autostart: false,
    mirrors: [],
    color: null,
    notes: '',
    runOnConnect: '',
    jumpHostId: '',
    editedBy: null,
    updatedAt: null,
    password_dirty: false,
  };
}

const idText = (v) => (v === null || v === undefined ? '' : String(v));
const text = (v) => (v === null || v === undefined ? '' : String(v));

// The mirrors text falls back to an empty list when it does not parse; the
// tunnels text has no such fallback and the error goes to the caller (the
// form then does not open).
function parseTunnelsText(value) {
  if (value === null || value === undefined || value === '') return [];
  if (Array.isArray(value)) return value;
  const list = JSON.parse(value);
  if (!Array.isArray(list)) throw new Error('tunnels are not a list');
  return list;
}

function parseMirrorsText(value) {
  if (Array.isArray(value)) return value;
  try {
    const list = JSON.parse(value ?? '[]');
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

// A get_servers row with its revealed password (empty when none).
export function recordFromServer(row, password = '') {
  return {
    id: row.id,
    name: text(row.name),
    host: text(row.host),
    port: row.port ? row.port : DEFAULT_PORT,
    username: text(row.username),
    password: password ?? '',
    authType: row.auth_type ? row.auth_type : row.credential_id ? 'vault' : 'custom_pass',
    credentialId: idText(row.credential_id),
    folderId: idText(row.folder_id),
    keyId: idText(row.key_id),
    proxyType: row.proxy_type ? row.proxy_type : 'none',
    proxyHost: text(row.proxy_host),
    proxyPort: row.proxy_port ? row.proxy_port : DEFAULT_PROXY_PORT,
    tunnels: parseTunnelsText(row.tunnels),
    autostart: Boolean(row.autostart),
    mirrors: parseMirrorsText(row.mirrors),
    color: row.color ? row.color : null,
    notes: text(row.notes),
    runOnConnect: text(row.run_on_connect),
    jumpHostId: idText(row.jump_host_id),
    editedBy: row.edited_by ?? null,
    updatedAt: row.updated_at ?? null,
    password_dirty: false,
  };
}

// The port field's text read as an integer; an emptied field holds no
// number (the back end then refuses the save).
export function readPortField(value) {
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? null : n;
}

// The proxy port reads 0 when its text is empty or not a number.
export function readProxyPortField(value) {
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? 0 : n;
}

// The first failed check's message, or null. Name and host are checked as
// typed: a name of blanks passes.
export function checkRecord(r) {
  if (!r.name || !r.host) return 'Name and Host are required.';
  if (r.authType === 'vault' && !r.credentialId) return 'Please pick a saved login.';
  if (r.authType === 'custom_key' && !r.keyId) return 'Please pick an SSH key.';
  return null;
}

const toInt = (v) => (v === '' || v === null || v === undefined ? null : Number.parseInt(v, 10));

export function isEditing(r) {
  return r.id !== null && r.id !== undefined;
}

export function serverArgs(r) {
  const typed = r.authType === 'custom_pass' || r.authType === 'custom_key';
  const user = String(r.username ?? '').trim();
  return {
    name: r.name,
    host: r.host,
    port: r.port,
    username: typed ? user || 'root' : null,
    password: r.authType === 'custom_pass' && r.password ? r.password : null,
    credentialId: r.authType === 'vault' ? toInt(r.credentialId) : null,
    folderId: toInt(r.folderId),
    proxyType: r.proxyType || 'none',
    proxyHost: r.proxyHost ?? '',
    proxyPort: r.proxyPort ? r.proxyPort : DEFAULT_PROXY_PORT,
    tunnels: (r.tunnels ?? []).map((t) => ({ rid: t.rid, local: t.local, remote: t.remote, type: t.type })),
    authType: r.authType,
    keyId: r.authType === 'custom_key' ? toInt(r.keyId) : null,
    autostart: Boolean(r.autostart),
    mirrors: r.mirrors ?? [],
    color: r.color ?? null,
    preservePassword: isEditing(r) && !r.password_dirty,
  };
}

// --- port forwards and mirrors as the form edits them ---------------------

function tunnelRid(now = Date.now(), random = Math.random) {
  return `t-${now}-${random().toString(36).slice(2, 7).padEnd(5, '0')}`;
}

export function newTunnel(now, random) {
  return { rid: tunnelRid(now, random), local: '1080', remote: '', type: 'D' };
}

export function tunnelLocalPlaceholder(type) {
  if (type === 'D') return 'Port (1080)';
  if (type === 'R') return 'Server bind (8080 or 0.0.0.0:8080)';
  return 'Local (8080 or 0.0.0.0:8080)';
}

export function tunnelHasRemote(type) {
  return type === 'L' || type === 'R';
}

export function newMirror() {
  return { local: '', remote: '', soft_delete: true, excludes: [], conflict_resolution: 'local' };
}

export const CONFLICT_CHOICES = Object.freeze([
  { value: 'local', label: 'Local wins' },
  { value: 'remote', label: 'Remote wins' },
  { value: 'newer', label: 'Newer wins' },
]);

export function parseExcludes(textValue) {
  return String(textValue ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

export function formatExcludes(list) {
  return (list ?? []).join(', ');
}

export function replaceAt(list, index, value) {
  return list.map((x, i) => (i === index ? value : x));
}

export function removeAt(list, index) {
  return list.filter((_, i) => i !== index);
}

// --- the "Last edited" line -------------------------------------------------

export function stampMillis(stamp) {
  if (stamp === null || stamp === undefined) return null;
  const head = String(stamp).split(':')[0];
  if (!/^\s*[+-]?\d+\s*$/.test(head)) return null;
  const n = Number.parseInt(head, 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}

const SECOND = 1000;

function editAge(then, now, formatDate) {
  const seconds = Math.floor((now - then) / SECOND);
  if (seconds < 45) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  return formatDate(then);
}

export function lastEdited(updatedAt, editedBy, now = Date.now(), fmt = defaultFormats) {
  const when = stampMillis(updatedAt);
  let line = 'Last edited';
  if (when !== null) line += ` ${editAge(when, now, fmt.date)}`;
  if (editedBy) line += ` by ${editedBy}`;
  if (when !== null) line += ` \u00b7 ${fmt.date(when)}`;
  return { line, tooltip: when !== null ? fmt.dateTime(when) : null };
}

const defaultFormats = {
  date: (ms) => new Date(ms).toLocaleDateString(),
  dateTime: (ms) => new Date(ms).toLocaleString(),
};

export function hasEditInfo(r) {
  return isEditing(r) && Boolean(r.updatedAt || r.editedBy);
}

// The servers "Jump via" offers: every server but the one being edited (none
// when adding), in list order.
export function jumpHostChoices(servers, editedId) {
  const list = servers ?? [];
  if (editedId === null || editedId === undefined || editedId === '') return list;
  return list.filter((s) => String(s.id) !== String(editedId));
}
