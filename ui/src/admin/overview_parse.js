// Reading of the System probe: host identity, uptime, memory, disks, CPU
// count and load from the blocks the probe prints between its separators.
export const OVERVIEW_SEP = '__TSL_INFO_OV_SEP__';

const VIRTUAL_TYPES = new Set(['tmpfs', 'devtmpfs', 'squashfs', 'overlay', 'proc', 'sysfs', 'cgroup', 'cgroup2', 'ramfs', 'autofs']);
const VIRTUAL_DEVICES = new Set([
  'tmpfs', 'devtmpfs', 'overlay', 'shm', 'udev', 'none', 'cgroup', 'cgroup2', 'proc', 'sysfs', 'ramfs', 'mqueue',
  'hugetlbfs', 'squashfs', 'autofs',
]);

export function wholeNumber(text) {
  const n = Number.parseInt(String(text ?? ''), 10);
  return Number.isFinite(n) ? n : 0;
}

function words(line) {
  return line.trim().split(/\s+/).filter(Boolean);
}

// Splits a block at its first line: the tag and what follows it.
export function splitTag(block) {
  const i = block.indexOf('\n');
  return i < 0 ? [block.trim(), ''] : [block.slice(0, i).trim(), block.slice(i + 1)];
}

export function parseUptime(line) {
  const text = (line ?? '').trim();
  if (!text) return '—';
  const byUsers = /up\s+(.*?),\s+\d+\s+user/.exec(text);
  if (byUsers) return byUsers[1].trim();
  const byLoad = /up\s+(.*?),\s+load/.exec(text);
  if (byLoad) return byLoad[1].trim();
  return text;
}

function readFree(text) {
  let mem = null;
  let swap = { totalSwap: 0, usedSwap: 0 };
  for (const raw of text.split('\n')) {
    const w = words(raw);
    if (w[0] === 'Mem:' && w.length >= 3) {
      const total = wholeNumber(w[1]);
      let used = wholeNumber(w[2]);
      if (w.length >= 7 && wholeNumber(w[6]) > 0) used = total - wholeNumber(w[6]);
      mem = { totalMem: total, usedMem: used };
    } else if (w[0] === 'Swap:' && w.length >= 3) {
      swap = { totalSwap: wholeNumber(w[1]), usedSwap: wholeNumber(w[2]) };
    }
  }
  return mem ? { ...mem, ...swap } : null;
}

function readMeminfo(text) {
  const v = {};
  for (const raw of text.split('\n')) {
    const m = /^([^:]+):\s+(\d+)\s*kB/i.exec(raw.trim());
    if (m) v[m[1]] = Number(m[2]) * 1024;
  }
  if (v.MemTotal === undefined) return null;
  const available = v.MemAvailable ?? v.MemTotal - (v.MemFree ?? 0) - (v.Buffers ?? 0) - (v.Cached ?? 0);
  const totalSwap = v.SwapTotal ?? 0;
  return {
    totalMem: v.MemTotal,
    usedMem: Math.max(0, v.MemTotal - available),
    totalSwap,
    usedSwap: Math.max(0, totalSwap - (v.SwapFree ?? 0)),
  };
}

export function parseMemory(block) {
  const [tag, rest] = splitTag(block);
  if (tag === 'MEMFMT:meminfo') return readMeminfo(rest);
  if (tag === 'MEMFMT:free-b') return readFree(rest);
  return readFree(block);
}

function dfLines(text) {
  const lines = text.split('\n').filter((l) => l.trim() !== '');
  return lines.length < 2 ? [] : lines.slice(1).map(words);
}

export function parseDisks(block) {
  const [tag, rest] = splitTag(block);
  const typed = tag !== 'DFFMT:p';
  const body = tag === 'DFFMT:pt' || tag === 'DFFMT:p' ? rest : block;
  const disks = [];
  for (const f of dfLines(body)) {
    if (typed) {
      if (f.length < 7 || VIRTUAL_TYPES.has(f[1])) continue;
      disks.push({
        device: f[0], fsType: f[1], size: wholeNumber(f[2]) * 1024, used: wholeNumber(f[3]) * 1024,
        avail: wholeNumber(f[4]) * 1024, mount: f.slice(6).join(' '),
      });
    } else {
      if (f.length < 6 || VIRTUAL_DEVICES.has(f[0].toLowerCase())) continue;
      disks.push({
        device: f[0], fsType: '', size: wholeNumber(f[1]) * 1024, used: wholeNumber(f[2]) * 1024,
        avail: wholeNumber(f[3]) * 1024, mount: f.slice(5).join(' '),
      });
    }
  }
  return disks;
}

function parseLoad(line) {
  const f = words(line ?? '');
  if (f.length < 3) return null;
  const [l1, l5, l15] = f.slice(0, 3).map((x) => {
    const n = Number.parseFloat(x);
    return Number.isFinite(n) ? n : 0;
  });
  return { l1, l5, l15 };
}

export function parseOverview(text) {
  const pieces = String(text ?? '').split(OVERVIEW_SEP).map((p) => p.trim());
  const at = (i) => pieces[i] ?? '';
  return {
    hostname: at(1),
    os: at(2),
    uname: at(3),
    uptime: parseUptime(at(4)),
    mem: parseMemory(at(5)),
    disks: parseDisks(at(6)),
    cpuCount: wholeNumber(at(7)),
    load: parseLoad(at(8)),
  };
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

export function formatBytes(value) {
  if (!Number.isFinite(value) || value <= 0) return '0 B';
  let v = value;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u += 1;
  }
  const digits = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return `${v.toFixed(digits)} ${UNITS[u]}`;
}

export function usagePercent(used, total) {
  if (!total) return 0;
  return Math.min(100, Math.max(0, (used / total) * 100));
}

export function usageTone(percent) {
  if (percent >= 90) return 'red';
  if (percent >= 70) return 'amber';
  return 'green';
}

export function coresText(n) {
  if (!n) return '—';
  return n === 1 ? '1 core' : `${n} cores`;
}
