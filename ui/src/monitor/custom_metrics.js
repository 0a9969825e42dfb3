// A node's custom commands: a new entry and whether the working list differs
// from the stored one.
const CUSTOM_FIELDS = ['id', 'name', 'command', 'parse', 'regex', 'display', 'unit'];

function newMetricId(random = Math.random) {
  return random().toString(36).slice(2, 10);
}

export function newMetric(random = Math.random) {
  return { id: newMetricId(random), name: 'New metric', command: 'echo 0', parse: 'number', display: 'sparkline' };
}

const field = (m, k) => (m?.[k] === undefined ? null : m[k]);

// Metric by metric in order, field by field; an absent field counts as null.
export function sameMetrics(a, b) {
  const x = Array.isArray(a) ? a : [];
  const y = Array.isArray(b) ? b : [];
  if (x.length !== y.length) return false;
  return x.every((m, i) => CUSTOM_FIELDS.every((k) => field(m, k) === field(y[i], k)));
}

export const PARSE_CHOICES = [
  { value: 'number', label: 'First number' },
  { value: 'regex', label: 'Regex capture' },
  { value: 'text', label: 'Raw text' },
];
export const DISPLAY_CHOICES = [
  { value: 'sparkline', label: 'Sparkline' },
  { value: 'big_number', label: 'Big number' },
  { value: 'text', label: 'Text' },
];
