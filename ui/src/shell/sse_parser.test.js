import { describe, expect, it } from 'vitest';
import { createSseParser } from './sse_parser.js';

function run(chunks) {
  const events = [];
  const parser = createSseParser((name, data) => events.push([name, data]));
  for (const c of chunks) parser.push(c);
  return events;
}

describe('SSE parser', () => {
  it.each([
    ['one event', ['event: a\ndata: 1\n\n'], [['a', '1']]],
    ['two events in one chunk', ['event: a\ndata: 1\n\nevent: b\ndata: {"x":2}\n\n'], [['a', '1'], ['b', '{"x":2}']]],
    ['split anywhere', ['eve', 'nt: a\nda', 'ta: hel', 'lo\n', '\n'], [['a', 'hello']]],
    ['CR LF line ends', ['event: a\r\ndata: 1\r\n\r\n'], [['a', '1']]],
    ['CR LF split between CR and LF', ['event: a\r', '\ndata: 1\r', '\n\r', '\n'], [['a', '1']]],
    ['bare CR line ends', ['event: a\rdata: 1\r\r'], [['a', '1']]],
    ['multi-line data joined by LF', ['data: x\ndata: y\n\n'], [['message', 'x\ny']]],
    ['no event name is "message"', ['data: 5\n\n'], [['message', '5']]],
    ['comments and ids ignored', [': keep-alive\n\nid: 7\nevent: a\nretry: 10\ndata: z\n\n'], [['a', 'z']]],
    ['no blank after colon', ['event:a\ndata:1\n\n'], [['a', '1']]],
    ['only one leading blank dropped', ['data:  two\n\n'], [['message', ' two']]],
    ['event without data not dispatched', ['event: a\n\n'], []],
    ['incomplete event waits', ['event: a\ndata: 1\n'], []],
    ['name does not leak to next event', ['event: a\ndata: 1\n\ndata: 2\n\n'], [['a', '1'], ['message', '2']]],
    ['CR at a chunk end, then a line', ['data: 1\r', 'data: 2\r\r'], [['message', '1\n2']]],
    ['a line over many chunks, then a CR inside a later chunk', ['da', 'ta', ': l', 'on', 'g\r\ndata: x\r', '\r'], [['message', 'long\nx']]],
  ])('%s', (_, chunks, expected) => {
    expect(run(chunks)).toEqual(expected);
  });

  it('a large event over many small chunks arrives whole, once', () => {
    const payload = 'A'.repeat(300_000);
    const stream = `event: terminal-output-t\ndata: "${payload}"\n\nevent: b\ndata: 1\n\n`;
    for (const size of [1, 7, 4096, 65_536]) {
      const chunks = [];
      // One-byte chunks only over the event's edges, to keep the run short.
      for (let i = 0; i < stream.length; i += size > 1 || i < 40 || i > stream.length - 40 ? size : 997) {
        chunks.push(stream.slice(i, i + (size > 1 || i < 40 || i > stream.length - 40 ? size : 997)));
      }
      expect(chunks.join('')).toBe(stream);
      expect(run(chunks)).toEqual([['terminal-output-t', `"${payload}"`], ['b', '1']]);
    }
  });

  it('reset drops a half-read event', () => {
    const events = [];
    const parser = createSseParser((name, data) => events.push([name, data]));
    parser.push('event: a\ndata: half');
    parser.reset();
    parser.push('event: b\ndata: 2\n\n');
    expect(events).toEqual([['b', '2']]);
  });
});
