// Reading of the Services probe (systemctl's unit list) and the tab's
// counts, filter and order.
const collator = new Intl.Collator();

export function parseServices(text) {
  const m = /^ENGINE:(systemd|none)[ \t]*(\r?\n|$)/.exec(String(text ?? ''));
  if (!m || m[1] === 'none') return { available: false, rows: [] };
  const rows = [];
  for (const raw of String(text).slice(m[0].length).split('\n')) {
    const line = raw.trim().replace(/^[●○]\s*/, '');
    if (!line) continue;
    const f = line.split(/\s+/);
    if (f.length < 4) continue;
    rows.push({ unit: f[0], load: f[1], active: f[2], sub: f[3], desc: f.slice(4).join(' ') });
  }
  return { available: true, rows };
}

export function serviceCounts(rows) {
  const c = { active: 0, inactive: 0, failed: 0, other: 0 };
  for (const r of rows) {
    if (r.active in c && r.active !== 'other') c[r.active] += 1;
    else c.other += 1;
  }
  return c;
}

export function firstStateFilter(rows) {
  return rows.some((r) => r.active === 'failed') ? 'failed' : 'all';
}

const ALL_ORDER = ['failed', 'active', 'activating'];
const STATE_ORDER = ['active', 'activating', 'failed'];

export function viewServices(rows, stateFilter, text) {
  const f = text.trim().toLowerCase();
  const order = stateFilter === 'all' ? ALL_ORDER : STATE_ORDER;
  const rank = (r) => {
    const i = order.indexOf(r.active);
    return i < 0 ? order.length : i;
  };
  return rows
    .filter((r) => stateFilter === 'all' || r.active === stateFilter)
    .filter((r) => !f || r.unit.toLowerCase().includes(f) || r.desc.toLowerCase().includes(f))
    .sort((a, b) => rank(a) - rank(b) || collator.compare(a.unit, b.unit));
}

export function serviceTone(active) {
  if (active === 'active') return 'green';
  if (active === 'failed') return 'red';
  if (active === 'activating') return 'amber';
  return 'neutral';
}

export function serviceQuestion(action, unit) {
  const word = action === 'stop' ? 'Stop' : 'Restart';
  return { title: `${word} ${unit}?`, message: 'This will disconnect anyone currently connected.', destructive: true, okLabel: word };
}

export function serviceResult(action, answer) {
  if (answer?.success) return { ok: true, msg: `${action} succeeded${answer.used_sudo ? ' (via sudo)' : ''}`, sudo: Boolean(answer.used_sudo) };
  return { ok: false, msg: answer?.stdout || `${action} failed (exit ${answer?.exit_code})`, sudo: Boolean(answer?.used_sudo) };
}
