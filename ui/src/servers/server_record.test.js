import { describe, expect, it } from 'vitest';
import {
  blankRecord,
  checkRecord,
  formatExcludes,
  jumpHostChoices,
  lastEdited,
  newMirror,
  newTunnel,
  parseExcludes,
  readPortField,
  readProxyPortField,
  recordFromServer,
  serverArgs,
  stampMillis,
  tunnelHasRemote,
  tunnelLocalPlaceholder,
} from './server_record.js';

const row = {
  id: 12,
  name: 'web',
  host: 'web.example',
  port: 2222,
  username: 'deploy',
  has_password: true,
  credential_id: null,
  folder_id: 3,
  proxy_type: 'socks5',
  proxy_host: 'proxy.local',
  proxy_port: 1081,
  tunnels: '[{"local":"8080","remote":"localhost:80","rid":"t-1-abcde","type":"L"}]',
  auth_type: 'custom_pass',
  key_id: null,
  autostart: 1,
  mirrors: '[{"local":"/a","remote":"/b","soft_delete":false,"excludes":[".git"]}]',
  color: '#10b981',
  notes: 'runbook',
  run_on_connect: 'uptime',
  jump_host_id: 4,
  updated_at: '1700000000000:0001:dev',
  edited_by: 'ann@example.org',
  position: 0,
};

describe('form record', () => {
  it('a blank record, at the root or in a folder', () => {
    const r = blankRecord();
    expect(r).toMatchObject({ id: null, port: 22, authType: 'custom_pass', proxyType: 'none', proxyPort: 1080 });
    expect(r).toMatchObject({ folderId: '', tunnels: [], mirrors: [], color: null, autostart: false, password_dirty: false });
    expect(blankRecord(7).folderId).toBe('7');
  });

  it('loads a saved server with ids as texts', () => {
    const r = recordFromServer(row, 's3cret');
    expect(r).toMatchObject({
      id: 12,
      port: 2222,
      password: 's3cret',
      folderId: '3',
      credentialId: '',
      keyId: '',
      jumpHostId: '4',
      proxyType: 'socks5',
      proxyPort: 1081,
      autostart: true,
      color: '#10b981',
      runOnConnect: 'uptime',
      editedBy: 'ann@example.org',
      updatedAt: '1700000000000:0001:dev',
      password_dirty: false,
    });
    expect(r.tunnels).toEqual([{ local: '8080', remote: 'localhost:80', rid: 't-1-abcde', type: 'L' }]);
    expect(r.mirrors[0].excludes).toEqual(['.git']);
  });

  it.each([
    ['no auth type, with a login', { auth_type: null, credential_id: 5 }, { authType: 'vault', credentialId: '5' }],
    ['no auth type, no login', { auth_type: '' }, { authType: 'custom_pass' }],
    ['port 0 and proxy port 0', { port: 0, proxy_port: 0 }, { port: 22, proxyPort: 1080 }],
    ['absent fields', { proxy_type: null, proxy_host: null, notes: null, run_on_connect: null, color: null }, { proxyType: 'none', proxyHost: '', notes: '', runOnConnect: '', color: null }],
    ['mirrors that do not parse', { mirrors: '{nope' }, { mirrors: [] }],
    ['mirrors absent', { mirrors: null }, { mirrors: [] }],
    ['no tunnels', { tunnels: null }, { tunnels: [] }],
  ])('loading: %s', (_, change, want) => {
    expect(recordFromServer({ ...row, ...change })).toMatchObject(want);
  });

  it('unreadable port forwards stop the loading', () => {
    expect(() => recordFromServer({ ...row, tunnels: '[oops' })).toThrow();
  });

  it.each([
    ['empty name', { name: '' }, 'Name and Host are required.'],
    ['empty host', { host: '' }, 'Name and Host are required.'],
    ['blank name passes', { name: '   ' }, null],
    ['vault without login', { authType: 'vault' }, 'Please pick a saved login.'],
    ['vault with login', { authType: 'vault', credentialId: '2' }, null],
    ['key without key', { authType: 'custom_key' }, 'Please pick an SSH key.'],
    ['key with key', { authType: 'custom_key', keyId: '9' }, null],
  ])('check: %s', (_, change, want) => {
    expect(checkRecord({ ...blankRecord(), name: 'n', host: 'h', ...change })).toBe(want);
  });

  it('adding with only a name and a host', () => {
    expect(serverArgs({ ...blankRecord('3'), name: 'n', host: 'h' })).toEqual({
      name: 'n',
      host: 'h',
      port: 22,
      username: 'root',
      password: null,
      credentialId: null,
      folderId: 3,
      proxyType: 'none',
      proxyHost: '',
      proxyPort: 1080,
      tunnels: [],
      authType: 'custom_pass',
      keyId: null,
      autostart: false,
      mirrors: [],
      color: null,
      preservePassword: false,
    });
  });

  it.each([
    ['edit untouched keeps the password', {}, { preservePassword: true, password: 's3cret', username: 'deploy' }],
    ['edited password is sent', { password: 'new', password_dirty: true }, { preservePassword: false, password: 'new' }],
    ['emptied password is null', { password: '', password_dirty: true }, { password: null }],
    ['user name trimmed', { username: '  ops ' }, { username: 'ops' }],
    ['switch to vault', { authType: 'vault', credentialId: '5' }, { username: null, password: null, credentialId: 5, keyId: null }],
    ['switch to key', { authType: 'custom_key', keyId: '8', username: '' }, { username: 'root', password: null, keyId: 8, credentialId: null }],
    ['root folder', { folderId: '' }, { folderId: null }],
    ['proxy port 0 sends 1080', { proxyPort: 0 }, { proxyPort: 1080 }],
    ['an emptied port stays empty', { port: null }, { port: null }],
    ['colour', { color: '#f43f5e' }, { color: '#f43f5e' }],
  ])('arguments: %s', (_, change, want) => {
    const r = { ...recordFromServer(row, 's3cret'), ...change };
    expect(serverArgs(r)).toMatchObject(want);
  });

  it('port forwards are sent with their four fields', () => {
    const r = { ...blankRecord(), tunnels: [{ rid: 't-1', local: '1080', remote: '', type: 'D', extra: 1 }] };
    expect(serverArgs(r).tunnels).toEqual([{ rid: 't-1', local: '1080', remote: '', type: 'D' }]);
  });

  it.each([
    ['8080', 8080],
    ['', null],
    ['abc', null],
    ['22x', 22],
  ])('port text %j reads %j', (t, want) => expect(readPortField(t)).toBe(want));

  it.each([
    ['1081', 1081],
    ['', 0],
    ['x', 0],
  ])('proxy port text %j reads %j', (t, want) => expect(readProxyPortField(t)).toBe(want));
});

