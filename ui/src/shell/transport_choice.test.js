import { describe, expect, it } from 'vitest';
import { chooseTransport } from './transport_choice.js';

describe('transport choice', () => {
  it.each([
    ['window scheme', { protocol: 'tessaline:', hash: '' }, null, { kind: 'webkit' }],
    ['window scheme ignores a bridge fragment', { protocol: 'tessaline:', hash: '#bridge=abc' }, null, { kind: 'webkit' }],
    ['https is not the bridge', { protocol: 'https:', hash: '#bridge=abc' }, 'kept', { kind: 'webkit' }],
    ['http with token', { protocol: 'http:', hash: '#bridge=abc' }, null, { kind: 'bridge', token: 'abc', fromFragment: true }],
    ['fragment wins over stored', { protocol: 'http:', hash: '#bridge=new' }, 'old', { kind: 'bridge', token: 'new', fromFragment: true }],
    ['token among other params', { protocol: 'http:', hash: '#x=1&bridge=t0k' }, null, { kind: 'bridge', token: 't0k', fromFragment: true }],
    ['reload uses stored token', { protocol: 'http:', hash: '' }, 'abc', { kind: 'bridge', token: 'abc', fromFragment: false }],
    ['empty token uses stored', { protocol: 'http:', hash: '#bridge=' }, 'abc', { kind: 'bridge', token: 'abc', fromFragment: false }],
    ['http without any token', { protocol: 'http:', hash: '#other' }, null, { kind: 'webkit' }],
  ])('%s', (_, location, stored, expected) => {
    expect(chooseTransport(location, stored)).toEqual(expected);
  });
});
