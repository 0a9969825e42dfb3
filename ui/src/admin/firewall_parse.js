// Reading of the firewall block of the Network probe: the first active
// manager's zones, status text or chain summary.
import { splitTag } from './overview_parse.js';

const collator = new Intl.Collator();

function emptySummary() {
  return { engine: 'none', usedSudo: false, available: false, denied: false, chains: [], zones: [], ufwText: '' };
}

function readZones(body) {
  const zones = new Map();
  let defaultZone = null;
  const zone = (name) => {
    if (!zones.has(name)) zones.set(name, { name, isDefault: false, interfaces: [], services: [], ports: [] });
    return zones.get(name);
  };
  for (const raw of body.split('\n')) {
    const line = raw.trimEnd();
    const bar = line.indexOf('|');
    if (!line || bar < 0) continue;
    const kind = line.slice(0, bar);
    const rest = line.slice(bar + 1);
    if (kind === 'DEFAULT') {
      defaultZone = rest.trim();
      continue;
    }
    const next = rest.indexOf('|');
    const name = (next < 0 ? rest : rest.slice(0, next)).trim();
    if (!name) continue;
    const values = next < 0 ? [] : rest.slice(next + 1).trim().split(/\s+/).filter(Boolean);
    const z = zone(name);
    if (kind === 'ZONE') z.interfaces = values;
    else if (kind === 'SVC') z.services = values;
    else if (kind === 'PORT') z.ports = values;
  }
  if (defaultZone) zone(defaultZone).isDefault = true;
  return [...zones.values()].sort((a, b) => {
    if (a.isDefault !== b.isDefault) return a.isDefault ? -1 : 1;
    return collator.compare(a.name, b.name);
  });
}

function readChains(body, nft) {
  const chains = [];
  for (const raw of body.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const f = line.split('|');
    if (f.length < (nft ? 5 : 4)) continue;
    const [family, table, name, policy, count] = nft ? f : ['', f[0], f[1], f[2], f[3]];
    if (!name || !/^\d+$/.test(count.trim())) continue;
    chains.push({ name, count: Number(count.trim()), table, family, policy });
  }
  return chains;
}

export function parseFirewall(block) {
  const out = emptySummary();
  const trimmed = (block ?? '').trim();
  const [tagLine, body] = splitTag(trimmed);
  const m = /^FW:(\S+)$/.exec(tagLine);
  if (!m || m[1] === 'none') return out;
  const tag = m[1];
  if (tag.endsWith('-denied')) return { ...out, engine: tag.startsWith('iptables') ? 'iptables' : 'nft', denied: true };
  out.usedSudo = tag.endsWith('-sudo');
  out.available = true;
  if (tag.startsWith('firewalld')) return { ...out, engine: 'firewalld', zones: readZones(body) };
  if (tag.startsWith('ufw')) {
    const i = body.indexOf('\n');
    return { ...out, engine: 'ufw', ufwText: i < 0 ? '' : body.slice(i + 1).trim() };
  }
  const nft = !tag.startsWith('iptables');
  return { ...out, engine: nft ? 'nft' : 'iptables', chains: readChains(body, nft) };
}

export function chainKey(engine, chain) {
  return engine === 'nft' ? `nft:${chain.family}:${chain.table}:${chain.name}` : `ipt:${chain.table}:${chain.name}`;
}

export function startsExpanded(chain) {
  return (chain.policy === 'DROP' || chain.policy === 'REJECT') && chain.count > 0;
}

export function chainMatches(chain, filter) {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  return [chain.name, chain.table, chain.family, chain.policy].some((v) => v && v.toLowerCase().includes(f));
}

export function policyTone(policy) {
  if (policy === 'DROP' || policy === 'REJECT') return 'red';
  if (policy === 'ACCEPT') return 'green';
  return 'neutral';
}

export function chainTitle(summary) {
  const rules = summary.chains.reduce((n, c) => n + c.count, 0);
  const name = summary.engine === 'nft' ? 'nftables' : 'iptables';
  return `Firewall · ${name} · ${summary.chains.length} chains · ${rules} rules`;
}

export function rulesText(n) {
  return n === 1 ? '1 rule' : `${n} rules`;
}
