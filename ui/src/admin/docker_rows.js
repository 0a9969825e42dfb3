// Reading of the Docker list answers (one "|"-separated line per object),
// the Compose grouping, and the container rules of the Docker views.
const collator = new Intl.Collator();

function splitLines(text) {
  return String(text ?? '')
    .split('\n')
    .map((l) => l.replace(/\r$/, ''))
    .filter((l) => l.trim() !== '');
}

// The last name keeps every remaining part, so a last column holding "|"
// survives whole.
export function parsePipeRows(text, names) {
  const rows = [];
  for (const line of splitLines(text)) {
    const parts = line.split('|');
    if (parts.length < names.length) continue;
    const row = {};
    names.forEach((n, i) => {
      row[n] = i === names.length - 1 ? parts.slice(i).join('|') : parts[i];
    });
    rows.push(row);
  }
  return rows;
}

export const DOCKER_LISTS = {
  containers: {
    command: 'ssh_docker_containers',
    names: ['ID', 'Image', 'Names', 'Status', 'State', 'Ports'],
    failure: 'container list failed',
    record: (r) => ({ id: r.ID ?? '', image: r.Image ?? '', names: r.Names ?? '', status: r.Status ?? '', state: (r.State ?? '').toLowerCase(), ports: r.Ports ?? '' }),
  },
  images: {
    command: 'ssh_docker_images_list',
    names: ['Repository', 'Tag', 'ID', 'Size', 'CreatedSince'],
    failure: 'image list failed',
    record: (r) => ({ repo: r.Repository || '<none>', tag: r.Tag || '<none>', id: r.ID ?? '', size: r.Size ?? '', createdSince: r.CreatedSince ?? '' }),
  },
  volumes: {
    command: 'ssh_docker_volumes_list',
    names: ['Name', 'Driver', 'Mountpoint'],
    failure: 'volume list failed',
    record: (r) => ({ name: r.Name ?? '', driver: r.Driver ?? '', mountpoint: r.Mountpoint ?? '' }),
  },
  networks: {
    command: 'ssh_docker_networks',
    names: ['ID', 'Name', 'Driver', 'Scope'],
    failure: 'network list failed',
    record: (r) => ({ id: r.ID ?? '', name: r.Name ?? '', driver: r.Driver ?? '', scope: r.Scope ?? '' }),
  },
  compose: { command: 'ssh_docker_compose_per_container', failure: 'compose query failed' },
};

export function readList(kind, text) {
  const list = DOCKER_LISTS[kind];
  if (kind === 'compose') return parseComposeRows(text);
  return parsePipeRows(text, list.names).map(list.record);
}

const STATS_NAMES = ['Name', 'CPUPerc', 'MemUsage', 'MemPerc', 'NetIO', 'BlockIO', 'PIDs'];

export function readStats(text, name) {
  const rows = parsePipeRows(text, STATS_NAMES);
  const r = rows.find((x) => x.Name === name) ?? rows[0];
  if (!r) return null;
  return { name: r.Name, cpuPerc: r.CPUPerc, memUsage: r.MemUsage, memPerc: r.MemPerc, netIO: r.NetIO, blockIO: r.BlockIO, pids: r.PIDs };
}

export function containerName(c) {
  return c.names || c.id;
}

export function isUp(c) {
  return c.state === 'running' || /^Up /.test(c.status);
}

export function viewContainers(list, stateFilter, text) {
  const f = text.trim().toLowerCase();
  return list
    .filter((c) => stateFilter === 'all' || (stateFilter === 'running' ? c.state === 'running' : c.state !== 'running'))
    .filter((c) => !f || [c.names, c.image, c.id].some((v) => v.toLowerCase().includes(f)));
}

export function containerQuestion(action, c) {
  return { message: `${action.toUpperCase()} ${containerName(c)}?`, destructive: true };
}

export function actionResult(action, answer) {
  if (answer?.success) return { ok: true, msg: `${action} ok${answer.used_sudo ? ' (via sudo)' : ''}`, sudo: Boolean(answer.used_sudo) };
  return { ok: false, msg: answer?.output || `${action} failed`, sudo: Boolean(answer?.used_sudo) };
}

