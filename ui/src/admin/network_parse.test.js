import { expect, test } from 'vitest';
import { fixture, probe } from './fixtures/fixture.js';
import { NETWORK_SEP, NETWORK_SUB, isAddress, maskPrefix, nicMatches, parseAddresses, parseDns, parseNetwork, parseRoutes } from './network_parse.js';

// This machine's interfaces as each tool prints them; every layout must give
// the same records.
const ETH0 = { name: 'eth0', state: 'UP', mac: '02:fc:00:00:00:01', mtu: 1400 };
const ETH0_ADDRS = [
  { family: 'inet', local: '192.0.2.2', prefixlen: 24 },
  { family: 'inet6', local: 'fd00::2', prefixlen: 64 },
  { family: 'inet6', local: 'fe80::fc:ff:fe00:1', prefixlen: 64 },
];

test.each([
  ['ip -j addr', `ADDRFMT:ip-json\n${fixture('ip-j-addr.json')}`],
  ['ip -o link / ip -o addr', `ADDRFMT:ip-oneline\n${fixture('ip-o-link.txt')}${NETWORK_SUB}\n${fixture('ip-o-addr.txt')}`],
  ['ifconfig -a', `ADDRFMT:ifconfig\n${fixture('ifconfig.txt')}`],
  ['busybox ifconfig -a', `ADDRFMT:ifconfig\n${fixture('busybox-ifconfig.txt')}`],
  ['untagged ip -j addr', fixture('ip-j-addr.json')],
])('%s: eth0 first, loopback after the active ones', (_, block) => {
  const nics = parseAddresses(block);
  const eth0 = nics.find((n) => n.name === 'eth0');
  expect({ ...eth0, mac: eth0.mac.toLowerCase(), addrs: undefined }).toEqual({ ...ETH0, addrs: undefined });
  expect(eth0.addrs).toEqual(ETH0_ADDRS);
  const names = nics.map((n) => n.name);
  expect(names[0]).toBe('eth0');
  expect(names.indexOf('lo')).toBe(1);
  expect(nics.find((n) => n.name === 'lo').addrs[0]).toEqual({ family: 'inet', local: '127.0.0.1', prefixlen: 8 });
});

test('one-line layout: a parent suffix is dropped; an address without a link creates the interface DOWN', () => {
  const block = `ADDRFMT:ip-oneline\n5: veth1@if4: <BROADCAST,UP> mtu 1500 qdisc noqueue state UP mode DEFAULT group default qlen 1000\\    link/ether aa:bb:cc:dd:ee:ff brd ff:ff:ff:ff:ff:ff\n${NETWORK_SUB}\n7: wg0    inet 10.9.0.1/24 scope global wg0\n9: br0    link 1 2 3`;
  expect(parseAddresses(block)).toEqual([
    { name: 'veth1', state: 'UP', mac: 'aa:bb:cc:dd:ee:ff', mtu: 1500, addrs: [] },
    { name: 'wg0', state: 'DOWN', mac: '', mtu: 0, addrs: [{ family: 'inet', local: '10.9.0.1', prefixlen: 24 }] },
  ]);
});

test.each([
  ['ip -j route', `ROUTEFMT:ip-json\n${fixture('ip-j-route.json')}`],
  ['ip -o route', `ROUTEFMT:ip-oneline\n${fixture('ip-o-route.txt')}`],
  ['route -n', `ROUTEFMT:route\n${fixture('route-n.txt')}`],
  ['netstat -rn', `ROUTEFMT:netstat\n${fixture('netstat-rn.txt')}`],
])('%s', (_, block) => {
  expect(parseRoutes(block)).toEqual([
    { dst: 'default', via: '192.0.2.1', dev: 'eth0' },
    { dst: '192.0.2.0/24', via: '', dev: 'eth0' },
  ]);
});

test('route -n: 10.0.0.0/8', () => {
  expect(parseRoutes('ROUTEFMT:route\n10.0.0.0 0.0.0.0 255.0.0.0 U 0 0 0 eth1')).toEqual([{ dst: '10.0.0.0/8', via: '', dev: 'eth1' }]);
  expect(parseRoutes('ROUTEFMT:none')).toEqual([]);
  expect(parseRoutes('ROUTEFMT:ip-json\nnot json')).toEqual([]);
});

test.each([
  [`DNSFMT:list\n${fixture('resolv.conf.txt')}`, { servers: ['10.255.255.53'], stub: false }],
  ['DNSFMT:list\nnameserver 127.0.0.53', { servers: ['127.0.0.53'], stub: true }],
  ['DNSFMT:list\nGlobal: 1.1.1.1 9.9.9.9\nLink 2 (eth0): 1.1.1.1, fe80::1%eth0\nnameserver 127.0.0.53\noptions edns0 trust-ad', { servers: ['1.1.1.1', '9.9.9.9', 'fe80::1'], stub: true }],
  ['nameserver 1.1.1.1', { servers: [], stub: false }],
  ['', { servers: [], stub: false }],
])('dns %#', (block, want) => expect(parseDns(block)).toEqual(want));

test.each([
  ['192.168.1.1', true], ['::1', true], ['2001:db8::53', true], ['fe80:1:2:3:4:5:6:7', true], ['a:::b', false], ['edns0', false], ['1.2.3', false], ['abc:', false],
])('address %s', (t, want) => expect(isAddress(t)).toBe(want));

test('mask prefixes and the interface filter', () => {
  expect([maskPrefix('255.255.255.0'), maskPrefix('255.255.240.0'), maskPrefix('bogus'), maskPrefix('255.x.0.0')]).toEqual([24, 20, 0, 0]);
  const nic = { name: 'eth0', mac: '02:FC:00:00:00:01', addrs: [{ local: '192.0.2.2' }] };
  expect([nicMatches(nic, ' '), nicMatches(nic, 'ETH'), nicMatches(nic, '02:fc'), nicMatches(nic, '0.2.2'), nicMatches(nic, 'wlan')]).toEqual([true, true, true, true, false]);
});

test('the whole probe, firewall included', () => {
  const text = probe(NETWORK_SEP, [
    `ADDRFMT:ip-json\n${fixture('ip-j-addr.json')}`,
    `ROUTEFMT:ip-json\n${fixture('ip-j-route.json')}`,
    'FW:iptables-sudo\nfilter|INPUT|DROP|3',
    `DNSFMT:list\n${fixture('resolv.conf.txt')}`,
  ]);
  const n = parseNetwork(text);
  expect(n.nics[0].name).toBe('eth0');
  expect(n.routes).toHaveLength(2);
  expect(n.firewall).toMatchObject({ engine: 'iptables', usedSudo: true, chains: [{ name: 'INPUT', count: 3 }] });
  expect(n.dns.servers).toEqual(['10.255.255.53']);
});
