import { describe, expect, it } from 'vitest';
import { decodeEnvelope, parsePayload } from './envelope.js';

const MALFORMED = { ok: false, error: 'Malformed answer from the back end' };

describe('answer envelope', () => {
  it.each([
    ['result', '{"ok":{"version":"0.3.8"}}', { ok: true, value: { version: '0.3.8' } }],
    ['null result', '{"ok":null}', { ok: true, value: null }],
    ['false result', '{"ok":false}', { ok: true, value: false }],
    ['error text', '{"err":"Profile is locked"}', { ok: false, error: 'Profile is locked' }],
    ['error wins', '{"ok":1,"err":"x"}', { ok: false, error: 'x' }],
    ['non-text error', '{"err":{"code":3}}', { ok: false, error: '{"code":3}' }],
    ['already parsed', { ok: [1, 2] }, { ok: true, value: [1, 2] }],
    ['not JSON', 'nope', MALFORMED],
    ['neither key', '{"value":1}', MALFORMED],
    ['not an object', '42', MALFORMED],
    ['null', 'null', MALFORMED],
  ])('%s', (_, answer, expected) => {
    expect(decodeEnvelope(answer)).toEqual(expected);
  });

  it.each([
    ['{"a":1}', { a: 1 }],
    ['"text"', 'text'],
    ['null', null],
    ['not json', 'not json'],
  ])('payload %s', (text, expected) => {
    expect(parsePayload(text)).toEqual(expected);
  });
});
