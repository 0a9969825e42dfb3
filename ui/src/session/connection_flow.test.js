import { describe, expect, test } from 'vitest';
import {
  CONNECTION_LOG_LIMIT,
  bannerOf,
  initialFlow,
  screenOf,
  secondsLeft,
  step,
} from './connection_flow.js';

const SESSION = { id: 'session-7', serverId: 7, serverName: 'web', quickAuth: null, runOnConnect: '' };

function run(events, { session = SESSION, switches = {} } = {}) {
  let state = initialFlow(session, switches);
  const effects = [];
  for (const ev of [{ type: 'create' }, ...events]) {
    const out = step(state, { now: 1000, time: '12:00:00', ...ev });
    state = out.state;
    effects.push(...out.effects);
  }
  return { state, effects };
}

const invokes = (effects, name) => effects.filter((e) => e.invoke === name);

describe('primary connection', () => {
  test.each([
    ['first success', [{ type: 'success' }], { status: 'connected', attempt: 0, epoch: 0 }],
    ['first failure schedules nothing', [{ type: 'failed', reason: 'refused' }], { status: 'failed', attempt: 0, deadline: null }],
    ['auth failure asks for a password', [{ type: 'failed', reason: 'no', isAuthError: true }], { status: 'failed', authFailed: true }],
    ['watchdog loss counts down from attempt 1', [{ type: 'success' }, { type: 'disconnected', reason: 'Connection lost' }], { status: 'disconnected', attempt: 1, deadline: 6000 }],
    ['user disconnect does not count down', [{ type: 'success' }, { type: 'disconnected', reason: 'User disconnected', userInitiated: true }], { status: 'disconnected', attempt: 0, deadline: null, reason: 'User disconnected' }],
    ['missing reason reads Connection lost', [{ type: 'success' }, { type: 'disconnected' }], { reason: 'Connection lost' }],
    ['timer starts attempt', [{ type: 'success' }, { type: 'disconnected' }, { type: 'timer', key: 'reconnect' }], { status: 'connecting', attempt: 1, deadline: null }],
    ['non-auth failure during auto reconnect advances', [{ type: 'success' }, { type: 'disconnected' }, { type: 'timer', key: 'reconnect' }, { type: 'failed', reason: 'x' }], { status: 'failed', attempt: 2 }],
    ['auth failure during auto reconnect stops it', [{ type: 'success' }, { type: 'disconnected' }, { type: 'timer', key: 'reconnect' }, { type: 'failed', reason: 'x', isAuthError: true }], { status: 'failed', attempt: 0, deadline: null, authFailed: true }],
    ['reconnection raises the epoch', [{ type: 'success' }, { type: 'disconnected' }, { type: 'timer', key: 'reconnect' }, { type: 'success' }], { status: 'connected', attempt: 0, epoch: 1 }],
    ['cancel keeps the status', [{ type: 'success' }, { type: 'disconnected' }, { type: 'cancel-auto' }], { status: 'disconnected', attempt: 0, deadline: null }],
    ['refused initiate fails', [{ type: 'initiate-refused', error: 'boom' }], { status: 'failed' }],
  ])('%s', (_name, events, expected) => {
    expect(run(events).state).toMatchObject(expected);
  });

  test('screens and banners follow the status table', () => {
    const table = [
      [[], 'connection', null],
      [[{ type: 'failed', reason: 'r' }], 'connection', null],
      [[{ type: 'success' }], 'workspace', null],
      [[{ type: 'success' }, { type: 'disconnected', userInitiated: true, reason: 'User disconnected' }], 'workspace', 'Session disconnected — User disconnected'],
      [[{ type: 'success' }, { type: 'disconnected', reason: 'Connection lost' }], 'workspace', 'Auto-reconnect in 5s · attempt 1 — Connection lost'],
      [[{ type: 'success' }, { type: 'disconnected', reason: 'Connection lost' }, { type: 'timer', key: 'reconnect' }], 'workspace', 'Reconnecting · attempt 1 — Connection lost'],
    ];
    for (const [events, screen, banner] of table) {
      const { state } = run(events);
      expect(screenOf(state)).toBe(screen);
      expect(bannerOf(state, 1000)?.text ?? null).toBe(banner);
    }
  });

  test.each([
    [6000, 1000, 5],
    [6000, 1001, 5],
    [6000, 5999, 1],
    [6000, 6000, 0],
    [6000, 9000, 0],
  ])('seconds left to %i at %i is %i', (deadline, now, s) => {
    expect(secondsLeft(deadline, now)).toBe(s);
  });

  test('failure entries reach log and activity', () => {
    const { state, effects } = run([{ type: 'failed', reason: 'refused' }]);
    expect(state.log.at(-1)).toMatchObject({ msg: 'Connection failed: refused', type: 'error' });
    expect(effects).toContainEqual({ activity: 'SSH_CONNECTION_FAILED [web]: refused', type: 'error' });
    const lost = run([{ type: 'success' }, { type: 'disconnected' }]);
    expect(lost.effects).toContainEqual({ activity: 'SSH_DISCONNECTED [web]: Connection lost', type: 'error' });
  });

  test('the 501st log line drops the first', () => {
    const lines = Array.from({ length: CONNECTION_LOG_LIMIT + 1 }, (_, i) => ({ type: 'log', msg: `m${i}`, logType: 'info' }));
    const { state } = run(lines);
    expect(state.log).toHaveLength(CONNECTION_LOG_LIMIT);
    expect(state.log[0].msg).toBe('m1');
  });

  test('manual reconnect empties the log and sends the typed password', () => {
    const { state, effects } = run([
      { type: 'log', msg: 'x', logType: 'info' },
      { type: 'failed', reason: 'denied', isAuthError: true },
      { type: 'password', text: 'hunter22' },
      { type: 'manual-reconnect' },
    ]);
    expect(state).toMatchObject({ status: 'connecting', log: [], authFailed: false, reason: '' });
    const connects = invokes(effects, 'initiate_connection');
    expect(connects[0].args.customPassword).toBeNull();
    expect(connects.at(-1).args).toMatchObject({ sessionId: 'session-7', customPassword: 'hunter22', sessionRole: 'primary' });
  });

  test('each success saves the profile', () => {
    const { effects } = run([{ type: 'success' }, { type: 'disconnected' }, { type: 'timer', key: 'reconnect' }, { type: 'success' }]);
    expect(invokes(effects, 'persist_vault')).toHaveLength(2);
  });
});

