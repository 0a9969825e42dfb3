import { describe, expect, test } from 'vitest';
import {
  broadcastButtonTitle,
  broadcastStatusWord,
  emptyBroadcast,
  fanOutTerminals,
  registerTerminal,
  toggleTargetIn,
  unregisterTerminal,
  withTargets,
  withoutSession,
} from './broadcast_rules.js';

const state = (enabled, targets, terminals) => ({
  enabled,
  targetSessionIds: new Set(targets),
  sessionTerminalMap: new Map(Object.entries(terminals)),
});
const TERMS = { a: 'a-term-1', b: 'b-term-1', c: 'c-term-2' };

describe('fan-out of one input', () => {
  test.each([
    ['off', state(false, ['a', 'b', 'c'], TERMS), 'a', []],
    ['one target only', state(true, ['a'], TERMS), 'a', []],
    ['sender not a target', state(true, ['b', 'c', 'd'], TERMS), 'a', []],
    ['two targets', state(true, ['a', 'b'], TERMS), 'a', ['b-term-1']],
    ['in the targets order', state(true, ['c', 'a', 'b'], TERMS), 'a', ['c-term-2', 'b-term-1']],
    ['a target with no terminal is skipped', state(true, ['a', 'd', 'b'], TERMS), 'a', ['b-term-1']],
    ['no target has a terminal', state(true, ['a', 'd'], TERMS), 'a', []],
  ])('%s', (_, s, sender, expected) => {
    expect(fanOutTerminals(s, sender)).toEqual(expected);
  });
});

describe('operations', () => {
  test('toggling a target adds and removes it', () => {
    const once = toggleTargetIn(emptyBroadcast(), 'a');
    expect([...once.targetSessionIds]).toEqual(['a']);
    expect(toggleTargetIn(once, 'a').targetSessionIds.size).toBe(0);
  });
  test('registering the same terminal again answers the same state', () => {
    const s = registerTerminal(emptyBroadcast(), 'a', 't1');
    expect(registerTerminal(s, 'a', 't1')).toBe(s);
    expect(registerTerminal(s, 'a', 't2').sessionTerminalMap.get('a')).toBe('t2');
  });
  test.each([
    ['its own terminal is removed', 't1', undefined],
    ['a stale terminal leaves the successor', 't0', 't1'],
  ])('unregister: %s', (_, who, left) => {
    const s = registerTerminal(emptyBroadcast(), 'a', 't1');
    expect(unregisterTerminal(s, 'a', who).sessionTerminalMap.get('a')).toBe(left);
  });
  test('removing a session drops its target and terminal and keeps the rest', () => {
    const s = withoutSession(state(true, ['a', 'b'], TERMS), 'a');
    expect(s.enabled).toBe(true);
    expect([...s.targetSessionIds]).toEqual(['b']);
    expect([...s.sessionTerminalMap.keys()]).toEqual(['b', 'c']);
  });
  test('selecting all sets exactly those targets', () => {
    expect([...withTargets(state(true, ['x'], {}), ['a', 'b', 'c', 'd']).targetSessionIds]).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('texts', () => {
  test.each([
    [state(false, ['a', 'b'], {}), 'Off', 'Broadcast input to multiple sessions'],
    [state(true, ['a'], {}), 'Pick 2+', 'Broadcasting to 1 session'],
    [state(true, [], {}), 'Pick 2+', 'Broadcasting to 0 sessions'],
    [state(true, ['a', 'b', 'c', 'd'], {}), 'Live · 4', 'Broadcasting to 4 sessions'],
  ])('%#', (s, word, title) => {
    expect(broadcastStatusWord(s)).toBe(word);
    expect(broadcastButtonTitle(s)).toBe(title);
  });
});
