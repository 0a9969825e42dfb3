import { describe, expect, it } from 'vitest';
import { checkQuick, quickPortFromText, quickStart, submitQuick } from './quick_auth.js';

const withHost = (change = {}) => ({ ...quickStart(), host: 'example.org', password: 'pw', ...change });

describe('quick connect', () => {
  it('starts with port 22 and root', () => {
    expect(quickStart()).toEqual({ host: '', port: 22, username: 'root', mode: 'password', password: '', privateKey: '', passphrase: '', error: null });
  });

  it.each([
    ['', 22],
    ['abc', 22],
    ['2222', 2222],
    ['70000', 70000],
    ['0', 0],
  ])('port text %j reads %i', (t, n) => expect(quickPortFromText(t)).toBe(n));

  it.each([
    ['no host', { host: '  ' }, 'Host is required'],
    ['no user', { username: ' ' }, 'Username is required'],
    ['host before user', { host: '', username: '' }, 'Host is required'],
    ['port too big', { port: 70000 }, 'Port must be 1–65535'],
    ['port zero', { port: 0 }, 'Port must be 1–65535'],
    ['port missing', { port: null }, 'Port must be 1–65535'],
    ['no password', { password: '' }, 'Password is required'],
    ['blank password is a password', { password: ' ' }, null],
    ['key mode, blank key', { mode: 'key', privateKey: ' \n' }, 'Private key body is required'],
    ['key mode, key given', { mode: 'key', privateKey: 'KEY' }, null],
  ])('check: %s', (_, change, want) => expect(checkQuick(withHost(change))).toBe(want));

  it.each([
    ['defaults', {}, { host: 'example.org', port: 22, username: 'root', password: 'pw', private_key: null, passphrase: null }],
    ['trimmed host, password as typed', { host: '  h.local ', password: ' p w ' }, { host: 'h.local', password: ' p w ' }],
    ['key mode without passphrase', { mode: 'key', privateKey: '  KEY\n' }, { password: null, private_key: '  KEY\n', passphrase: null }],
    ['key mode with passphrase', { mode: 'key', privateKey: 'K', passphrase: 'pp' }, { passphrase: 'pp' }],
    ['password mode ignores key fields', { privateKey: 'K', passphrase: 'pp' }, { private_key: null, passphrase: null }],
  ])('record: %s', (_, change, want) => {
    const out = submitQuick(withHost(change));
    expect(out.auth).toMatchObject(want);
    expect(out.state).toEqual(quickStart());
  });

  it('a failed check keeps the fields and shows the message', () => {
    const out = submitQuick(withHost({ port: 70000 }));
    expect(out.auth).toBeUndefined();
    expect(out.state).toMatchObject({ host: 'example.org', port: 70000, error: 'Port must be 1–65535' });
  });
});
