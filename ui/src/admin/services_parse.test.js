import { expect, test } from 'vitest';
import { firstStateFilter, parseServices, serviceCounts, serviceQuestion, serviceResult, viewServices } from './services_parse.js';

// systemctl list-units --type=service --no-legend --plain --no-pager, as it
// prints a failed unit with its marker.
const UNITS = `ENGINE:systemd
cron.service                 loaded active     running Regular background program processing daemon
● nginx.service              loaded failed     failed  A high performance web server
ssh.service                  loaded active     running OpenBSD Secure Shell server
apt-daily.service            loaded activating start   Daily apt download activities
dead.service                 loaded inactive   dead
odd.service                  loaded reloading  reload  Something
`;

test('units, with the failed marker dropped', () => {
  const s = parseServices(UNITS);
  expect(s.available).toBe(true);
  expect(s.rows[1]).toEqual({ unit: 'nginx.service', load: 'loaded', active: 'failed', sub: 'failed', desc: 'A high performance web server' });
  expect(s.rows[4].desc).toBe('');
  expect(serviceCounts(s.rows)).toEqual({ active: 2, inactive: 1, failed: 1, other: 2 });
  expect(firstStateFilter(s.rows)).toBe('failed');
  expect(firstStateFilter(s.rows.filter((r) => r.active !== 'failed'))).toBe('all');
});

test('order under "all" and under a state', () => {
  const { rows } = parseServices(UNITS);
  expect(viewServices(rows, 'all', '').map((r) => r.unit)).toEqual([
    'nginx.service', 'cron.service', 'ssh.service', 'apt-daily.service', 'dead.service', 'odd.service',
  ]);
  expect(viewServices(rows, 'active', 'SHELL').map((r) => r.unit)).toEqual(['ssh.service']);
  expect(viewServices(rows, 'active', 'daemon').map((r) => r.unit)).toEqual(['cron.service']);
});

test.each([['ENGINE:none\n'], ['ENGINE:openrc\nfoo'], ['']])('not available: %j', (text) => {
  expect(parseServices(text)).toEqual({ available: false, rows: [] });
});

test('no units', () => {
  expect(parseServices('ENGINE:systemd')).toEqual({ available: true, rows: [] });
  expect(parseServices('ENGINE:systemd  \n\n')).toEqual({ available: true, rows: [] });
});

test('questions and results', () => {
  expect(serviceQuestion('restart', 'ssh.service')).toEqual({ title: 'Restart ssh.service?', message: 'This will disconnect anyone currently connected.', destructive: true, okLabel: 'Restart' });
  expect(serviceQuestion('stop', 'x').okLabel).toBe('Stop');
  expect(serviceResult('restart', { success: true, used_sudo: true })).toEqual({ ok: true, msg: 'restart succeeded (via sudo)', sudo: true });
  expect(serviceResult('stop', { success: false, stdout: 'Failed to stop x: Access denied', exit_code: 1 }).msg).toBe('Failed to stop x: Access denied');
  expect(serviceResult('start', { success: false, stdout: '', exit_code: 5 }).msg).toBe('start failed (exit 5)');
});
