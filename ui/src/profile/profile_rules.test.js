import { describe, expect, it } from 'vitest';
import {
  badgeOf,
  checkCreate,
  checkUnlock,
  restorePasswordProblem,
  hasCloudTwin,
  isCreateMode,
  liveCloudProfiles,
  mergeProfiles,
  nextSelection,
  stripAreaTag,
  subtitle,
  texts,
  unlockFailureText,
} from './profile_rules.js';

describe('merged profile list', () => {
  it('joins "Work" and "work", lists local rows first, each group by name', () => {
    const rows = mergeProfiles(['Work', 'alpha'], [{ profile: 'p1', name: 'work', live_records: 3 }, { profile: 'p2', name: 'Beta', live_records: 1 }]);
    expect(rows.map((r) => [r.name, badgeOf(r)])).toEqual([
      ['alpha', 'device'],
      ['Work', 'synced'],
      ['Beta', 'cloud'],
    ]);
  });

  it('drops cloud profiles without live records', () => {
    expect(liveCloudProfiles([{ name: 'a', live_records: 0 }, { name: 'b', live_records: 2 }]).map((p) => p.name)).toEqual(['b']);
  });

  it('finds a cloud twin by lower-case name', () => {
    expect(hasCloudTwin([{ name: 'Work' }], 'work')).toBe(true);
    expect(hasCloudTwin([], 'work')).toBe(false);
  });
});

describe('modes and selection', () => {
  it.each([
    [{ createFlag: false, loading: true, localNames: [], cloudProfiles: [] }, false],
    [{ createFlag: false, loading: false, localNames: [], cloudProfiles: [] }, true],
    [{ createFlag: false, loading: false, localNames: ['a'], cloudProfiles: [] }, false],
    [{ createFlag: false, loading: false, localNames: [], cloudProfiles: [{ name: 'c' }] }, false],
    [{ createFlag: true, loading: false, localNames: ['a'], cloudProfiles: [] }, true],
  ])('create mode for %j: %s', (state, expected) => {
    expect(isCreateMode(state)).toBe(expected);
  });

  it.each([
    [{ loading: true, createMode: true, mergedEmpty: true }, ' '],
    [{ loading: false, createMode: true, mergedEmpty: true }, "Let's set up your first profile."],
    [{ loading: false, createMode: true, mergedEmpty: false }, 'Create a new profile.'],
    [{ loading: false, createMode: false, mergedEmpty: false }, ''],
  ])('subtitle %j', (state, text) => expect(subtitle(state)).toBe(text));

  it.each([
    [['a', 'b'], 'b', 'b'],
    [['a', 'b'], 'c', 'a'],
    [['a', 'b'], '', 'a'],
    [[], 'a', ''],
    [['Work'], 'work', 'Work'],
  ])('after listing %j the selection %j becomes %j', (names, selected, expected) => {
    expect(nextSelection(names, selected)).toBe(expected);
  });
});

describe('checks', () => {
  it.each([
    ['', 'pw', 'Pick a profile first.'],
    ['a', '', 'Type your password.'],
    ['a', ' ', null],
  ])('unlock %j %j', (name, pw, expected) => expect(checkUnlock(name, pw)).toBe(expected));
  it.each([
    ['', 'Enter the password'],
    ['   ', 'Enter the password'],
    ['\t ', 'Enter the password'],
    [' pass word ', null],
  ])('restore password %j -> %j', (pw, expected) => expect(restorePasswordProblem(pw)).toBe(expected));

  it.each([
    ['  ', 'password1', 'password1', 'Pick a name.'],
    ['work', '', '', 'Set a password.'],
    ['work', '1234567', '1234567', 'Use at least 8 characters — this password protects every saved credential.'],
    ['work', '12345678', '12345679', "Passwords don't match."],
    [' work ', '12345678', '12345678', null],
  ])('create %j', (name, pw, confirm, expected) => expect(checkCreate(name, pw, confirm)).toBe(expected));
});

describe('failure texts', () => {
  it.each([
    ['[CRYPTO] DECRYPT_FAILURE: Possible wrong key or corrupted data. Details: tag', 'Wrong password.'],
    ['Decrypt went wrong', 'Wrong password.'],
    ['[FILE] VAULT_READ_FAILED at /x', '[FILE] VAULT_READ_FAILED at /x'],
  ])('unlock failure %j', (error, shown) => expect(unlockFailureText(error)).toBe(shown));

  it.each([
    ['[FILE] EXPORT_COPY_FAILED to /x: denied', 'EXPORT_COPY_FAILED to /x: denied'],
    ['[STATE]   LOCK', 'LOCK'],
    ['Source file no longer exists.', 'Source file no longer exists.'],
    ['[lower] kept', '[lower] kept'],
  ])('strip %j', (error, shown) => expect(stripAreaTag(error)).toBe(shown));
});

describe('sentences', () => {
  it.each([
    [texts.cloudDeleted('w', 1), 'Removed "w" from the cloud (1 record).'],
    [texts.cloudDeleted('w', 0), 'Removed "w" from the cloud (0 records).'],
    [texts.restored('w', 1), '"w" is now on this device — pulled 1 item. Open it below with the same password.'],
    [texts.cloudOnly(2), "Not on this device yet · 2 items. Get it with this profile's password."],
    [texts.imported('w'), 'Imported as "w". Open it with the original password.'],
    [texts.exported('/tmp/w.tessaline'), 'Exported to /tmp/w.tessaline'],
  ])('%s', (got, expected) => expect(got).toBe(expected));

  it('remove warnings depend on a cloud copy', () => {
    expect(texts.removeLocal('w', true)).toContain('It stays in your cloud');
    expect(texts.removeLocal('w', false)).toContain('so it will be gone for good.');
    expect(texts.removeLocal('w', false).startsWith('Remove "w" from this device?\n\n')).toBe(true);
  });
});
