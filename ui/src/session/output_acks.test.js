import { describe, expect, test } from 'vitest';
import { createOutputAcks } from './output_acks.js';

// A view stand-in: bytes it has received and not yet parsed.
function view(acks, id) {
  let pending = 0;
  const handle = acks.join(id, () => pending);
  return {
    receive(n) {
      pending += n;
      handle.received(n);
    },
    parse(n) {
      pending -= n;
      handle.parsed();
    },
    leave: () => handle.leave(),
  };
}

function recorder() {
  const sent = [];
  const acks = createOutputAcks((id, n) => sent.push([id, n]), 10);
  return { sent, acks, total: (id) => sent.filter(([t]) => t === id).reduce((a, [, n]) => a + n, 0) };
}

describe('output acknowledgements', () => {
  test('go in steps of parsed bytes, the remainder waiting for the next step', () => {
    const { sent, acks, total } = recorder();
    const v = view(acks, 't');
    v.receive(25);
    v.parse(4);
    v.parse(5);
    expect(sent).toEqual([]);
    v.parse(1);
    expect(sent).toEqual([['t', 10]]);
    v.parse(15);
    expect(total('t')).toBe(25);
    // Another terminal keeps its own count.
    const w = view(acks, 'u');
    w.receive(12);
    w.parse(12);
    expect(sent.at(-1)).toEqual(['u', 12]);
  });

  test('of a terminal drawn twice follow the slower view, and the faster once the slower goes', () => {
    const { acks, total } = recorder();
    const own = view(acks, 't');
    own.receive(30);
    own.parse(30);
    expect(total('t')).toBe(30);
    // A tile joins later: it counts from where the stream was then.
    const tile = view(acks, 't');
    own.receive(40);
    tile.receive(40);
    own.parse(40);
    expect(total('t')).toBe(30);
    tile.parse(25);
    expect(total('t')).toBe(55);
    tile.leave();
    expect(total('t')).toBe(70);
  });

  test('of a terminal opened again start from nothing', () => {
    const { acks, total } = recorder();
    const first = view(acks, 't');
    first.receive(15);
    first.parse(15);
    first.leave();
    const again = view(acks, 't');
    again.receive(10);
    again.parse(10);
    expect(total('t')).toBe(25);
  });
});
