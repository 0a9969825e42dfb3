import { describe, expect, test } from 'vitest';
import {
  blankLoginForm,
  deleteKeyQuestion,
  deleteLoginQuestion,
  GENERATE_KEY_PROMPT,
  keyFormOf,
  keySaveArgs,
  keyValidation,
  loginFormOf,
  loginSaveArgs,
  loginSaveBlocked,
  loginValidation,
  publicKeyPreview,
} from './logins_rules.js';
import { submitPrompt } from '../shell/dialog_options.js';

const form = (over) => ({ ...blankLoginForm(), name: 'Work', ...over });

describe('login save arguments per kind', () => {
  test.each([
    ['password login', { username: 'deploy', password: 's3cret' }, { name: 'Work', authType: 'password', username: 'deploy', password: 's3cret', keyId: null }],
    ['blank user name becomes root', { username: '   ' }, { name: 'Work', authType: 'password', username: 'root', password: null, keyId: null }],
    ['user name trimmed', { username: ' ops ' }, { name: 'Work', authType: 'password', username: 'ops', password: null, keyId: null }],
    ['empty kind is a password login', { auth_type: '', password: 'x' }, { name: 'Work', authType: 'password', username: 'root', password: 'x', keyId: null }],
    ['key login sends no password', { auth_type: 'key', password: 'left over', key_id: '4' }, { name: 'Work', authType: 'key', username: 'root', password: null, keyId: 4 }],
    ['key id as a number stays one', { auth_type: 'key', key_id: 9 }, { name: 'Work', authType: 'key', username: 'root', password: null, keyId: 9 }],
  ])('%s', (_, over, args) => {
    expect(loginSaveArgs(form(over))).toEqual(args);
  });
});

describe('validation texts', () => {
  test.each([
    [{ name: '' }, 'Name is required.'],
    [{ auth_type: 'key', key_id: null }, 'Please select a linked SSH Private Key.'],
    [{ auth_type: 'key', key_id: '' }, 'Please select a linked SSH Private Key.'],
    [{ auth_type: 'key', key_id: 3 }, null],
    [{ auth_type: 'password' }, null],
  ])('login %#', (over, text) => {
    expect(loginValidation(form(over))).toBe(text);
  });
  test.each([
    [{ name: '', private_key: 'k' }, 'Name and Private Key are required.'],
    [{ name: 'n', private_key: '' }, 'Name and Private Key are required.'],
    [{ name: 'n', private_key: 'k' }, null],
  ])('key %#', (f, text) => {
    expect(keyValidation(f)).toBe(text);
  });
  test('key arguments: an empty passphrase is null, the public key as typed', () => {
    expect(keySaveArgs({ name: 'n', public_key: '', private_key: 'k', passphrase: '' })).toEqual({ name: 'n', publicKey: '', privateKey: 'k', passphrase: null });
    expect(keySaveArgs({ name: 'n', public_key: 'p', private_key: 'k', passphrase: 'pp' }).passphrase).toBe('pp');
  });
});

describe('a failed reveal', () => {
  const login = { id: 5, name: 'Work', auth_type: 'password', username: 'u', has_password: true, key_id: null };
  test('keeps Save off until a new password is typed', () => {
    const f = loginFormOf(login, null, '[DATABASE] REVEAL_FAILED: boom');
    expect(f.password).toBe('');
    expect(f.revealError).toBe('[DATABASE] REVEAL_FAILED: boom');
    expect(loginSaveBlocked(f)).toBe(true);
    expect(loginSaveBlocked({ ...f, password: 'new' })).toBe(false);
    expect(loginSaveBlocked({ ...f, auth_type: 'key' })).toBe(false);
  });
  test('a revealed password fills the form and blocks nothing', () => {
    const f = loginFormOf(login, 'pw');
    expect(f.password).toBe('pw');
    expect(loginSaveBlocked(f)).toBe(false);
    expect(loginSaveBlocked({ ...f, password: '' })).toBe(false);
  });
  test('a null reveal counts as empty', () => {
    expect(loginFormOf(login, null).password).toBe('');
  });
});

describe('texts', () => {
  test.each([
    ['ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA', 'ssh-ed25519 AAAAC3NzaC1l...'],
    ['short', 'short...'],
    [undefined, '...'],
  ])('preview of %s', (key, text) => {
    expect(publicKeyPreview(key)).toBe(text);
  });
  test('questions', () => {
    expect(deleteLoginQuestion({ name: 'Work' }).message).toBe('\u201cWork\u201d will be removed. Servers using this login will lose it.');
    expect(deleteKeyQuestion({ name: 'K' })).toEqual({ title: 'Delete SSH key?', message: '\u201cK\u201d will be removed. This key cannot be recovered.', destructive: true });
  });
  test.each([
    ['   ', { error: 'Name is required' }],
    [' laptop ', { value: 'laptop' }],
  ])('generate prompt with %j', (text, result) => {
    expect(submitPrompt(text, GENERATE_KEY_PROMPT.validate)).toEqual(result);
  });
  test('a key form takes the revealed secrets, empty when absent', () => {
    expect(keyFormOf({ id: 1, name: 'k', public_key: 'p' }, { private_key: 'x', passphrase: null })).toEqual({ id: 1, name: 'k', public_key: 'p', private_key: 'x', passphrase: '' });
  });
});
