import { expect, test } from 'vitest';
import { fixture } from './fixtures/fixture.js';
import { filterPorts, isWildcard, parsePorts, portCounts } from './ports_parse.js';

// ss and netstat as root prints them on a host whose sockets it may read.
const SS_ROOT = `Netid State  Recv-Q Send-Q Local Address:Port  Peer Address:PortProcess
udp   UNCONN 0      0            *:123              *:*    users:(("chronyd",pid=611,fd=5))
tcp   LISTEN 0      128    0.0.0.0:22         0.0.0.0:*    users:(("sshd",pid=700,fd=3))
tcp   LISTEN 0      128       [::]:22            [::]:*    users:(("sshd",pid=700,fd=4))
tcp   LISTEN 0      511  127.0.0.1:6379       0.0.0.0:*    users:(("redis-server",pid=812,fd=6),("redis-server",pid=812,fd=7))
`;
const NETSTAT_ROOT = `Active Internet connections (only servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name
tcp        0      0 0.0.0.0:22              0.0.0.0:*               LISTEN      700/sshd: /usr/sbin
tcp6       0      0 :::22                   :::*                    LISTEN      700/sshd
udp        0      0 0.0.0.0:68              0.0.0.0:*                           540/dhclient
udp6       0      0 :::546                  :::*                                -
`;

test('ss on this machine: the listener without its process is hidden', () => {
  const p = parsePorts(`ENGINE:ss\n${fixture('ss-tuln-p.txt')}`);
  expect(p).toMatchObject({ engine: 'ss', available: true, partiallyHidden: true });
  expect(p.rows[0]).toEqual({ proto: 'tcp', state: 'LISTEN', localAddr: '0.0.0.0', localPort: '2024', process: '', pid: '', hidden: true });
});

test('netstat on this machine', () => {
  const p = parsePorts(`ENGINE:netstat\n${fixture('netstat-tulnp.txt')}`);
  expect(p.rows.map((r) => [r.proto, r.localPort, r.hidden])).toEqual([['tcp', '2024', true]]);
});

test('ss with process information', () => {
  const p = parsePorts(`ENGINE:ss\n${SS_ROOT}`);
  expect(p.partiallyHidden).toBe(false);
  expect(p.rows.map((r) => [r.proto, r.state, r.localAddr, r.localPort, r.process, r.pid])).toEqual([
    ['udp', 'UNCONN', '*', '123', 'chronyd', '611'],
    ['tcp', 'LISTEN', '0.0.0.0', '22', 'sshd', '700'],
    ['tcp', 'LISTEN', '[::]', '22', 'sshd', '700'],
    ['tcp', 'LISTEN', '127.0.0.1', '6379', 'redis-server', '812'],
  ]);
});

test('netstat: udp has no state column; "-" hides the process', () => {
  const p = parsePorts(`ENGINE:netstat\n${NETSTAT_ROOT}`);
  expect(p.rows.map((r) => [r.proto, r.state, r.localAddr, r.localPort, r.process, r.pid])).toEqual([
    ['tcp', 'LISTEN', '0.0.0.0', '22', 'sshd:', '700'],
    ['tcp', 'LISTEN', '::', '22', 'sshd', '700'],
    ['udp', 'UNCONN', '0.0.0.0', '68', 'dhclient', '540'],
    ['udp', 'UNCONN', '::', '546', '', ''],
  ]);
  expect(p.partiallyHidden).toBe(true);
});

test.each([['ENGINE:none', 'none'], ['something else', 'unknown'], ['', 'unknown']])('%j', (text, engine) => {
  expect(parsePorts(text)).toEqual({ engine, rows: [], partiallyHidden: false, available: false });
});

test('filters and counts', () => {
  const { rows } = parsePorts(`ENGINE:ss\n${SS_ROOT}`);
  expect(portCounts(filterPorts(rows, 'tcp', ''))).toEqual({ tcp: 3, udp: 0 });
  expect(filterPorts(rows, 'all', 'REDIS').map((r) => r.pid)).toEqual(['812']);
  expect(filterPorts(rows, 'all', '611').map((r) => r.process)).toEqual(['chronyd']);
  expect(filterPorts(rows, 'udp', '22')).toEqual([]);
  expect(['0.0.0.0', '*', '::', '[::]', '127.0.0.1'].map(isWildcard)).toEqual([true, true, true, false, false]);
});
