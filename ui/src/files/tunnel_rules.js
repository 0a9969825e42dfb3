// The port-forward form's checks and texts, and how the panel's list follows
// the back end's tunnel records.
export const EMPTY_FORM = Object.freeze({ type: 'D', local: '1080', remote: '' });

export const TUNNEL_TYPES = [
  { value: 'D', label: 'Dynamic' },
  { value: 'L', label: 'Local' },
  { value: 'R', label: 'Remote' },
];

export const LOCAL_HINTS = {
  D: 'Listen port (1080)',
  L: 'Local addr (8080 or 0.0.0.0:8080)',
  R: 'Server bind (8080 or 0.0.0.0:8080)',
};
export const TARGET_HINTS = { L: 'Target host:port (eg intranet:80)', R: 'Local target host:port' };
export const HELP_LINES = {
  D: 'SOCKS5 proxy on this machine; traffic exits via the server.',
  L: 'Connections to your local addr are tunneled to the target through the server.',
  R: 'Server listens on bind addr (defaults to 0.0.0.0); incoming connections are forwarded back here. Needs GatewayPorts in sshd_config to listen externally.',
};

function isPort(text) {
  if (!/^\d+$/.test(text)) return false;
  const n = Number(text);
  return n >= 1 && n <= 65535;
}

// The error text of a listen address, or null when its port is sound.
export function listenError(local) {
  const text = String(local ?? '').trim();
  const cut = text.lastIndexOf(':');
  const port = cut >= 0 ? text.slice(cut + 1) : text;
  return isPort(port) ? null : `Listen port must be between 1 and 65535 (got "${port}")`;
}

// The error text of a host:port target, or null when it is sound.
export function targetError(remote) {
  const text = String(remote ?? '').trim();
  const cut = text.lastIndexOf(':');
  if (text !== '' && cut > 0 && isPort(text.slice(cut + 1))) return null;
  return `Target must be host:port with a valid port (got "${text}")`;
}

// The first failed check of the form, or null when it may be sent. A dynamic
// tunnel has no target.
export function formError(form) {
  return listenError(form.local) ?? (form.type === 'D' ? null : targetError(form.remote));
}

const LOOPBACK_HOSTS = new Set(['localhost', '::1', '[::1]']);

// The host part of a listen address typed into the form; a bare port binds
// on loopback.
function bindHost(local) {
  const text = String(local ?? '').trim();
  const cut = text.lastIndexOf(':');
  return cut >= 0 ? text.slice(0, cut).trim() : '';
}

// Whether a local or dynamic tunnel with this address would listen beyond
// this machine: anyone who can reach the address may then use it without a
// login. Remote forwards bind on the server, which its own sshd guards.
export function exposesBeyondLoopback(type, local) {
  if (type === 'R') return false;
  const host = bindHost(local).toLowerCase();
  if (host === '' || LOOPBACK_HOSTS.has(host)) return false;
  return !/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

export const EXPOSED_WARNING =
  'This address listens beyond this machine: anyone who can reach it can use the tunnel without logging in.';

// The map of running tunnels after an update: "closed" leaves it.
export function withTunnelUpdate(map, record) {
  if (!record || typeof record !== 'object' || record.id === undefined || record.id === null) return map;
  const next = new Map(map);
  if (record.state === 'closed') next.delete(record.id);
  else next.set(record.id, record);
  return next;
}

export function tunnelsById(list) {
  const map = new Map();
  for (const r of Array.isArray(list) ? list : []) if (r && r.id !== undefined) map.set(r.id, r);
  return map;
}

export const countLabel = (n) => `${n} ${n === 1 ? 'tunnel' : 'tunnels'}`;

export function logView(log, filter) {
  return filter ? log.filter((r) => r.tunnel_id === filter) : log;
}

export const emptyLogText = (filter) => `No log entries ${filter ? 'for this tunnel' : 'yet'}.`;