describe('run-on-connect', () => {
  const session = { ...SESSION, runOnConnect: '   \nuptime   \n\n\n' };
  const opened = { type: 'terminal-opened', terminalId: 'session-7-term-0' };
  const writes = (effects) => effects.filter((e) => e.writeTerminal);

  test.each([
    ['nothing before the first terminal opens', [{ type: 'success' }], 0],
    ['once after the first terminal opens', [{ type: 'success' }, opened], 1],
    ['not for another terminal', [{ type: 'success' }, { type: 'terminal-opened', terminalId: 'session-7-term-99' }], 0],
    ['only once when the shell reopens', [{ type: 'success' }, opened, opened], 1],
    ['not after a reconnection', [{ type: 'success' }, opened, { type: 'disconnected' }, { type: 'timer', key: 'reconnect' }, { type: 'success' }, opened], 1],
    ['an open that comes late still sends it', [{ type: 'success' }, { type: 'disconnected' }, { type: 'timer', key: 'reconnect' }, { type: 'success' }, opened], 1],
  ])('%s', (_name, events, count) => {
    const { effects } = run(events, { session });
    expect(writes(effects)).toHaveLength(count);
    if (count) expect(writes(effects)[0]).toEqual({ writeTerminal: 'session-7-term-0', text: 'uptime\n' });
  });

  test('blank text sends nothing', () => {
    const { effects } = run([{ type: 'success' }, opened], { session: { ...SESSION, runOnConnect: ' \n\n' } });
    expect(writes(effects)).toHaveLength(0);
  });
});

