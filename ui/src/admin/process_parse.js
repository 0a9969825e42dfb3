// Reading of the Processes probe (ps in its full, BSD or busybox layout) and
// the list's filter, order and sizes.
export const PROCESS_LIMIT = 250;

export const REFRESH_INTERVALS = [
  { label: 'Manual', ms: 0 },
  { label: '1s', ms: 1000 },
  { label: '2s', ms: 2000 },
  { label: '5s', ms: 5000 },
];

function decimal(text) {
  const n = Number.parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}

function whole(text) {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

export function parseProcesses(text) {
  const lines = String(text ?? '').trim().split('\n');
  const tag = lines[0]?.trim();
  if (tag !== 'PSFMT:full' && tag !== 'PSFMT:aux') return { available: false, rows: [] };
  const full = tag === 'PSFMT:full';
  const rows = [];
  for (const raw of lines.slice(1)) {
    const line = raw.trim();
    if (!line || /^(PID|USER)\b/i.test(line)) continue;
    const f = line.split(/\s+/);
    if (full) {
      if (f.length < 6 || !/^\d+$/.test(f[0])) continue;
      rows.push({ pid: f[0], user: f[1], cpu: decimal(f[2]), mem: decimal(f[3]), rssKb: whole(f[4]), command: f.slice(5).join(' ') });
    } else {
      if (f.length < 11 || !/^\d+$/.test(f[1])) continue;
      rows.push({ pid: f[1], user: f[0], cpu: decimal(f[2]), mem: decimal(f[3]), rssKb: whole(f[5]), command: f.slice(10).join(' ') });
    }
  }
  return { available: true, rows };
}

// Filtered and sorted rows, the shown ones cut at the limit.
export function viewProcesses(rows, filter, sortKey) {
  const f = filter.trim().toLowerCase();
  const passing = f
    ? rows.filter((r) => r.command.toLowerCase().includes(f) || r.user.toLowerCase().includes(f) || r.pid.includes(f))
    : rows;
  const key = sortKey === 'mem' ? 'mem' : 'cpu';
  const sorted = [...passing].sort((a, b) => b[key] - a[key]);
  return { shown: sorted.slice(0, PROCESS_LIMIT), total: passing.length };
}

export function formatRss(kb) {
  if (!kb) return '—';
  if (kb < 1024) return `${kb}K`;
  const mib = kb / 1024;
  if (mib < 1024) return mib < 10 ? `${mib.toFixed(1)}M` : `${Math.round(mib)}M`;
  return `${(mib / 1024).toFixed(1)}G`;
}

export function killQuestion(row) {
  return {
    title: `Kill PID ${row.pid}?`,
    message: `Send SIGTERM to "${row.command}" (${row.user}).`,
    destructive: true,
    okLabel: 'Kill',
  };
}

// The text of a kill that the host answered without success.
export function killRefusal(pid, answer) {
  return `PID ${pid}: ${answer?.stdout ? answer.stdout : `kill exited ${answer?.exit_code}`}`;
}

export function failureText(e, fallback) {
  if (typeof e === 'string') return e || fallback;
  return e?.message || fallback;
}
