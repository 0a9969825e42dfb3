import { expect, test } from 'vitest';
import { fixture } from './fixtures/fixture.js';
import { formatRss, killQuestion, killRefusal, parseProcesses, viewProcesses } from './process_parse.js';

test.each([
  ['ps -eo', 'PSFMT:full', 'ps-eo.txt'],
  ['ps aux', 'PSFMT:aux', 'ps-aux.txt'],
])('%s on this machine: every process line is read', (_, tag, file) => {
  const text = fixture(file);
  const lines = text.trim().split('\n').slice(1);
  const p = parseProcesses(`${tag}\n${text}`);
  expect(p.available).toBe(true);
  expect(p.rows).toHaveLength(lines.length);
  const kthreadd = p.rows.find((r) => r.pid === '2');
  expect(kthreadd.user).toBe('root');
  expect(kthreadd.command).toMatch(/kthreadd/);
});

test('ps aux: user first, pid second, the command line whole', () => {
  const p = parseProcesses('PSFMT:aux\nUSER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\nwww-data 4242 12.5 1.5 100 20480 ? S 10:00 0:01 nginx: worker process');
  expect(p.rows).toEqual([{ pid: '4242', user: 'www-data', cpu: 12.5, mem: 1.5, rssKb: 20480, command: 'nginx: worker process' }]);
});

test('ps -eo with a command holding blanks and unreadable numbers', () => {
  const p = parseProcesses('PSFMT:full\n  PID USER %CPU %MEM RSS COMMAND\n  77 alice x y z my tool\nabc bob 1 1 1 skipped\n 3 short');
  expect(p.rows).toEqual([{ pid: '77', user: 'alice', cpu: 0, mem: 0, rssKb: 0, command: 'my tool' }]);
});

test.each([['PSFMT:none\nPID TTY TIME CMD'], [''], [fixture('busybox-ps.txt')]])('no list: %#', (text) => {
  expect(parseProcesses(text)).toEqual({ available: false, rows: [] });
});

test('300 rows show 250, by cpu or mem', () => {
  const rows = Array.from({ length: 300 }, (_, i) => ({ pid: String(i + 1), user: 'u', cpu: i % 7, mem: 300 - i, rssKb: 1, command: `c${i}` }));
  const byCpu = viewProcesses(rows, '', 'cpu');
  expect([byCpu.shown.length, byCpu.total, byCpu.shown[0].cpu]).toEqual([250, 300, 6]);
  expect(viewProcesses(rows, '', 'mem').shown[0].pid).toBe('1');
  expect(viewProcesses(rows, 'C29', 'cpu').total).toBe(11);
});

test.each([[0, '—'], [512, '512K'], [2048, '2.0M'], [20480, '20M'], [3145728, '3.0G']])('rss %s', (kb, want) => {
  expect(formatRss(kb)).toBe(want);
});

test('kill texts', () => {
  expect(killQuestion({ pid: '42', command: 'sleep 1000', user: 'tsltest' })).toEqual({
    title: 'Kill PID 42?', message: 'Send SIGTERM to "sleep 1000" (tsltest).', destructive: true, okLabel: 'Kill',
  });
  expect(killRefusal('9', { stdout: 'kill: (9) - Operation not permitted', exit_code: 1 })).toBe('PID 9: kill: (9) - Operation not permitted');
  expect(killRefusal('9', { stdout: '', exit_code: 2 })).toBe('PID 9: kill exited 2');
});
