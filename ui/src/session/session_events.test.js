import { describe, expect, test } from 'vitest';
import { createEventHub } from '../shell/event_hub.js';
import { sessionEventRoutes } from './session_events.js';

function listen(id) {
  const hub = createEventHub();
  const got = [];
  for (const r of sessionEventRoutes(id)) hub.add(r.name, (p) => got.push(r.toEvent(p)));
  return { hub, got };
}

describe('session event names', () => {
  test.each([
    ['connection-success-session-12', []],
    ['connection-success-session-1::sftp', [{ type: 'companion-success', which: 'sftp' }]],
    ['connection-success-session-1::fwd', [{ type: 'companion-success', which: 'fwd' }]],
    ['connection-success-session-1', [{ type: 'success' }]],
    ['connection-success-session-1-term-0', []],
    ['session-log-session-1::sftp', []],
    ['fingerprint-prompt-session-1::sftp', []],
  ])('%s', (name, expected) => {
    const { hub, got } = listen('session-1');
    hub.emit(name, {});
    expect(got).toEqual(expected);
  });

  test.each([
    ['connection-failed-session-1', { reason: 'x', is_auth_error: true }, { type: 'failed', reason: 'x', isAuthError: true }],
    ['connection-failed-session-1', { reason: 'x' }, { type: 'failed', reason: 'x', isAuthError: false }],
    ['session-disconnected-session-1', {}, { type: 'disconnected', reason: undefined, userInitiated: false }],
    ['session-disconnected-session-1', { reason: 'User disconnected', user_initiated: true }, { type: 'disconnected', reason: 'User disconnected', userInitiated: true }],
    ['session-log-session-1', { msg: 'hi', type: 'warn' }, { type: 'log', msg: 'hi', logType: 'warn' }],
  ])('payload of %s', (name, payload, event) => {
    const { hub, got } = listen('session-1');
    hub.emit(name, payload);
    expect(got).toEqual([event]);
  });
});
