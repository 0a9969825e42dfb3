import { describe, expect, test } from 'vitest';
import { fixture, probe } from './fixtures/fixture.js';
import { OVERVIEW_SEP, coresText, formatBytes, parseDisks, parseMemory, parseOverview, parseUptime, usagePercent, usageTone } from './overview_parse.js';

describe('parseOverview on this machine', () => {
  const text = probe(OVERVIEW_SEP, [
    'build-host',
    'Debian GNU/Linux 12 (bookworm)',
    'Linux 6.1.0 x86_64',
    ' 15:40:02 up 17 min,  0 user,  load average: 1.73, 1.20, 0.88',
    `MEMFMT:free-b\n${fixture('free-b.txt')}`,
    `DFFMT:pt\n${fixture('df-PTk.txt')}`,
    '8',
    '1.73 1.20 0.88 3/412 9999',
  ]);
  const o = parseOverview(text);
  test('identity, uptime, cores and load', () => {
    expect(o).toMatchObject({ hostname: 'build-host', os: 'Debian GNU/Linux 12 (bookworm)', uptime: '17 min', cpuCount: 8 });
    expect(o.load).toEqual({ l1: 1.73, l5: 1.2, l15: 0.88 });
  });
  test('free -b: used is total minus available', () => {
    expect(o.mem).toEqual({ totalMem: 25274490880, usedMem: 25274490880 - 17005117440, totalSwap: 0, usedSwap: 0 });
  });
  test('df -PTk: tmpfs and devtmpfs are left out', () => {
    expect(o.disks).toEqual([{ device: '/dev/vda', fsType: 'ext4', size: 264212084 * 1024, used: 21242404 * 1024, avail: 79094784 * 1024, mount: '/' }]);
  });
  test('/proc/meminfo reads like free', () => {
    const mem = parseMemory(`MEMFMT:meminfo\n${fixture('meminfo.txt')}`);
    const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(fixture('meminfo.txt'))[1]) * 1024;
    expect(mem.totalMem).toBe(kb('MemTotal'));
    expect(mem.usedMem).toBe(kb('MemTotal') - kb('MemAvailable'));
  });
  test('df -Pk: virtual devices are left out', () => {
    expect(parseDisks(`DFFMT:p\n${fixture('df-Pk.txt')}`).map((d) => [d.device, d.fsType, d.mount])).toEqual([['/dev/vda', '', '/']]);
  });
});

test.each([
  ['Mem: 1000 400 100 0 700', { totalMem: 1000, usedMem: 400, totalSwap: 0, usedSwap: 0 }],
  ['Mem: 1000 400 100 0 0 0', { totalMem: 1000, usedMem: 400, totalSwap: 0, usedSwap: 0 }],
  ['Mem: 1000 400 100 0 0 900\nSwap: 50 5 45', { totalMem: 1000, usedMem: 100, totalSwap: 50, usedSwap: 5 }],
  ['no memory here', null],
])('memory block %j', (block, want) => {
  expect(parseMemory(block)).toEqual(want);
});

test('meminfo without MemAvailable', () => {
  expect(parseMemory('MEMFMT:meminfo\nMemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 25 KB\nSwapTotal: 8 kB\nSwapFree: 2 kB')).toEqual({
    totalMem: 102400, usedMem: 40960, totalSwap: 8192, usedSwap: 6144,
  });
});

test('a mount point with a blank keeps it; overlay never shows', () => {
  const df = 'DFFMT:pt\nFilesystem Type 1024-blocks Used Available Capacity Mounted on\n/dev/sdb1 ext4 10 5 5 50% /mnt/my disk\noverlay overlay 10 1 9 10% /var/lib/docker/x';
  expect(parseDisks(df).map((d) => d.mount)).toEqual(['/mnt/my disk']);
});

test.each([
  [' 10:01:02 up 3 days,  4:05,  2 users,  load average: 0.00, 0.01, 0.05', '3 days,  4:05'],
  [' 10:01:02 up 5 min,  load average: 0.00, 0.01, 0.05', '5 min'],
  ['up forever', 'up forever'],
  ['', '—'],
])('uptime %j', (line, want) => expect(parseUptime(line)).toBe(want));

test.each([
  [1536, '1.50 KB'], [512, '512 B'], [0, '0 B'], [-3, '0 B'], [NaN, '0 B'], [150 * 1024 * 1024, '150 MB'], [12.5 * 1024 ** 3, '12.5 GB'],
])('formatBytes(%s)', (v, want) => expect(formatBytes(v)).toBe(want));

test('usage, tones and cores', () => {
  expect([usagePercent(5, 0), usagePercent(200, 100), usagePercent(45, 100)]).toEqual([0, 100, 45]);
  expect([usageTone(90), usageTone(70), usageTone(69.9)]).toEqual(['red', 'amber', 'green']);
  expect([coresText(1), coresText(4), coresText(0)]).toEqual(['1 core', '4 cores', '—']);
  expect(parseOverview(probe(OVERVIEW_SEP, ['h', '', '', '', '', '', 'x', '0.1 0.2'])).load).toBeNull();
  expect(parseOverview('').cpuCount).toBe(0);
});
