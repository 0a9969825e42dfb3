import { expect, test } from 'vitest';
import {
  actionResult, appendLog, containerQuestion, envEntries, groupCompose, isUp, mountEntries, networkEntries, parseComposeRows,
  parsePipeRows, portEntries, pruneResult, readInspect, readList, readStats, viewContainers,
} from './docker_rows.js';

// docker ps -a --format '{{.ID}}|{{.Image}}|{{.Names}}|{{.Status}}|{{.State}}|{{.Ports}}' and friends.
const PS = `3f2c1a9b7d4e|nginx:1.25-alpine|web|Up 3 hours|running|0.0.0.0:8080->80/tcp, :::8080->80/tcp\r
9a8b7c6d5e4f|postgres:16|db|Up 3 hours (Paused)|paused|5432/tcp

c0ffee123456|redis:7|cache|Exited (0) 2 days ago|exited|
short|line|only|five|parts
abc|img|pipe|Up 1 minute|running|a|b`;

test('pipe rows: CR dropped, short lines skipped, the last field keeps its "|"', () => {
  const rows = readList('containers', PS);
  expect(rows.map((r) => [r.names, r.state, r.ports])).toEqual([
    ['web', 'running', '0.0.0.0:8080->80/tcp, :::8080->80/tcp'],
    ['db', 'paused', '5432/tcp'],
    ['cache', 'exited', ''],
    ['pipe', 'running', 'a|b'],
  ]);
  expect(parsePipeRows('a|b', ['X', 'Y', 'Z'])).toEqual([]);
});

test('images with an empty repository and tag read <none>', () => {
  expect(readList('images', '|  |sha256:1|12MB|2 weeks ago\nnginx|1.25|abc|40MB|3 days ago'.replace('|  |', '||'))).toEqual([
    { repo: '<none>', tag: '<none>', id: 'sha256:1', size: '12MB', createdSince: '2 weeks ago' },
    { repo: 'nginx', tag: '1.25', id: 'abc', size: '40MB', createdSince: '3 days ago' },
  ]);
  expect(readList('volumes', 'data|local|/var/lib/docker/volumes/data/_data')).toEqual([{ name: 'data', driver: 'local', mountpoint: '/var/lib/docker/volumes/data/_data' }]);
  expect(readList('networks', 'n1|bridge|bridge|local')).toEqual([{ id: 'n1', name: 'bridge', driver: 'bridge', scope: 'local' }]);
});

test('up, filters and questions', () => {
  const rows = readList('containers', PS);
  expect(rows.map(isUp)).toEqual([true, true, false, true]);
  expect(viewContainers(rows, 'running', '').map((c) => c.names)).toEqual(['web', 'pipe']);
  expect(viewContainers(rows, 'stopped', '').map((c) => c.names)).toEqual(['db', 'cache']);
  expect(viewContainers(rows, 'all', 'POSTGRES').map((c) => c.names)).toEqual(['db']);
  expect(containerQuestion('stop', { names: 'web', id: 'x' })).toEqual({ message: 'STOP web?', destructive: true });
  expect(containerQuestion('restart', { names: '', id: 'c0ffee' }).message).toBe('RESTART c0ffee?');
  expect(actionResult('restart', { success: true, used_sudo: true }).msg).toBe('restart ok (via sudo)');
  expect(actionResult('stop', { success: false, output: '' }).msg).toBe('stop failed');
  expect(pruneResult({ success: true, output: '' })).toEqual({ ok: true, msg: 'Done', sudo: false });
  expect(pruneResult({ success: false, output: 'permission denied' }).msg).toBe('permission denied');
});

test('stats: the named row, else the first', () => {
  const text = 'web|0.05%|12.3MiB / 7.6GiB|0.16%|1.2kB / 0B|0B / 4.1kB|3\ndb|1%|1MiB / 1GiB|0.1%|0B / 0B|0B / 0B|9';
  expect(readStats(text, 'db').pids).toBe('9');
  expect(readStats(text, 'zzz').name).toBe('web');
  expect(readStats('', 'web')).toBeNull();
});

// docker ps -a --no-trunc with the compose labels.
const LABELS = `shop-web-1|shop|/srv/shop/compose.yml,/srv/shop/override.yml|web|Running
shop-db-1|shop|/srv/shop/compose.yml|db|exited
api-1|api||api|running
lonely||||running
bad|x|y
|ghost|/x|s|running`;

test('compose rows and their grouping', () => {
  const entries = parseComposeRows(LABELS);
  expect(entries).toEqual([
    { containerName: 'shop-web-1', project: 'shop', service: 'web', configFile: '/srv/shop/compose.yml', state: 'running' },
    { containerName: 'shop-db-1', project: 'shop', service: 'db', configFile: '/srv/shop/compose.yml', state: 'exited' },
    { containerName: 'api-1', project: 'api', service: 'api', configFile: '', state: 'running' },
  ]);
  const groups = groupCompose(entries, '');
  expect(groups.map((g) => [g.project, g.items.length, g.files])).toEqual([['api', 1, []], ['shop', 2, ['/srv/shop/compose.yml']]]);
  expect(groupCompose(entries, 'DB').map((g) => [g.project, g.items.length])).toEqual([['shop', 1]]);
});

// docker container inspect, cut to the parts the dialog reads.
const INSPECT = JSON.stringify([{
  Config: { Env: ['PATH=/usr/bin:/bin', '=odd', 'EMPTY=', 'FLAG'], ExposedPorts: { '80/tcp': {}, '443/tcp': {} } },
  HostConfig: { PortBindings: { '80/tcp': [{ HostIp: '', HostPort: '8080' }, { HostIp: '::', HostPort: '8080' }] } },
  Mounts: [{ Type: 'bind', Source: '/srv/html', Destination: '/usr/share/nginx/html', Mode: '', RW: false }, { Type: 'volume', Name: 'data', Destination: '/data', Mode: 'z', RW: true }],
  NetworkSettings: { Networks: { bridge: { IPAddress: '172.17.0.2', Gateway: '172.17.0.1' }, none: { IPAddress: '', Gateway: '' } } },
}]);

test('inspect: environment, ports, mounts and networks', () => {
  const i = readInspect(INSPECT);
  expect(envEntries(i.Config.Env)).toEqual([
    { name: 'PATH', value: '/usr/bin:/bin' }, { name: '=odd', value: '' }, { name: 'EMPTY', value: '' }, { name: 'FLAG', value: '' },
  ]);
  expect(portEntries(i)).toEqual(['80/tcp → 0.0.0.0:8080, :::8080', '443/tcp (exposed only)']);
  expect(mountEntries(i)).toEqual([
    { head: 'bind: /srv/html', dest: '→ /usr/share/nginx/html ro' },
    { head: 'volume: data', dest: '→ /data z' },
  ]);
  expect(networkEntries(i)).toEqual([{ name: 'bridge', detail: '172.17.0.2 · gateway 172.17.0.1' }, { name: 'none', detail: '— · gateway —' }]);
  expect(() => readInspect('Got permission denied while trying to connect')).toThrow();
});

test('the log keeps its last 800,000 characters past 1,000,000', () => {
  const big = 'a'.repeat(1_000_000);
  expect(appendLog(big, '').length).toBe(1_000_000);
  const next = appendLog(big, 'bc');
  expect(next.length).toBe(800_000);
  expect(next.endsWith('abc')).toBe(true);
});
