import { expect, test } from 'vitest';
import { chainKey, chainMatches, chainTitle, parseFirewall, policyTone, startsExpanded } from './firewall_parse.js';

// The probe's firewall block for each manager, in the probe's own layout.
const FIREWALLD = `FW:firewalld
DEFAULT|public
ZONE|trusted|docker0
SVC|trusted|
PORT|trusted|
ZONE|dmz|eth1
SVC|dmz|ssh
PORT|dmz|8443/tcp
`;

const UFW = `FW:ufw-sudo
UFW|active
Status: active
Logging: on (low)
Default: deny (incoming), allow (outgoing), disabled (routed)
New profiles: skip

To                         Action      From
--                         ------      ----
22/tcp                     ALLOW IN    Anywhere
`;

const IPTABLES = `FW:iptables-sudo
filter|INPUT|DROP|12
filter|FORWARD|DROP|1
filter|OUTPUT|ACCEPT|0
filter|DOCKER-USER|-|1
nat|POSTROUTING|ACCEPT|2
filter||ACCEPT|1
filter|BROKEN|ACCEPT|x
`;

const NFT = `FW:nft
inet|filter|input|filter|4
inet|filter|forward|filter|0
ip|nat|postrouting|nat|1
inet|filter|helper||2
`;

test('firewalld: the default zone first, even when no zone line names it', () => {
  const fw = parseFirewall(FIREWALLD);
  expect(fw).toMatchObject({ engine: 'firewalld', available: true, usedSudo: false });
  expect(fw.zones).toEqual([
    { name: 'public', isDefault: true, interfaces: [], services: [], ports: [] },
    { name: 'dmz', isDefault: false, interfaces: ['eth1'], services: ['ssh'], ports: ['8443/tcp'] },
    { name: 'trusted', isDefault: false, interfaces: ['docker0'], services: [], ports: [] },
  ]);
});

test('ufw: the status text after its first line', () => {
  const fw = parseFirewall(UFW);
  expect(fw).toMatchObject({ engine: 'ufw', usedSudo: true, available: true });
  expect(fw.ufwText.split('\n')[0]).toBe('Status: active');
  expect(fw.ufwText.endsWith('Anywhere')).toBe(true);
  expect(parseFirewall('FW:ufw\nUFW|active').ufwText).toBe('');
});

test('iptables: chains in order, nameless and uncounted lines skipped', () => {
  const fw = parseFirewall(IPTABLES);
  expect(fw.chains.map((c) => [c.table, c.name, c.policy, c.count])).toEqual([
    ['filter', 'INPUT', 'DROP', 12], ['filter', 'FORWARD', 'DROP', 1], ['filter', 'OUTPUT', 'ACCEPT', 0],
    ['filter', 'DOCKER-USER', '-', 1], ['nat', 'POSTROUTING', 'ACCEPT', 2],
  ]);
  expect(chainTitle(fw)).toBe('Firewall · iptables · 5 chains · 16 rules');
  expect(fw.chains.map(startsExpanded)).toEqual([true, true, false, false, false]);
  expect(chainKey('iptables', fw.chains[0])).toBe('ipt:filter:INPUT');
});

test('nft: family and table, the type kept as the policy', () => {
  const fw = parseFirewall(NFT);
  expect(fw.chains.map((c) => [c.family, c.table, c.name, c.policy, c.count])).toEqual([
    ['inet', 'filter', 'input', 'filter', 4], ['inet', 'filter', 'forward', 'filter', 0], ['ip', 'nat', 'postrouting', 'nat', 1], ['inet', 'filter', 'helper', '', 2],
  ]);
  expect(chainTitle(fw)).toBe('Firewall · nftables · 4 chains · 7 rules');
  expect(chainKey('nft', fw.chains[2])).toBe('nft:ip:nat:postrouting');
  expect(chainMatches(fw.chains[2], 'IP')).toBe(true);
  expect(chainMatches(fw.chains[3], 'nat')).toBe(false);
});

test.each([
  ['FW:iptables-denied', { engine: 'iptables', denied: true, available: false }],
  ['FW:nft-denied', { engine: 'nft', denied: true, available: false }],
  ['FW:none', { engine: 'none', available: false }],
  ['', { engine: 'none', available: false }],
  ['garbage', { engine: 'none', available: false }],
])('%j', (block, want) => expect(parseFirewall(block)).toMatchObject(want));

test('policy tones', () => {
  expect(['DROP', 'REJECT', 'ACCEPT', 'filter'].map(policyTone)).toEqual(['red', 'red', 'green', 'neutral']);
});
