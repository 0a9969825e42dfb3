import { describe, expect, it } from 'vitest';
import { autostartEntry, closeWindowQuestion, lockQuestion, profileButtonTitle, splitTabTitle, unlockedEntry } from './shell_texts.js';
import { autostartServers, emptyRecordLists, failureEntry, RECORD_LISTS } from '../shell/record_lists.js';

describe('counted sentences', () => {
  it.each([
    [1, 'You have 1 open SSH session. Switching will disconnect it and take you back to the profile picker.'],
    [3, 'You have 3 open SSH sessions. Switching will disconnect them all and take you back to the profile picker.'],
  ])('lock question with %i tabs', (n, message) => {
    expect(lockQuestion(n)).toEqual({ title: 'Switch profile?', message, okLabel: 'Switch', cancelLabel: 'Stay', destructive: true });
  });

  it.each([
    [1, '1 SSH session is still connected. Closing now disconnects it and aborts any in-flight transfers.'],
    [2, '2 SSH sessions are still connected. Closing now disconnects them all and aborts any in-flight transfers.'],
  ])('window close question with %i tabs', (n, message) => {
    expect(closeWindowQuestion(n)).toMatchObject({ title: 'Close Tessaline?', message, okLabel: 'Close anyway', cancelLabel: 'Stay', destructive: true });
  });

  it.each([
    [1, 'Autostart: opened 1 node.'],
    [2, 'Autostart: opened 2 nodes.'],
  ])('autostart entry %i', (n, text) => expect(autostartEntry(n)).toBe(text));

  it('names', () => {
    expect(unlockedEntry('work')).toBe('Profile "work" unlocked.');
    expect(profileButtonTitle('work')).toBe('Profile — work');
    expect(profileButtonTitle(null)).toBe('Profile');
    expect(splitTabTitle('web', true)).toBe('web · split beside current view (Ctrl-click to unpair)');
    expect(splitTabTitle('web', false)).toBe('web');
  });
});

describe('record lists', () => {
  it('six lists with their codes', () => {
    expect(RECORD_LISTS.map((l) => `${l.command}:${l.code}`)).toEqual([
      'get_servers:SYNC_SERVERS',
      'get_credentials:SYNC_CREDENTIALS',
      'get_ssh_keys:SYNC_SSH_KEYS',
      'get_folders:SYNC_FOLDERS',
      'get_commands:SYNC_COMMANDS',
      'get_notes:SYNC_NOTES',
    ]);
    expect(Object.keys(emptyRecordLists())).toEqual(['servers', 'credentials', 'sshKeys', 'folders', 'commands', 'notes']);
    expect(failureEntry('SYNC_NOTES', 'boom')).toBe('SYNC_NOTES: boom');
  });

  it('autostart takes the flagged servers in list order', () => {
    const servers = [{ id: 3, autostart: true }, { id: 1, autostart: false }, { id: 2, autostart: 1 }];
    expect(autostartServers(servers).map((s) => s.id)).toEqual([3, 2]);
    expect(autostartServers(undefined)).toEqual([]);
  });
});
