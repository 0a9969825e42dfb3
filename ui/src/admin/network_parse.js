// Reading of the Network probe: interfaces in whichever of the four layouts
// the host's tools print, routes, resolvers, and the firewall block (read by
// firewall_parse.js).
import { parseFirewall } from './firewall_parse.js';
import { splitTag, wholeNumber } from './overview_parse.js';

export const NETWORK_SEP = '__TSL_INFO_NET_SEP__';
export const NETWORK_SUB = '__TSL_INFO_NET_SUB__';

const collator = new Intl.Collator();

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function maskPrefix(mask) {
  if (!/^\d+\.\d+\.\d+\.\d+$/.test(mask ?? '')) return 0;
  return mask.split('.').reduce((n, part) => {
    let v = Number(part) & 0xff;
    let bits = 0;
    while (v) {
      bits += v & 1;
      v >>= 1;
    }
    return n + bits;
  }, 0);
}

function sortNics(nics) {
  const active = (n) => ['UP', 'UNKNOWN'].includes(String(n.state).toUpperCase());
  return [...nics].sort((a, b) => {
    if (active(a) !== active(b)) return active(a) ? -1 : 1;
    if ((a.name === 'lo') !== (b.name === 'lo')) return a.name === 'lo' ? 1 : -1;
    return collator.compare(a.name, b.name);
  });
}

function readIpJson(text) {
  const list = parseJson(text.trim());
  if (!Array.isArray(list)) return [];
  return list.map((e) => ({
    name: e?.ifname ?? '?',
    state: e?.operstate ?? (Array.isArray(e?.flags) && e.flags.includes('UP') ? 'UP' : 'DOWN'),
    mac: e?.address ?? '',
    mtu: e?.mtu ?? 0,
    addrs: (Array.isArray(e?.addr_info) ? e.addr_info : []).map((a) => ({
      family: a?.family ?? '',
      local: a?.local ?? '',
      prefixlen: a?.prefixlen ?? 0,
    })),
  }));
}

function readOneLine(body) {
  const cut = body.indexOf(NETWORK_SUB);
  const links = cut < 0 ? body : body.slice(0, cut);
  const addrs = cut < 0 ? '' : body.slice(cut + NETWORK_SUB.length);
  const map = new Map();
  for (const raw of links.split('\n')) {
    const m = /^\d+:\s*([^:@\s]+)[^:]*:\s*(.*)$/.exec(raw.trim());
    if (!m) continue;
    const rest = m[2];
    const flags = rest.startsWith('<') ? rest.slice(1, rest.indexOf('>') < 0 ? undefined : rest.indexOf('>')) : '';
    const state = /state (\S+)/.exec(rest)?.[1] ?? (/\bUP\b/.test(flags) ? 'UP' : 'DOWN');
    const mtu = wholeNumber(/mtu (\d+)/.exec(rest)?.[1]);
    const mac = /link\/\S+ ([0-9a-fA-F:]{17})/.exec(rest)?.[1] ?? '';
    map.set(m[1], { name: m[1], state, mac, mtu, addrs: [] });
  }
  for (const raw of addrs.split('\n')) {
    const f = raw.trim().split(/\s+/).filter(Boolean);
    if (f.length < 4) continue;
    const name = f[1].split('@')[0];
    const family = f[2];
    if (family !== 'inet' && family !== 'inet6') continue;
    const [local, prefix] = f[3].split('/');
    if (!local) continue;
    if (!map.has(name)) map.set(name, { name, state: 'DOWN', mac: '', mtu: 0, addrs: [] });
    map.get(name).addrs.push({ family, local, prefixlen: wholeNumber(prefix) });
  }
  return [...map.values()];
}

function readIfconfig(body) {
  const nics = [];
  let cur = null;
  for (const line of body.split('\n')) {
    if (!line.trim()) continue;
    if (!/^\s/.test(line)) {
      const name = /^[^\s:]+/.exec(line)?.[0] ?? '?';
      cur = { name, state: 'DOWN', mac: '', mtu: 0, addrs: [] };
      if (/\b(UP|RUNNING)\b/.test(line.toUpperCase())) cur.state = 'UP';
      cur.mtu = wholeNumber(/mtu\s+(\d+)/i.exec(line)?.[1] ?? /MTU:(\d+)/i.exec(line)?.[1]);
      cur.mac = /HWaddr\s+([0-9a-fA-F:]{17})/i.exec(line)?.[1] ?? '';
      nics.push(cur);
      continue;
    }
    if (!cur) continue;
    const mac = /(?:ether|HWaddr)\s+([0-9a-fA-F:]{17})/i.exec(line);
    if (mac && !cur.mac) cur.mac = mac[1];
    const mtu = /MTU:(\d+)/i.exec(line);
    if (mtu && cur.mtu === 0) cur.mtu = Number(mtu[1]);
    // Busybox and old net-tools print "UP ... RUNNING" on an indented line.
    if (/\b(UP|RUNNING)\b/.test(line) && !/inet/i.test(line)) cur.state = 'UP';
    const v4 =
      /inet\s+(\d+\.\d+\.\d+\.\d+)\s+netmask\s+(\d+\.\d+\.\d+\.\d+)/i.exec(line) ??
      /inet addr:\s*(\d+\.\d+\.\d+\.\d+).*Mask:\s*(\d+\.\d+\.\d+\.\d+)/i.exec(line);
    if (v4) cur.addrs.push({ family: 'inet', local: v4[1], prefixlen: maskPrefix(v4[2]) });
    const v6 = /inet6\s+(\S+)\s+prefixlen\s+(\d+)/i.exec(line) ?? /inet6 addr:\s*([^/\s]+)\/(\d+)/i.exec(line);
    if (v6) cur.addrs.push({ family: 'inet6', local: v6[1], prefixlen: Number(v6[2]) });
  }
  return nics;
}

