import { describe, expect, it, vi } from 'vitest';
import { serverActions } from './server_actions.js';

function setup(failure) {
  const calls = [];
  const deps = {
    invoke: vi.fn(async (command, args) => {
      calls.push([command, args]);
      if (failure) throw failure;
    }),
    reload: { servers: vi.fn(async () => calls.push(['reload servers'])), folders: vi.fn(async () => calls.push(['reload folders'])) },
    scheduleSync: vi.fn(() => calls.push(['sync'])),
    addLog: vi.fn((msg, type) => calls.push(['log', msg, type])),
  };
  return { actions: serverActions(deps), calls };
}

// [action, arguments, command and its arguments, what follows a success, failure code, failure passed on]
const CASES = [
  ['onRemoveServer', [4], ['delete_server', { id: 4 }], [['reload servers'], ['sync'], ['log', 'Server removed.', 'info']], 'DELETE_EXCEPTION', false],
  [
    'onRemoveFolder',
    [2],
    ['delete_folder', { id: 2 }],
    [['reload folders'], ['reload servers'], ['sync'], ['log', 'Folder removed.', 'info']],
    'DELETE_EXCEPTION',
    false,
  ],
  ['onCloneServer', [4], ['clone_server', { id: 4 }], [['reload servers'], ['sync'], ['log', 'Node cloned.', 'success']], 'CLONE_ERROR', false],
  ['onReorderServers', [[3, 1]], ['reorder_servers', { ids: [3, 1] }], [['reload servers'], ['sync']], 'REORDER_ERROR', true],
  ['onRenameFolder', [2, 'Lab'], ['rename_folder', { id: 2, name: 'Lab' }], [['reload folders'], ['sync']], 'RENAME_EXCEPTION', true],
];

describe('serverActions', () => {
  it.each(CASES)('%s succeeds: command, reloads, sync, entry', async (action, args, command, after) => {
    const { actions, calls } = setup(null);
    await actions[action](...args);
    expect(calls.slice(0, after.length + 1)).toEqual([command, ...after]);
  });

  it.each(CASES)('%s fails: logged with its code, nothing reloaded', async (action, args, command, after, code, passedOn) => {
    const { actions, calls } = setup('no such record');
    const run = actions[action](...args);
    if (passedOn) await expect(run).rejects.toBe('no such record');
    else await run;
    expect(calls).toEqual([command, ['log', `${code}: no such record`, 'error']]);
  });
});
