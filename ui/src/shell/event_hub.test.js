import { describe, expect, it } from 'vitest';
import { createEventHub } from './event_hub.js';

describe('event hub', () => {
  it('delivers by full name only, to every handler', () => {
    const hub = createEventHub();
    const got = [];
    hub.add('terminal-output-s1', (p) => got.push(['a', p]));
    hub.add('terminal-output-s1', (p) => got.push(['b', p]));
    hub.add('terminal-output-s2', (p) => got.push(['c', p]));
    hub.emit('terminal-output-s1', 1);
    hub.emit('terminal-output-', 2);
    expect(got).toEqual([['a', 1], ['b', 1]]);
  });

  // A session's events must not reach the listeners of a session whose id
  // merely starts the same way, nor of its companions.
  it.each([
    ['connection-success-session-1', true],
    ['connection-success-session-12', false],
    ['connection-success-session-1::sftp', false],
    ['connection-success-session-1::fwd', false],
    ['connection-success-session-', false],
    ['connection-success-session-1 ', false],
    ['Connection-success-session-1', false],
  ])('a listener of connection-success-session-1 hears %s: %s', (emitted, heard) => {
    const hub = createEventHub();
    const got = [];
    hub.add('connection-success-session-1', (p) => got.push(p));
    hub.add('connection-success-session-12', () => {});
    hub.add('connection-success-session-1::sftp', () => {});
    hub.emit(emitted, 'x');
    expect(got).toEqual(heard ? ['x'] : []);
  });

  it('releases once per subscription, also the same handler twice', () => {
    const hub = createEventHub();
    const got = [];
    const h = (p) => got.push(p);
    const r1 = hub.add('e', h);
    const r2 = hub.add('e', h);
    hub.emit('e', 1);
    r1();
    r1();
    hub.emit('e', 2);
    r2();
    hub.emit('e', 3);
    expect(got).toEqual([1, 1, 2]);
    expect(hub.count('e')).toBe(0);
  });

  it('a failing handler does not stop the others; release during emit holds', () => {
    const errors = [];
    const hub = createEventHub((name, e) => errors.push([name, e.message]));
    const got = [];
    let releaseLast = null;
    hub.add('e', () => {
      throw new Error('boom');
    });
    hub.add('e', () => {
      got.push('second');
      releaseLast();
    });
    releaseLast = hub.add('e', () => got.push('third'));
    hub.emit('e', null);
    expect(got).toEqual(['second']);
    expect(errors).toEqual([['e', 'boom']]);
  });
});