export function parseAddresses(block) {
  const [tag, body] = splitTag(block);
  let nics;
  if (tag === 'ADDRFMT:ip-json') nics = readIpJson(body);
  else if (tag === 'ADDRFMT:ip-oneline') nics = readOneLine(body);
  else if (tag === 'ADDRFMT:ifconfig') nics = readIfconfig(body);
  else if (tag === 'ADDRFMT:none') nics = [];
  else nics = block.trim().startsWith('[') ? readIpJson(block) : [];
  return sortNics(nics);
}

function jsonRoutes(text) {
  const list = parseJson(text.trim());
  if (!Array.isArray(list)) return [];
  return list.map((r) => ({ dst: r?.dst ?? 'default', via: r?.gateway ?? '', dev: r?.dev ?? '' }));
}

export function parseRoutes(block) {
  const [tag, body] = splitTag(block);
  if (tag === 'ROUTEFMT:ip-json') return jsonRoutes(body);
  if (tag === 'ROUTEFMT:ip-oneline') {
    return body
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
      .map((l) => ({
        dst: l.split(/\s+/)[0] || 'default',
        via: /\bvia\s+(\S+)/.exec(l)?.[1] ?? '',
        dev: /\bdev\s+(\S+)/.exec(l)?.[1] ?? '',
      }));
  }
  if (tag === 'ROUTEFMT:route' || tag === 'ROUTEFMT:netstat') {
    const routes = [];
    for (const raw of body.split('\n')) {
      const l = raw.trim();
      if (!l || /^kernel/i.test(l) || /^destination\b/i.test(l)) continue;
      const f = l.split(/\s+/);
      if (f.length < 8) continue;
      const [dest, gw, mask] = f;
      routes.push({
        dst: dest === '0.0.0.0' && mask === '0.0.0.0' ? 'default' : `${dest}/${maskPrefix(mask)}`,
        via: gw === '0.0.0.0' ? '' : gw,
        dev: f[7],
      });
    }
    return routes;
  }
  if (tag === 'ROUTEFMT:none') return [];
  return block.trim().startsWith('[') ? jsonRoutes(block) : [];
}

const IPV4 = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;
const IPV6 = /^(?:[0-9a-fA-F]{0,4}:){1,7}[0-9a-fA-F]{0,4}$/;

export function isAddress(token) {
  if (IPV4.test(token)) return true;
  return IPV6.test(token) && !token.includes(':::') && (token.includes('::') || (token.match(/:/g) ?? []).length >= 2);
}

export function parseDns(block) {
  const lines = (block ?? '').split('\n');
  if (!lines[0]?.trim().startsWith('DNSFMT:')) return { servers: [], stub: false };
  const servers = [];
  let stub = false;
  for (const line of lines.slice(1)) {
    for (const raw of line.split(/[\s,]+/)) {
      const token = raw.replace(/[.,;]+$/, '').split('%')[0];
      if (!token || !isAddress(token)) continue;
      if (token.startsWith('127.') || token === '::1') stub = true;
      else if (!servers.includes(token)) servers.push(token);
    }
  }
  if (servers.length === 0 && stub) return { servers: ['127.0.0.53'], stub: true };
  return { servers, stub };
}

export function parseNetwork(text) {
  const pieces = String(text ?? '').split(NETWORK_SEP).map((p) => p.trim());
  const at = (i) => pieces[i] ?? '';
  return {
    nics: parseAddresses(at(1)),
    routes: parseRoutes(at(2)),
    firewall: parseFirewall(at(3)),
    dns: parseDns(at(4)),
  };
}

export function nicMatches(nic, filter) {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  return (
    nic.name.toLowerCase().includes(f) ||
    nic.mac.toLowerCase().includes(f) ||
    nic.addrs.some((a) => String(a.local).toLowerCase().includes(f))
  );
}

export function familyLabel(family) {
  if (family === 'inet') return 'v4';
  if (family === 'inet6') return 'v6';
  return family;
}
