// Reading of the Ports probe (ss or netstat) into listening sockets, and the
// view's filters over them.
const WILDCARDS = new Set(['0.0.0.0', '*', '::']);

function splitEndpoint(endpoint) {
  const i = endpoint.lastIndexOf(':');
  if (i > 0) return [endpoint.slice(0, i), endpoint.slice(i + 1)];
  return [endpoint, ''];
}

function row(proto, state, endpoint, process, pid) {
  const [localAddr, localPort] = splitEndpoint(endpoint);
  return { proto, state, localAddr, localPort, process, pid, hidden: process === '' };
}

function readSs(body) {
  const rows = [];
  for (const raw of body.split('\n')) {
    const line = raw.trim();
    if (!line || /^(Netid|State|Recv-Q)\b/.test(line)) continue;
    const f = line.split(/\s+/);
    if (f.length < 5 || !/^(tcp|udp)/i.test(f[0])) continue;
    const users = f.slice(6).join(' ');
    const m = /users:\(\("([^"]*)",pid=(\d+)/.exec(users) ?? /"([^"]*)",pid=(\d+)/.exec(users);
    rows.push(row(f[0].toLowerCase(), f[1], f[4], m ? m[1] : '', m ? m[2] : ''));
  }
  return rows;
}

function readNetstat(body) {
  const rows = [];
  for (const raw of body.split('\n')) {
    const line = raw.trim();
    if (!line || /^(active|proto)/i.test(line)) continue;
    const f = line.split(/\s+/);
    if (f.length < 6 || !/^(tcp|udp)/i.test(f[0])) continue;
    const udp = /^udp/i.test(f[0]);
    const prog = udp ? f[5] : f[6];
    const m = prog && prog !== '-' ? /^(\d+)\/(.+)$/.exec(prog) : null;
    rows.push(row(udp ? 'udp' : 'tcp', udp ? 'UNCONN' : (f[5] ?? ''), f[3], m ? m[2] : '', m ? m[1] : ''));
  }
  return rows;
}

export function parsePorts(text) {
  const m = /^ENGINE:(ss|netstat|none)\s*/.exec(String(text ?? ''));
  const engine = m ? m[1] : 'unknown';
  if (!m || engine === 'none') return { engine, rows: [], partiallyHidden: false, available: false };
  const body = String(text).slice(m[0].length);
  const rows = engine === 'ss' ? readSs(body) : readNetstat(body);
  return { engine, rows, partiallyHidden: rows.some((r) => r.hidden), available: true };
}

export function isWildcard(addr) {
  return WILDCARDS.has(addr);
}

export function filterPorts(rows, proto, text) {
  const f = text.trim().toLowerCase();
  return rows.filter(
    (r) =>
      (proto === 'all' || r.proto === proto) &&
      (!f ||
        r.localPort.includes(f) ||
        r.localAddr.toLowerCase().includes(f) ||
        r.process.toLowerCase().includes(f) ||
        r.pid.includes(f)),
  );
}

export function portCounts(rows) {
  return { tcp: rows.filter((r) => r.proto === 'tcp').length, udp: rows.filter((r) => r.proto === 'udp').length };
}
