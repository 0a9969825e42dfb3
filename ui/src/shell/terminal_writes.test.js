import { describe, expect, it, vi } from 'vitest';

vi.mock('./transport.js', () => ({ invoke: vi.fn() }));
const { createTerminalWriter } = await import('./terminal_writes.js');

// A send whose answers the test releases by hand, in any order.
function heldSend() {
  const calls = [];
  const send = (id, bytes) =>
    new Promise((resolve, reject) => {
      calls.push({ id, bytes: [...bytes], resolve, reject });
    });
  return { calls, send };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('terminal writes', () => {
  it('keeps one write in flight per terminal and sends what waited in one piece, in order', async () => {
    const { calls, send } = heldSend();
    const write = createTerminalWriter(send);
    const done = [write('t1', [1]), write('t1', [2]), write('t1', [3, 4]), write('t2', [9])];
    await settle();
    expect(calls.map((c) => [c.id, c.bytes])).toEqual([
      ['t1', [1]],
      ['t2', [9]],
    ]);
    calls[0].resolve();
    await settle();
    expect(calls.map((c) => c.bytes)).toEqual([[1], [9], [2, 3, 4]]);
    calls[1].resolve();
    calls[2].resolve();
    await expect(Promise.all(done)).resolves.toBeDefined();
    // An idle terminal sends at once again.
    void write('t1', [5]);
    await settle();
    expect(calls.at(-1).bytes).toEqual([5]);
  });

  it('a failed write rejects the keystrokes it carried and the next batch still goes', async () => {
    const { calls, send } = heldSend();
    const write = createTerminalWriter(send);
    const first = write('t', [1]);
    const second = write('t', [2]);
    const third = write('t', [3]);
    await settle();
    calls[0].reject('Terminal not found');
    await expect(first).rejects.toBe('Terminal not found');
    await settle();
    expect(calls[1].bytes).toEqual([2, 3]);
    calls[1].reject('gone');
    await expect(second).rejects.toBe('gone');
    await expect(third).rejects.toBe('gone');
  });

  it('a send that throws is a failed write, not a stuck terminal', async () => {
    let n = 0;
    const write = createTerminalWriter(() => {
      n += 1;
      if (n === 1) throw new Error('no channel');
      return Promise.resolve();
    });
    await expect(write('t', [1])).rejects.toThrow('no channel');
    await expect(write('t', [2])).resolves.toBeUndefined();
  });

  it('a waiting batch stops growing at its size and the rest follows in the next', async () => {
    const { calls, send } = heldSend();
    const write = createTerminalWriter(send, 4);
    void write('t', [0]);
    void write('t', [1, 2]);
    void write('t', [3, 4]);
    void write('t', [5, 6, 7, 8, 9]);
    await settle();
    for (let i = 0; i < 4; i += 1) {
      calls.at(-1).resolve();
      await settle();
    }
    expect(calls.map((c) => c.bytes)).toEqual([[0], [1, 2, 3, 4], [5, 6, 7, 8, 9]]);
  });
});
