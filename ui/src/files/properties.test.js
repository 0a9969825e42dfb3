import { describe, expect, it } from 'vitest';
import { cellOn, flipCell, gridMode, initialOctal, initialUid, octalInput, propertyChanges } from './properties.js';

describe('the permission grid', () => {
  it.each([
    [0o100644, '644'],
    [0o104755, '755'],
    [0o040000, '755'],
    [null, '755'],
    [0o600, '600'],
    [0o007, '7'],
  ])('mode %o opens as %s', (p, text) => expect(initialOctal(p)).toBe(text));

  it('uid text', () => {
    expect(initialUid(1000)).toBe('1000');
    expect(initialUid(0)).toBe('0');
    expect(initialUid(undefined)).toBe('');
  });

  it.each([
    ['755', 0o755],
    ['', 0],
    ['9', 0],
    ['1777', 0o777],
  ])('%s reads as %o', (t, m) => expect(gridMode(t)).toBe(m));

  it('cells flip single bits and write three digits', () => {
    expect(cellOn('640', 6, 4)).toBe(true);
    expect(cellOn('640', 0, 4)).toBe(false);
    expect(flipCell('644', 0, 1)).toBe('645');
    expect(flipCell('7', 0, 4)).toBe('003');
    expect(flipCell('', 6, 4)).toBe('400');
  });

  it.each([
    ['75', '75'],
    ['7559', '755'],
    ['9', ''],
    ['6a4', '64'],
  ])('typing %s leaves %s', (typed, kept) => expect(octalInput(typed)).toBe(kept));
});

describe('what Apply sends', () => {
  const entry = { permissions: 0o104755, uid: 1000 };
  it.each([
    ['nothing changed', entry, '755', '1000', []],
    ['empty fields change nothing', entry, '', '', []],
    ['new bits keep setuid', entry, '750', '1000', [{ kind: 'chmod', mode: 0o4750 }]],
    ['sticky folder keeps sticky', { permissions: 0o41777, uid: 0 }, '1775'.slice(1), '', [{ kind: 'chmod', mode: 0o1775 }]],
    ['only the owner changed', entry, '755', '0', [{ kind: 'chown', uid: 0 }]],
    ['owner text with a tail', entry, '755', ' 42abc', [{ kind: 'chown', uid: 42 }]],
    ['owner text unreadable', entry, '755', 'abc', []],
    ['both', { permissions: 0o100644, uid: 5 }, '600', '6', [{ kind: 'chmod', mode: 0o600 }, { kind: 'chown', uid: 6 }]],
    ['no permissions known', { uid: 1 }, '755', '', [{ kind: 'chmod', mode: 0o755 }]],
    ['no uid known', { permissions: 0o644 }, '644', '1', [{ kind: 'chown', uid: 1 }]],
  ])('%s', (_, e, octal, uid, changes) => expect(propertyChanges(e, octal, uid)).toEqual({ changes }));

  it('an unreadable mode is the pane error', () => {
    expect(propertyChanges(entry, '8', '')).toEqual({ error: 'Invalid octal mode' });
  });
});
