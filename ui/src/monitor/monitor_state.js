// The monitor view's state rules outside the view: chart history, the
// status chip, the header's all-nodes button, what the picker offers and
// the metric groups a toggle sends.
export const HISTORY_CAP = 60;

// A probe whose read of the output ended early still answers, with every
// reading at 0: memory then reports "memtotal=0" and the disk has no value,
// which no server that was read gives (its memory total is never 0 and
// "/" always has a size). Such a sample holds no reading: it is neither the
// node's latest sample nor a point of its charts. When neither memory nor
// disk is enabled (load alone, say) the sample cannot tell, and a 0 is taken
// as read.
export function probeReadNothing(sample) {
  const errors = sample?.errors ?? {};
  const disk = sample?.values?.disk;
  return errors.mem === 'memtotal=0' && !(typeof disk === 'number' && Number.isFinite(disk));
}

// `history` (node id → metric key → numbers) with a sample's values added.
export function withSample(history, sample) {
  if (!sample || typeof sample !== 'object' || !sample.values) return history;
  const id = sample.node_id;
  const prev = history[id] ?? {};
  const node = { ...prev };
  for (const [key, v] of Object.entries(sample.values)) {
    if (typeof v !== 'number' || !Number.isFinite(v)) continue;
    const list = prev[key] ?? [];
    node[key] = list.length >= HISTORY_CAP ? [...list.slice(list.length - HISTORY_CAP + 1), v] : [...list, v];
  }
  return { ...history, [id]: node };
}

export function withoutNode(map, id) {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
}

export function statusChip(row) {
  if (row.paused) return 'paused';
  if (row.outage_since_ms !== null && row.outage_since_ms !== undefined) return 'outage';
  if (row.connected) return 'live';
  return 'offline';
}

// The header's button over all nodes: its label, title and command.
export function allButton(rows) {
  if (rows.some((r) => !r.paused)) return { label: 'Pause All', title: 'Pause all', command: 'monitor_pause_all', disabled: false };
  if (rows.length > 0) return { label: 'Resume All', title: 'Resume all', command: 'monitor_resume_all', disabled: false };
  return { label: 'Start All', title: 'Start all', command: 'monitor_resume_all', disabled: true };
}

export function pickable(servers, rows) {
  const taken = new Set(rows.map((r) => r.node_id));
  return (Array.isArray(servers) ? servers : []).filter((s) => !taken.has(s.id));
}

// The node's groups with `key` switched: removed when held, else appended.
export function toggledGroups(enabled, key) {
  const list = Array.isArray(enabled) ? enabled : [];
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
}

// The sample row of a node after a sample arrived.
export function rowWithSample(row, sample) {
  return row.node_id === sample.node_id ? { ...row, last_sample_ts: sample.ts, connected: true } : row;
}

export const nodeIdsKey = (rows) => rows.map((r) => r.node_id).join(',');
