import { describe, expect, test } from 'vitest';
import {
  diffSummary,
  formatSize,
  headline,
  inviteAddress,
  invitedText,
  memberLabel,
  nextStuck,
  nodesLine,
  replacedText,
  roleChange,
  shownMembers,
  stampAge,
  stripAreaTag,
} from './profile_panel.js';
import { shownRole } from '../shell/share_roles.js';

test.each([
  ['[SHARE] NO_ACCOUNT: that email hasn\'t set up sharing yet', "NO_ACCOUNT: that email hasn't set up sharing yet"],
  ['[CLOUD]   NETWORK: down', 'NETWORK: down'],
  ['[Cloud] x', '[Cloud] x'],
  ['plain text', 'plain text'],
  ['[SHARE] a [SHARE] b', 'a [SHARE] b'],
])('area tag of %j is stripped: %j', (text, shown) => {
  expect(stripAreaTag(text)).toBe(shown);
});

test.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1536, '2 KB'],
  [1024 * 1024 - 1, '1024 KB'],
  [1024 * 1024, '1.0 MB'],
  [5.25 * 1024 * 1024, '5.3 MB'],
])('%j bytes show as %j', (bytes, text) => {
  expect(formatSize(bytes)).toBe(text);
});

describe('stamp ages', () => {
  const now = 1_800_000_000_000;
  const stamp = (ms) => `${String(ms).padStart(15, '0')}:00000:node`;
  test.each([
    [stamp(now - 5_000), 'just now'],
    [stamp(now - 59_999), 'just now'],
    [stamp(now - 60_000), '1m ago'],
    [stamp(now - 3_599_000), '59m ago'],
    [stamp(now - 3_600_000), '1h ago'],
    [stamp(now - 86_400_000 * 3 - 5), '3d ago'],
    ['000000000000000:00000:0', ''],
    ['garbage', ''],
    [null, ''],
  ])('%j is %j', (s, text) => {
    expect(stampAge(s, now)).toBe(text);
  });
});

test.each([
  [undefined, null],
  [{ needs_push: 0, needs_pull: 0, out_of_sync_nodes: [] }, 'Everything is in sync with the cloud.'],
  [{ needs_push: 3, needs_pull: 0 }, '3 to send — run Sync now.'],
  [{ needs_push: 0, needs_pull: 2 }, '2 to receive — run Sync now.'],
  [{ needs_push: 1, needs_pull: 4 }, '1 to send · 4 to receive — run Sync now.'],
])('diff %j reads %j', (diff, text) => {
  expect(diffSummary(diff)).toBe(text);
});

test.each([
  [[], null],
  [['a', 'b'], 'Nodes: a, b'],
  [['n1', 'n2', 'n3', 'n4', 'n5', 'n6', 'n7', 'n8'], 'Nodes: n1, n2, n3, n4, n5, n6, n7, n8'],
  [['n1', 'n2', 'n3', 'n4', 'n5', 'n6', 'n7', 'n8', 'n9', 'n10'], 'Nodes: n1, n2, n3, n4, n5, n6, n7, n8 +2 more'],
])('out-of-sync names %j', (names, text) => {
  expect(nodesLine(names)).toBe(text);
});

test('the stuck note shows after two loads with the same positive count and hides at 0', () => {
  let s = { stuck: false, previousPull: undefined };
  s = nextStuck(s, { needs_pull: 3 });
  expect(s.stuck).toBe(false);
  s = nextStuck(s, { needs_pull: 3 });
  expect(s.stuck).toBe(true);
  s = nextStuck(s, { needs_pull: 2 });
  expect(s.stuck).toBe(true); // a different positive count keeps it as it was
  s = nextStuck(s, undefined);
  expect(s).toEqual({ stuck: false, previousPull: 0 });
});

test.each([
  ['  Bob@X.test ', 'bob@x.test'],
  ['ALICE@EXAMPLE.ORG', 'alice@example.org'],
  ['not an address', null],
  ['   ', null],
])('invitation address %j is %j', (typed, sent) => {
  expect(inviteAddress(typed)).toBe(sent);
});

test('texts that depend on a count, a role or a status', () => {
  expect(invitedText('bob@x.test', 'user')).toBe('Invited bob@x.test as Viewer.');
  expect(invitedText('bob@x.test', 'editor')).toBe('Invited bob@x.test as Editor.');
  expect(replacedText(1)).toBe('Cloud copy replaced — uploaded 1 item.');
  expect(replacedText(12)).toBe('Cloud copy replaced — uploaded 12 items.');
  expect(headline({ share_id: null })).toBe('This profile lives only on your devices.');
  expect(headline({ share_id: 's1', role: 'owner' })).toBe('You share this profile. Manage who gets in, below.');
  expect(headline({ share_id: 's1', role: 'editor' })).toBe('Shared with you by someone else.');
  expect(memberLabel({ email: 'a@x' }, 'a@x')).toBe('a@x (you)');
  expect(memberLabel({ email: 'b@x' }, 'a@x')).toBe('b@x');
});

test.each([
  ['user', { role: 'editor', label: '↑ Editor', title: 'Let them make changes' }],
  ['editor', { role: 'user', label: '↓ Viewer', title: 'Make read-only' }],
  ['owner', null],
])('role button of a %s', (role, change) => {
  expect(roleChange({ role })).toEqual(change);
});

test.each([
  ['owner', 'owner'],
  ['editor', 'editor'],
  ['user', 'user'],
  ['admin', 'user'],
  [undefined, 'user'],
])('role %j is shown as %j', (role, shown) => {
  expect(shownRole(role)).toBe(shown);
});

test('revoked members are not listed; no list stays loading', () => {
  expect(shownMembers(null)).toBe(null);
  expect(shownMembers([{ email: 'a', status: 'active' }, { email: 'b', status: 'revoked' }, { email: 'c', status: 'pending' }]).map((m) => m.email)).toEqual(['a', 'c']);
});
