import { describe, expect, it } from 'vitest';
import { allSelected, entryAddress, importArgs, importSelected, importSummary, toggleAlias, toggleAll } from './host_import.js';

describe('host import', () => {
  it.each([
    ['full entry', { host_alias: 'web', hostname: '10.0.0.1', port: 2222, user: ' ops ' }, { name: 'web', host: '10.0.0.1', port: 2222, username: 'ops' }],
    ['no host name', { host_alias: 'db', hostname: '' }, { host: 'db' }],
    ['no user', { host_alias: 'a', hostname: 'h' }, { username: 'root' }],
    ['blank user', { host_alias: 'a', hostname: 'h', user: '  ' }, { username: 'root' }],
    ['no port', { host_alias: 'a', hostname: 'h' }, { port: 22 }],
    ['port 0', { host_alias: 'a', hostname: 'h', port: 0 }, { port: 22 }],
  ])('arguments: %s', (_, entry, want) => {
    const args = importArgs(entry);
    expect(args).toMatchObject(want);
    expect(args).toMatchObject({ password: null, folderId: null, proxyType: 'none', proxyPort: 1080, authType: 'custom_pass', tunnels: [], mirrors: [], color: null });
  });

  it('selection by alias, and select all', () => {
    const entries = [{ host_alias: 'a' }, { host_alias: 'b' }];
    let s = toggleAlias(new Set(), 'a');
    expect([...s]).toEqual(['a']);
    s = toggleAlias(s, 'a');
    expect(s.size).toBe(0);
    s = toggleAll(new Set(['a']), entries);
    expect(allSelected(s, entries)).toBe(true);
    expect(toggleAll(s, entries).size).toBe(0);
  });

  it('two entries with one alias: selecting all ticks the box and a second click clears it', () => {
    const entries = [{ host_alias: 'a' }, { host_alias: 'a' }, { host_alias: 'b' }];
    const all = toggleAll(new Set(), entries);
    expect([...all]).toEqual(['a', 'b']);
    expect(allSelected(all, entries)).toBe(true);
    expect(toggleAll(all, entries).size).toBe(0);
    expect(allSelected(new Set(['a']), entries)).toBe(false);
  });

  it('imports the selected entries one by one and sums up the failures', async () => {
    const calls = [];
    const invoke = async (name, args) => {
      calls.push(args.name);
      if (args.name === 'b') throw '[DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=x';
      return 1;
    };
    const entries = [{ host_alias: 'a' }, { host_alias: 'b' }, { host_alias: 'c' }, { host_alias: 'a' }, { host_alias: 'skip' }];
    const result = await importSelected(entries, new Set(['a', 'b', 'c']), invoke);
    expect(calls).toEqual(['a', 'b', 'c', 'a']);
    expect(importSummary(result)).toBe('3 imported, 1 failed (b): [DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=x');
    expect(importSummary({ imported: 0, failed: 2, lastError: 'e', failedAliases: ['x', 'y'] })).toBe('0 imported, 2 failed (x, y): e');
    expect(importSummary({ imported: 2, failed: 0, lastError: null })).toBe(null);
  });

  it.each([
    [{ user: 'u', hostname: 'h', port: 2 }, 'u@h:2'],
    [{ hostname: 'h' }, 'h'],
  ])('address line %j', (entry, want) => expect(entryAddress(entry)).toBe(want));
});
