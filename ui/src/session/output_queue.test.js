import { describe, expect, test } from 'vitest';
import { createOutputQueue } from './output_queue.js';
import { base64ToBytes, base64ToBytesByLoop } from './terminal_rules.js';

// A widget stand-in that parses only when told to.
function widget() {
  const handed = [];
  return {
    handed,
    write: (bytes, done) => handed.push({ bytes, done }),
    parseNext() {
      const next = handed.find((h) => !h.parsed);
      next.parsed = true;
      next.done();
    },
    text: () => handed.map((h) => String.fromCharCode(...h.bytes)).join(''),
  };
}
const bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));

describe('output queue', () => {
  test.each([
    // pieces, high water, pieces handed before any is parsed
    [['ab', 'cd', 'ef'], 4, 2],
    [['ab', 'cd', 'ef'], 6, 3],
    [['abcdefgh', 'ij'], 4, 1], // a piece above the bound still goes when the widget is idle
    [['a', 'b', 'c', 'd', 'e'], 1, 1],
  ])('%j with a bound of %i hands %i pieces at once', (pieces, highWater, atOnce) => {
    const w = widget();
    const q = createOutputQueue(w.write, highWater);
    for (const p of pieces) q.push(bytes(p));
    expect(w.handed.length).toBe(atOnce);
    expect(q.pendingBytes()).toBe(pieces.join('').length);
    while (w.handed.some((h) => !h.parsed)) w.parseNext();
    expect(w.text()).toBe(pieces.join(''));
    expect(q.pendingBytes()).toBe(0);
  });

  test('keeps arrival order over many pieces and a small bound', () => {
    const w = widget();
    const q = createOutputQueue(w.write, 10);
    const pieces = Array.from({ length: 500 }, (_, i) => `${i};`);
    pieces.forEach((p, i) => {
      q.push(bytes(p));
      if (i % 3 === 0) w.parseNext();
    });
    while (w.handed.some((h) => !h.parsed)) w.parseNext();
    expect(w.text()).toBe(pieces.join(''));
  });

  test.each([
    [10, 4, [4, 4, 2]],
    [8, 4, [4, 4]],
    [3, 4, [3]],
  ])('a piece of %i bytes goes over in slices of at most %i', (size, slice, sizes) => {
    const w = widget();
    const q = createOutputQueue(w.write, 1, slice);
    const piece = Uint8Array.from({ length: size }, (_, i) => 65 + (i % 26));
    q.push(piece);
    while (w.handed.some((h) => !h.parsed)) w.parseNext();
    expect(w.handed.map((h) => h.bytes.length)).toEqual(sizes);
    expect(w.text()).toBe(String.fromCharCode(...piece));
  });

  test('tells each parsed piece, and nothing once closed', () => {
    const w = widget();
    const parsed = [];
    const q = createOutputQueue(w.write, 2, 64, (n) => parsed.push(n));
    q.push(bytes('ab'));
    q.push(bytes('cde'));
    w.parseNext();
    expect(parsed).toEqual([2]);
    expect(q.pendingBytes()).toBe(3);
    q.close();
    w.parseNext();
    expect(parsed).toEqual([2]);
    expect(q.pendingBytes()).toBe(0);
  });

  test('empty pieces are skipped and nothing is handed after close', () => {
    const w = widget();
    const q = createOutputQueue(w.write, 2);
    q.push(new Uint8Array(0));
    expect(w.handed.length).toBe(0);
    q.push(bytes('ab'));
    q.push(bytes('cd'));
    q.close();
    w.parseNext();
    q.push(bytes('ef'));
    expect(w.text()).toBe('ab');
  });
});

describe('base64 to bytes', () => {
  test.each([
    ['', []],
    ['AA==', [0]],
    ['/+8=', [255, 239]],
    ['aGVsbG8=', [104, 101, 108, 108, 111]],
  ])('%j', (b64, expected) => {
    expect([...base64ToBytes(b64)]).toEqual(expected);
    expect([...base64ToBytesByLoop(b64)]).toEqual(expected);
  });
  test('invalid text is refused by both roads', () => {
    expect(() => base64ToBytes('@@')).toThrow();
    expect(() => base64ToBytesByLoop('@@')).toThrow();
  });
});
