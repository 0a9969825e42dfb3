import { describe, expect, test } from 'vitest';
import {
  columnsTitle,
  pinTerminal,
  shownPins,
  terminalCountText,
  tileStatusText,
  tileTerminalTitle,
  unpinSession,
  unpinTerminal,
  wallButtonTitle,
} from './wall_rules.js';

const pin = (s, t) => ({ id: `wall-${t}`, sessionId: s, terminalId: t });

describe('pin operations', () => {
  const two = [pin('session-1', 'session-1-term-1'), pin('session-2', 'session-2-term-1')];
  test.each([
    ['pin appends', [], ['session-1', 'session-1-term-1'], [pin('session-1', 'session-1-term-1')]],
    ['pinning twice gives one pin', two, ['session-1', 'session-1-term-1'], two],
    ['pins keep their order', two, ['session-1', 'session-1-term-2'], [...two, pin('session-1', 'session-1-term-2')]],
    ['no terminal, no pin', two, ['session-1', undefined], two],
  ])('%s', (_, pins, [s, t], expected) => {
    expect(pinTerminal(pins, s, t)).toEqual(expected);
  });
  test.each([
    ['unpin one terminal', (p) => unpinTerminal(p, 'session-1-term-1'), ['session-2-term-1', 'session-1-term-2']],
    ['unpin an unknown terminal', (p) => unpinTerminal(p, 'x'), ['session-1-term-1', 'session-2-term-1', 'session-1-term-2']],
    ['unpin a whole session', (p) => unpinSession(p, 'session-1'), ['session-2-term-1']],
  ])('%s', (_, op, ids) => {
    const pins = [pin('session-1', 'session-1-term-1'), pin('session-2', 'session-2-term-1'), pin('session-1', 'session-1-term-2')];
    expect(op(pins).map((p) => p.terminalId)).toEqual(ids);
  });
  test('pins of closed tabs are not drawn', () => {
    expect(shownPins([pin('a', 'a-term-1'), pin('b', 'b-term-1')], [{ id: 'b' }]).map((p) => p.sessionId)).toEqual(['b']);
  });
});

describe('texts', () => {
  test.each([
    [0, 'Wall — pinboard for terminals across servers'],
    [1, 'Wall · 1 pinned terminal'],
    [2, 'Wall · 2 pinned terminals'],
  ])('button with %i pins', (n, text) => {
    expect(wallButtonTitle(n)).toBe(text);
  });
  test.each([
    [1, '1 column per row'],
    [6, '6 columns per row'],
  ])('columns %i', (n, text) => {
    expect(columnsTitle(n)).toBe(text);
  });
  test('terminal counts and titles', () => {
    expect(terminalCountText(1)).toBe('1 term');
    expect(terminalCountText(3)).toBe('3 terms');
    expect(tileTerminalTitle([{ id: 't1', title: 'Terminal 1' }], 't1')).toBe('Terminal 1');
    expect(tileTerminalTitle([], 't9')).toBe('t9');
    expect(tileStatusText('disconnected')).toBe('SESSION DISCONNECTED');
  });
});