export function parseComposeRows(text) {
  const out = [];
  for (const line of splitLines(text)) {
    const p = line.split('|');
    if (p.length < 5) continue;
    const [name, project, files, service, state] = p;
    if (!name.trim() || !project.trim()) continue;
    out.push({
      containerName: name.trim(),
      project: project.trim(),
      service: service.trim(),
      configFile: files.split(',')[0].trim(),
      state: state.trim().toLowerCase(),
    });
  }
  return out;
}

function composeMatches(e, filter) {
  const f = filter.trim().toLowerCase();
  return !f || [e.containerName, e.project, e.service, e.configFile].some((v) => v.toLowerCase().includes(f));
}

// Passing entries grouped by project, groups in collation order.
export function groupCompose(entries, filter) {
  const groups = new Map();
  for (const e of entries) {
    if (!composeMatches(e, filter)) continue;
    if (!groups.has(e.project)) groups.set(e.project, []);
    groups.get(e.project).push(e);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => collator.compare(a, b))
    .map(([project, items]) => ({ project, items, files: [...new Set(items.map((i) => i.configFile).filter(Boolean))] }));
}

export function plural(n, one, many) {
  return n === 1 ? `${n} ${one}` : `${n} ${many}`;
}

export const PRUNE_SCOPES = [
  {
    key: 'containers',
    label: 'Stopped Containers',
    description: 'Removes every container that is not running, with its writable layer and anything written inside it. A stopped container cannot be started again afterwards.',
  },
  {
    key: 'images',
    label: 'Dangling Images',
    description: 'Removes images with no tag and no container referencing them. Tagged images are untouched.',
  },
  {
    key: 'networks',
    label: 'Unused Networks',
    description: 'Removes user-created networks no container is attached to. Default bridge/host/none are untouched.',
  },
  {
    key: 'builder',
    label: 'Build Cache',
    description: 'Clears Docker BuildKit cache. Future builds re-download / rebuild base layers.',
  },
  {
    key: 'system',
    label: 'Everything',
    description: 'Runs all of the above, so every stopped container is removed too. Does NOT touch named volumes or tagged images.',
    warning: 'Combines all prune scopes in one go, stopped containers included.',
  },
];

export function pruneResult(answer) {
  return { ok: Boolean(answer?.success), msg: answer?.output || (answer?.success ? 'Done' : 'Failed'), sudo: Boolean(answer?.used_sudo) };
}

export function envEntries(env) {
  return (Array.isArray(env) ? env : []).map((entry) => {
    const s = String(entry);
    const i = s.indexOf('=');
    return i > 0 ? { name: s.slice(0, i), value: s.slice(i + 1) } : { name: s, value: '' };
  });
}

export function portEntries(inspect) {
  const bindings = inspect?.HostConfig?.PortBindings ?? {};
  const exposed = Object.keys(inspect?.Config?.ExposedPorts ?? {});
  const out = Object.entries(bindings).map(([key, list]) => {
    const hosts = Array.isArray(list) ? list : [];
    return hosts.length ? `${key} → ${hosts.map((h) => `${h.HostIp || '0.0.0.0'}:${h.HostPort}`).join(', ')}` : key;
  });
  for (const key of exposed) if (!(key in bindings)) out.push(`${key} (exposed only)`);
  return out;
}

export function mountEntries(inspect) {
  return (Array.isArray(inspect?.Mounts) ? inspect.Mounts : []).map((m) => ({
    head: `${m.Type}: ${m.Source || m.Name || ''}`,
    dest: `→ ${m.Destination} ${m.Mode || (m.RW === false ? 'ro' : 'rw')}`,
  }));
}

export function networkEntries(inspect) {
  return Object.entries(inspect?.NetworkSettings?.Networks ?? {}).map(([name, n]) => ({
    name,
    detail: `${n?.IPAddress || '—'} · gateway ${n?.Gateway || '—'}`,
  }));
}

export function readInspect(text) {
  const v = JSON.parse(text);
  return Array.isArray(v) ? v[0] : v;
}

const LOG_LIMIT = 1_000_000;
const LOG_KEEP = 800_000;

export function appendLog(text, piece) {
  const next = text + piece;
  return next.length > LOG_LIMIT ? next.slice(-LOG_KEEP) : next;
}

export const TAIL_CHOICES = [
  ['Tail 100', 100],
  ['Tail 500', 500],
  ['Tail 2 000', 2000],
  ['Tail 5 000', 5000],
  ['Tail 20 000', 20000],
  ['Tail 50 000', 50000],
];