describe('port forwards and mirrors', () => {
  it('a new port forward is dynamic on 1080', () => {
    const t = newTunnel(1700000000000, () => 0.5);
    expect(t).toEqual({ rid: 't-1700000000000-i0000', local: '1080', remote: '', type: 'D' });
    expect(newTunnel().rid).toMatch(/^t-\d+-[0-9a-z]{5}$/);
  });

  it.each([
    ['D', 'Port (1080)', false],
    ['L', 'Local (8080 or 0.0.0.0:8080)', true],
    ['R', 'Server bind (8080 or 0.0.0.0:8080)', true],
  ])('type %s: placeholder %j, remote field %s', (type, ph, remote) => {
    expect(tunnelLocalPlaceholder(type)).toBe(ph);
    expect(tunnelHasRemote(type)).toBe(remote);
  });

  it('a new mirror', () => {
    expect(newMirror()).toEqual({ local: '', remote: '', soft_delete: true, excludes: [], conflict_resolution: 'local' });
  });

  it.each([
    ['.git, node_modules', ['.git', 'node_modules']],
    ['.git,', ['.git']],
    ['a,,b', ['a', 'b']],
    ['  ', []],
    ['*.swp ,  tmp', ['*.swp', 'tmp']],
  ])('excludes %j', (t, want) => expect(parseExcludes(t)).toEqual(want));

  it('excludes are shown joined by a comma and a blank', () => {
    expect(formatExcludes(['.git', 'node_modules'])).toBe('.git, node_modules');
    expect(formatExcludes(undefined)).toBe('');
  });
});

describe('last edited', () => {
  const now = 1700000000000;
  const fmt = { date: (ms) => `D${ms}`, dateTime: (ms) => `T${ms}` };
  it.each([
    ['just now', `${now - 44_000}:1`, null, `Last edited just now \u00b7 D${now - 44_000}`],
    ['minutes', `${now - 45_000}:1`, null, `Last edited 0m ago \u00b7 D${now - 45_000}`],
    ['minutes, by', `${now - 5 * 60_000}:1`, 'ann', `Last edited 5m ago by ann \u00b7 D${now - 300_000}`],
    ['hours', `${now - 3 * 3600_000 - 1}`, null, `Last edited 3h ago \u00b7 D${now - 3 * 3600_000 - 1}`],
    ['days', `${now - 29 * 86400_000}`, null, `Last edited 29d ago \u00b7 D${now - 29 * 86400_000}`],
    ['old', `${now - 30 * 86400_000}`, null, `Last edited D${now - 30 * 86400_000} \u00b7 D${now - 30 * 86400_000}`],
    ['stamp not a number', 'abc:1', 'ann', 'Last edited by ann'],
    ['stamp zero', '0:1', null, 'Last edited'],
    ['no stamp, label only', null, 'ann', 'Last edited by ann'],
  ])('%s', (_, stamp, by, want) => {
    expect(lastEdited(stamp, by, now, fmt).line).toBe(want);
  });

  it('tooltip only when the time counts', () => {
    expect(lastEdited(`${now}:1`, null, now, fmt).tooltip).toBe(`T${now}`);
    expect(lastEdited('x', 'a', now, fmt).tooltip).toBe(null);
    expect(stampMillis('-5:1')).toBe(null);
  });
});

describe('jumpHostChoices', () => {
  const servers = [{ id: 1 }, { id: 2 }, { id: 3 }];
  it.each([
    ['adding offers every server', null, [1, 2, 3]],
    ['an empty id offers every server', '', [1, 2, 3]],
    ['editing leaves out the edited server, named as text', '2', [1, 3]],
    ['editing leaves out the edited server, named as a number', 3, [1, 2]],
  ])('%s', (_, editedId, ids) => {
    expect(jumpHostChoices(servers, editedId).map((s) => s.id)).toEqual(ids);
  });
  it('has nothing to offer without a list', () => {
    expect(jumpHostChoices(undefined, null)).toEqual([]);
  });
});
