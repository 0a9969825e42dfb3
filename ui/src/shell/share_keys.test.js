import { expect, test } from 'vitest';
import { webcrypto } from 'node:crypto';
import { changedKeyFingerprint, groupFingerprint, publicKeyFingerprint } from './share_keys.js';

test.each([
  [
    '[SHARE] KEY_CHANGED: the sharing key of bob@x.test is now 1a2b 3c4d 5e6f 7081, not the 9999 aaaa bbbb cccc used before. Confirm it only if they told you they reset their sharing identity.',
    '1a2b 3c4d 5e6f 7081',
  ],
  ['[SHARE] NO_ACCOUNT: that email hasn\'t set up sharing yet', null],
  [undefined, null],
])('the new key in %j is %j', (error, fp) => {
  expect(changedKeyFingerprint(error)).toBe(fp);
});

test.each([
  ['ABCDEF0123456789ffff', 'abcd ef01 2345 6789'],
  ['abcd ef01 2345 6789', 'abcd ef01 2345 6789'],
  [null, ''],
])('fingerprint %j is shown as %j', (value, shown) => {
  expect(groupFingerprint(value)).toBe(shown);
});

test('a public key\'s fingerprint is the first 16 hex digits of its SHA-256', async () => {
  // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
  expect(await publicKeyFingerprint('00'.repeat(32), webcrypto.subtle)).toBe('6668 7aad f862 bd77');
  expect(await publicKeyFingerprint('not hex', webcrypto.subtle)).toBe(null);
  expect(await publicKeyFingerprint('00', null)).toBe(null);
});