describe('companions', () => {
  const fwdConnects = (effects) => invokes(effects, 'initiate_connection').filter((e) => e.args.sessionId === 'session-7::fwd');

  test('start with the primary when switched on', () => {
    const { state, effects } = run([{ type: 'success' }], { switches: { sftp: true, fwd: true } });
    expect(state.companions).toEqual({ sftp: { status: 'connecting', retries: 0 }, fwd: { status: 'connecting', retries: 0 } });
    expect(invokes(effects, 'initiate_connection').map((e) => [e.args.sessionId, e.args.sessionRole, e.args.separateSessions])).toEqual([
      ['session-7', 'primary', true],
      ['session-7::sftp', 'sftp', false],
      ['session-7::fwd', 'forward', false],
    ]);
  });

  test('four failures of the forwarding companion end in failed and one tunnel restart', () => {
    const fail = { type: 'companion-failed', which: 'fwd' };
    const events = [{ type: 'success' }];
    const delays = [];
    for (let i = 0; i < 3; i++) events.push(fail, { type: 'timer', key: 'retry-fwd' });
    events.push(fail);
    const { state, effects } = run(events, { switches: { fwd: true } });
    for (const e of effects) if (e.timer === 'retry-fwd') delays.push(e.delay);
    expect(delays).toEqual([2000, 5000, 10000]);
    expect(state.companions.fwd.status).toBe('failed');
    expect(fwdConnects(effects)).toHaveLength(4);
    expect(invokes(effects, 'restart_session_tunnels')).toHaveLength(1);
  });

  test.each([
    ['success resets retries', [{ type: 'companion-failed', which: 'sftp' }, { type: 'companion-success', which: 'sftp' }], { status: 'ready', retries: 0 }],
    ['auth failure is final', [{ type: 'companion-failed', which: 'sftp', isAuthError: true }], { status: 'failed', retries: 0 }],
    ['user disconnect turns it off', [{ type: 'companion-disconnected', which: 'sftp', userInitiated: true }], { status: 'off', retries: 0 }],
    ['loss retries', [{ type: 'companion-disconnected', which: 'sftp' }], { status: 'connecting', retries: 1 }],
  ])('%s', (_name, events, expected) => {
    const { state } = run([{ type: 'success' }, ...events], { switches: { sftp: true } });
    expect(state.companions.sftp).toEqual(expected);
  });

  test('a retry timer after the primary was lost starts nothing', () => {
    const { effects } = run(
      [{ type: 'success' }, { type: 'companion-failed', which: 'fwd' }, { type: 'disconnected', userInitiated: true }, { type: 'timer', key: 'retry-fwd' }],
      { switches: { fwd: true } },
    );
    expect(fwdConnects(effects)).toHaveLength(1);
  });

  test('switching forwarding off while disconnected only stores it', () => {
    const { state, effects } = run(
      [{ type: 'success' }, { type: 'disconnected', userInitiated: true }, { type: 'set-switch', which: 'fwd', on: false }, { type: 'manual-reconnect' }, { type: 'success' }],
      { switches: { fwd: true } },
    );
    expect(state.switches.fwd).toBe(false);
    expect(invokes(effects, 'disconnect_session')).toHaveLength(0);
    expect(invokes(effects, 'initiate_connection').at(-1).args.separateSessions).toBe(false);
    expect(invokes(effects, 'restart_session_tunnels')).toHaveLength(0);
  });

  test('turning forwarding off before the success arrives restarts tunnels on the primary', () => {
    const { effects } = run([{ type: 'set-switch', which: 'fwd', on: false }, { type: 'success' }], { switches: { fwd: true } });
    expect(invokes(effects, 'restart_session_tunnels')).toHaveLength(1);
  });

  test('turning a switch off while connected disconnects the companion, tunnels move once it settled', () => {
    const { state, effects } = run(
      [{ type: 'success' }, { type: 'companion-success', which: 'fwd' }, { type: 'set-switch', which: 'fwd', on: false }],
      { switches: { fwd: true } },
    );
    expect(state.companions.fwd.status).toBe('off');
    const disconnect = invokes(effects, 'disconnect_session')[0];
    expect(disconnect.args).toEqual({ sessionId: 'session-7::fwd' });
    expect(invokes(effects, 'restart_session_tunnels')).toHaveLength(0);
    expect(step(state, disconnect.onSettled).effects.map((e) => e.invoke)).toEqual(['restart_session_tunnels']);
  });

  test('turning a switch on while connected starts it unless it already runs', () => {
    const on = run([{ type: 'success' }, { type: 'set-switch', which: 'sftp', on: true }]);
    expect(on.state.companions.sftp.status).toBe('connecting');
    expect(on.effects).toContainEqual({ store: 'sftp', value: true });
    const twice = run([{ type: 'success' }, { type: 'set-switch', which: 'sftp', on: true }, { type: 'set-switch', which: 'sftp', on: true }]);
    expect(invokes(twice.effects, 'initiate_connection').filter((e) => e.args.sessionRole === 'sftp')).toHaveLength(1);
  });
});
