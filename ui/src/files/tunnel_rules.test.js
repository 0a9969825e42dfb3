import { describe, expect, test } from 'vitest';
import { appendAllCapped, appendCapped, followsEnd, logKey } from './log_rules.js';
import { countLabel, emptyLogText, exposesBeyondLoopback, formError, listenError, logView, targetError, tunnelsById, withTunnelUpdate } from './tunnel_rules.js';

describe('listen check', () => {
  test.each([
    ['1080', null],
    ['0.0.0.0:8080', null],
    [' 127.0.0.1:65535 ', null],
    ['8080:', 'Listen port must be between 1 and 65535 (got "")'],
    ['70000', 'Listen port must be between 1 and 65535 (got "70000")'],
    ['0', 'Listen port must be between 1 and 65535 (got "0")'],
    ['80a', 'Listen port must be between 1 and 65535 (got "80a")'],
    ['', 'Listen port must be between 1 and 65535 (got "")'],
  ])('%j', (local, want) => expect(listenError(local)).toBe(want));
});

describe('target check', () => {
  test.each([
    ['intranet:80', null],
    ['[::1]:22', null],
    [' host:443 ', null],
    [':80', 'Target must be host:port with a valid port (got ":80")'],
    ['intranet', 'Target must be host:port with a valid port (got "intranet")'],
    ['h:0', 'Target must be host:port with a valid port (got "h:0")'],
    ['', 'Target must be host:port with a valid port (got "")'],
  ])('%j', (remote, want) => expect(targetError(remote)).toBe(want));
});

test.each([
  [{ type: 'D', local: '1080', remote: 'junk' }, null],
  [{ type: 'L', local: '1080', remote: 'junk' }, 'Target must be host:port with a valid port (got "junk")'],
  [{ type: 'R', local: '99999', remote: 'a:1' }, 'Listen port must be between 1 and 65535 (got "99999")'],
])('form check %j', (form, want) => expect(formError(form)).toBe(want));

test.each([
  ['D', '1080', false],
  ['D', '127.0.0.1:1080', false],
  ['L', 'localhost:8080', false],
  ['L', '[::1]:8080', false],
  ['L', '127.3.2.1:8080', false],
  ['D', '0.0.0.0:1080', true],
  ['L', '192.168.1.5:8080', true],
  ['L', ':8080', false],
  ['R', '0.0.0.0:8080', false],
])('exposure of %s %s', (type, local, want) => expect(exposesBeyondLoopback(type, local)).toBe(want));

test('updates: closed removes, others store, no id ignored', () => {
  let m = tunnelsById([{ id: 'a', state: 'listening' }]);
  m = withTunnelUpdate(m, { id: 'b', state: 'starting' });
  expect([...m.keys()]).toEqual(['a', 'b']);
  m = withTunnelUpdate(m, { state: 'error' });
  expect(m.size).toBe(2);
  m = withTunnelUpdate(m, { id: 'a', state: 'closed' });
  expect([...m.keys()]).toEqual(['b']);
});

test('log cap keeps the last 200 and the filter counts one tunnel', () => {
  let log = [];
  for (let i = 0; i < 201; i += 1) log = appendCapped(log, { tunnel_id: i % 2 ? 'x' : 'y', n: i });
  expect(log.length).toBe(200);
  expect(log[0].n).toBe(1);
  expect(log[199].n).toBe(200);
  expect(logView(log, 'x').length).toBe(100);
  expect(logView(log, null).length).toBe(200);
});

test.each([
  [{ scrollTop: 0, scrollHeight: 1000, clientHeight: 969 }, true],
  [{ scrollTop: 0, scrollHeight: 1000, clientHeight: 968 }, false],
  [{ scrollTop: 500, scrollHeight: 600, clientHeight: 100 }, true],
])('follow rule %j', (box, want) => expect(followsEnd(box)).toBe(want));

test.each([
  [1, '1 tunnel'],
  [0, '0 tunnels'],
  [2, '2 tunnels'],
])('count %i', (n, want) => expect(countLabel(n)).toBe(want));

test('empty log texts', () => {
  expect(emptyLogText('t1')).toBe('No log entries for this tunnel.');
  expect(emptyLogText(null)).toBe('No log entries yet.');
});

test('a batch appended at once keeps the same last 200', () => {
  const one = Array.from({ length: 150 }, (_, i) => ({ n: i }));
  const more = Array.from({ length: 120 }, (_, i) => ({ n: 150 + i }));
  const all = appendAllCapped(one, more);
  expect(all.length).toBe(200);
  expect(all[0].n).toBe(70);
  expect(all[199].n).toBe(269);
  expect(appendAllCapped(one, [])).toBe(one);
});

test('row keys follow the record object', () => {
  const a = { n: 1 };
  const b = { n: 1 };
  expect(logKey(a)).toBe(logKey(a));
  expect(logKey(a)).not.toBe(logKey(b));
});
