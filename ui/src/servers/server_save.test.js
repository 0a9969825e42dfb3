import { describe, expect, it } from 'vitest';
import { blankRecord, recordFromServer } from './server_record.js';
import { loadServerRecord, saveServerRecord } from './server_save.js';

// A recording back end: answers by command name, a function or a value; an
// Error instance or a string starting "!" rejects.
function fakeBackEnd(answers = {}) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push([name, args]);
    const a = typeof answers[name] === 'function' ? answers[name](args) : answers[name];
    if (typeof a === 'string' && a.startsWith('!')) throw a.slice(1);
    return a ?? null;
  };
  return { calls, invoke };
}

function harness(answers, extra = {}) {
  const be = fakeBackEnd(answers);
  const log = [];
  const state = { formError: 'old', closed: 0, refreshed: 0, synced: 0 };
  const deps = {
    invoke: be.invoke,
    addLog: (msg, type = 'info') => log.push([type, msg]),
    setFormError: (e) => (state.formError = e),
    closeForm: () => (state.closed += 1),
    refreshServers: async () => (state.refreshed += 1),
    scheduleSync: () => (state.synced += 1),
    isSessionConnected: () => false,
    ...extra,
  };
  return { be, log, state, deps };
}

const names = (calls) => calls.map(([n]) => n);

describe('save sequence', () => {
  it('adding runs add_server, then the three follow-ups with the new id', async () => {
    const h = harness({ add_server: 41 });
    const rec = { ...blankRecord('2'), name: 'n', host: 'h', notes: 'x', runOnConnect: 'ls', jumpHostId: '9' };
    expect(await saveServerRecord(rec, h.deps)).toBe(true);
    expect(names(h.be.calls)).toEqual(['add_server', 'set_server_notes', 'set_server_run_on_connect', 'set_server_jump_host']);
    expect(h.be.calls[1][1]).toEqual({ id: 41, notes: 'x' });
    expect(h.be.calls[2][1]).toEqual({ id: 41, value: 'ls' });
    expect(h.be.calls[3][1]).toEqual({ id: 41, value: 9 });
    expect(h.be.calls[0][1]).not.toHaveProperty('id');
    expect(h.state).toEqual({ formError: null, closed: 1, refreshed: 1, synced: 1 });
    expect(h.log).toEqual([['success', 'Node added successfully.']]);
  });

  it.each([
    ['connected session restarts its tunnels', true, ['edit_server', 'set_server_notes', 'set_server_run_on_connect', 'set_server_jump_host', 'restart_session_tunnels']],
    ['disconnected session does not', false, ['edit_server', 'set_server_notes', 'set_server_run_on_connect', 'set_server_jump_host']],
  ])('editing: %s', async (_, connected, want) => {
    const seen = [];
    const h = harness({ restart_session_tunnels: '!not running' }, { isSessionConnected: (id) => (seen.push(id), connected) });
    const rec = { ...recordFromServer({ id: 12, name: 'a', host: 'b', tunnels: '[]' }), jumpHostId: '' };
    expect(await saveServerRecord(rec, h.deps)).toBe(true);
    expect(names(h.be.calls)).toEqual(want);
    expect(h.be.calls[0][1]).toMatchObject({ id: 12, preservePassword: true });
    expect(h.be.calls[3][1]).toEqual({ id: 12, value: null });
    expect(seen).toEqual(['session-12']);
    if (connected) expect(h.be.calls[4][1]).toEqual({ sessionId: 'session-12', serverId: 12 });
    expect(h.log).toEqual([['success', 'Node updated successfully.']]);
  });

  it.each([
    ['missing name', { name: '' }, 'Name and Host are required.'],
    ['vault without login', { authType: 'vault' }, 'Please pick a saved login.'],
    ['key without key', { authType: 'custom_key' }, 'Please pick an SSH key.'],
  ])('a failed check (%s) calls nothing', async (_, change, msg) => {
    const h = harness({});
    expect(await saveServerRecord({ ...blankRecord(), name: 'n', host: 'h', ...change }, h.deps)).toBe(false);
    expect(h.be.calls).toEqual([]);
    expect(h.state.formError).toBe(msg);
    expect(h.log).toEqual([['error', msg]]);
    expect(h.state.closed).toBe(0);
  });

  it('a failed add keeps the form open with its error', async () => {
    const h = harness({ add_server: '![DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=x' });
    expect(await saveServerRecord({ ...blankRecord(), name: 'n', host: 'h' }, h.deps)).toBe(false);
    expect(names(h.be.calls)).toEqual(['add_server']);
    expect(h.state.formError).toBe('Failed to save: [DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=x');
    expect(h.log).toEqual([['error', 'SAVE_ERROR: [DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=x']]);
    expect(h.state).toMatchObject({ closed: 0, refreshed: 0, synced: 0 });
  });

  it('failed follow-ups are logged and the save goes on', async () => {
    const h = harness({ add_server: 5, set_server_notes: '!n', set_server_run_on_connect: '!r', set_server_jump_host: '!j' });
    expect(await saveServerRecord({ ...blankRecord(), name: 'n', host: 'h' }, h.deps)).toBe(true);
    expect(h.log).toEqual([
      ['error', 'SAVE_NOTES_FAILED: n'],
      ['error', 'SAVE_RUN_ON_CONNECT_FAILED: r'],
      ['error', 'SAVE_JUMP_HOST_FAILED: j'],
      ['success', 'Node added successfully.'],
    ]);
    expect(h.state.closed).toBe(1);
  });
});

describe('loading a server into the form', () => {
  it.each([
    ['with a stored password', { has_password: true }, { reveal_server_password: 'pw' }, 'pw', []],
    ['stored password null', { has_password: true }, { reveal_server_password: null }, '', []],
    ['no stored password', { has_password: false }, {}, '', []],
    ['reveal fails', { has_password: true }, { reveal_server_password: '!boom' }, '', [['error', 'REVEAL_PASSWORD_FAILED: boom']]],
  ])('%s', async (_, rowPart, answers, password, logs) => {
    const be = fakeBackEnd(answers);
    const log = [];
    const rec = await loadServerRecord({ id: 3, name: 'a', host: 'b', ...rowPart }, { invoke: be.invoke, addLog: (m, t) => log.push([t, m]) });
    expect(rec.password).toBe(password);
    expect(rec.password_dirty).toBe(false);
    expect(log).toEqual(logs);
    expect(be.calls.length).toBe(rowPart.has_password ? 1 : 0);
  });
});
