// How the monitor writes its figures: percentages, load, network rates,
// custom values, the age of a sample and the length of an outage.
const NONE = '—';

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export const formatPercent = (v) => (finite(v) ? `${v.toFixed(1)}%` : NONE);
export const formatLoad = (v) => (finite(v) ? v.toFixed(2) : NONE);

// Bytes per second as a bit rate.
export function formatRate(v) {
  if (!finite(v) || v < 0) return NONE;
  const bits = v * 8;
  if (bits >= 1e9) return `${(bits / 1e9).toFixed(2)} Gbps`;
  if (bits >= 1e6) return `${(bits / 1e6).toFixed(2)} Mbps`;
  if (bits >= 1e3) return `${(bits / 1e3).toFixed(1)} Kbps`;
  return `${Math.round(bits)} bps`;
}

export function formatCustom(v, unit) {
  if (!finite(v)) return NONE;
  const a = Math.abs(v);
  const text = a >= 100 ? v.toFixed(0) : a >= 1 ? v.toFixed(2) : v.toFixed(3);
  return typeof unit === 'string' && unit !== '' ? `${text} ${unit}` : text;
}

export function formatSince(now, ts) {
  if (ts === null || ts === undefined || !finite(ts)) return 'never';
  const s = Math.max(0, Math.floor((now - ts) / 1000));
  if (s === 0) return 'just now';
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

// The mark of values shown from the latest sample while the node is down.
export function lastSeenText(ts) {
  return `Last seen ${new Date(ts).toLocaleTimeString()}`;
}

export function formatDuration(ms) {
  const t = Math.floor((finite(ms) ? Math.max(0, ms) : 0) / 1000);
  if (t < 60) return `${t}s`;
  if (t < 3600) return `${Math.floor(t / 60)}m ${t % 60}s`;
  return `${Math.floor(t / 3600)}h ${Math.floor((t % 3600) / 60)}m`;
}

// The built-in metrics: label, whether a percentage, chart colour.
export const METRICS = {
  cpu: { label: 'CPU', percent: true, color: 'rgb(96,165,250)' },
  mem: { label: 'Memory', percent: true, color: 'rgb(129,140,248)' },
  swap: { label: 'Swap', percent: true, color: 'rgb(192,132,252)' },
  disk: { label: 'Disk /', percent: true, color: 'rgb(251,191,36)' },
  load: { label: 'Load 1m', percent: false, color: 'rgb(244,114,182)' },
  net_in: { label: 'Net In', percent: false, color: 'rgb(34,211,238)' },
  net_out: { label: 'Net Out', percent: false, color: 'rgb(251,113,133)' },
};
export const CUSTOM_COLOR = 'rgb(251,191,36)';

// The metric groups a node enables, in display order, with their rows.
export const GROUPS = [
  { key: 'cpu', label: 'CPU', rows: ['cpu'] },
  { key: 'mem', label: 'Memory', rows: ['mem'] },
  { key: 'swap', label: 'Swap', rows: ['swap'] },
  { key: 'disk', label: 'Disk /', rows: ['disk'] },
  { key: 'load', label: 'Load 1m', rows: ['load'] },
  { key: 'net', label: 'Network', rows: ['net_in', 'net_out'] },
];

export function formatMetric(key, v) {
  if (METRICS[key]?.percent) return formatPercent(v);
  if (key === 'load') return formatLoad(v);
  if (key === 'net_in' || key === 'net_out') return formatRate(v);
  return finite(v) ? String(v) : NONE;
}

// The built-in rows a node shows, in group order.
export function builtInRows(enabled) {
  const on = new Set(Array.isArray(enabled) ? enabled : []);
  return GROUPS.filter((g) => on.has(g.key)).flatMap((g) => g.rows);
}
