import { describe, expect, test } from 'vitest';
import { EMPTY_PROMPTS, hostKeyCard, kbiFields, kbiTitle, promptStep } from './prompts.js';

function run(state, events) {
  const sent = [];
  for (const ev of events) {
    const out = promptStep(state, ev);
    state = out.state;
    if (out.send) sent.push(out.send);
  }
  return { state, sent };
}

describe('answers by nonce', () => {
  test('two sessions answer their own nonces', () => {
    let a = run(EMPTY_PROMPTS, [{ type: 'host-key', payload: { nonce: 'na', host: 'a' } }]).state;
    let b = run(EMPTY_PROMPTS, [{ type: 'host-key', payload: { nonce: 'nb', host: 'b' } }]).state;
    const fromB = run(b, [{ type: 'answer-host-key', nonce: 'nb', accepted: false }]);
    const fromA = run(a, [{ type: 'answer-host-key', nonce: 'na', accepted: true }]);
    expect(fromA.sent).toEqual([{ invoke: 'verify_fingerprint_response', args: { nonce: 'na', accepted: true } }]);
    expect(fromB.sent).toEqual([{ invoke: 'verify_fingerprint_response', args: { nonce: 'nb', accepted: false } }]);
  });

  test.each([
    ['dismissed host key', [{ type: 'host-key', payload: { nonce: 'n1' } }, { type: 'host-key-dismiss' }, { type: 'answer-host-key', nonce: 'n1', accepted: true }]],
    ['replaced host key', [{ type: 'host-key', payload: { nonce: 'n1' } }, { type: 'host-key', payload: { nonce: 'n2' } }, { type: 'answer-host-key', nonce: 'n1', accepted: true }]],
    ['host key without nonce', [{ type: 'host-key', payload: { host: 'h' } }, { type: 'answer-host-key', nonce: undefined, accepted: true }]],
    ['dismissed kbi', [{ type: 'kbi', payload: { nonce: 'k', prompts: [{ prompt: 'Code:' }] } }, { type: 'kbi-dismiss' }, { type: 'answer-kbi', nonce: 'k' }]],
  ])('%s sends nothing', (_name, events) => {
    expect(run(EMPTY_PROMPTS, events).sent).toEqual([]);
  });

  test('a replaced card keeps the newer question', () => {
    const { state } = run(EMPTY_PROMPTS, [
      { type: 'host-key', payload: { nonce: 'n1' } },
      { type: 'host-key', payload: { nonce: 'n2' } },
      { type: 'answer-host-key', nonce: 'n1', accepted: true },
    ]);
    expect(state.hostKey.nonce).toBe('n2');
  });

  test.each([
    ['answers as typed', [{ type: 'type-answer', nonce: 'k', index: 1, text: '123456' }, { type: 'answer-kbi', nonce: 'k' }], ['', '123456']],
    ['cancel sends null', [{ type: 'answer-kbi', nonce: 'k', cancel: true }], null],
  ])('kbi %s', (_name, events, responses) => {
    const kbi = { type: 'kbi', payload: { nonce: 'k', prompts: [{ prompt: 'User:', echo: true }, { prompt: 'Code:', echo: false }] } };
    const { state, sent } = run(EMPTY_PROMPTS, [kbi, ...events]);
    expect(sent).toEqual([{ invoke: 'submit_kbi_response', args: { nonce: 'k', responses } }]);
    expect(state.kbi).toBeNull();
  });

  test('no prompts submits an empty list', () => {
    const { sent } = run(EMPTY_PROMPTS, [{ type: 'kbi', payload: { nonce: 'k', prompts: [] } }, { type: 'answer-kbi', nonce: 'k' }]);
    expect(sent[0].args.responses).toEqual([]);
  });

  test('a new question resets the answers; a dismiss clears them', () => {
    const typed = run(EMPTY_PROMPTS, [
      { type: 'kbi', payload: { nonce: 'k', prompts: [{ prompt: 'a' }] } },
      { type: 'type-answer', nonce: 'k', index: 0, text: 'x' },
    ]).state;
    expect(typed.answers).toEqual(['x']);
    expect(promptStep(typed, { type: 'kbi', payload: { nonce: 'k2', prompts: [{}, {}] } }).state.answers).toEqual(['', '']);
    expect(promptStep(typed, { type: 'kbi-dismiss' }).state.answers).toEqual([]);
    expect(promptStep(typed, { type: 'kbi', payload: { nonce: 'k3', prompts: 'nope' } }).state.answers).toEqual([]);
  });
});

describe('card texts', () => {
  test.each([
    [{ mismatch: true, host: 'h', keyType: 'ssh-ed25519', fingerprint: 'SHA256:new', priorFingerprints: ['SHA256:a', 'SHA256:b'] }, 'Host key has CHANGED', 'New ssh-ed25519 fingerprint: SHA256:new', 'Previously trusted: SHA256:a, SHA256:b', 'Accept new key', 'Abort'],
    [{ mismatch: true, host: 'h', keyType: 'k', fingerprint: 'f', priorFingerprints: [] }, 'Host key has CHANGED', 'New k fingerprint: f', null, 'Accept new key', 'Abort'],
    [{ mismatch: false, host: 'h', keyType: 'ssh-rsa', fingerprint: 'f' }, 'Unknown host fingerprint', 'ssh-rsa key fingerprint is f.', null, 'Accept & save', 'Reject'],
  ])('host key card %#', (q, title, keyLine, prior, accept, reject) => {
    expect(hostKeyCard(q)).toMatchObject({ title, keyLine, prior, accept, reject });
  });

  test.each([
    [{ name: '  ' }, 'Verification required'],
    [{ name: 'Duo' }, 'Duo'],
    [{}, 'Verification required'],
  ])('kbi title of %j', (q, title) => {
    expect(kbiTitle(q)).toBe(title);
  });

  test('fields label and mask', () => {
    expect(kbiFields({ prompts: [{ prompt: '', echo: true }, { prompt: 'Code: ', echo: false }] })).toEqual([
      { label: 'Response', secret: false },
      { label: 'Code: ', secret: true },
    ]);
  });
});
