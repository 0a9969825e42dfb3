import { expect, test } from 'vitest';
import { builtInRows, formatCustom, formatDuration, formatLoad, formatMetric, formatPercent, formatRate, formatSince } from './monitor_format.js';

test.each([
  [100, '800 bps'],
  [1249, '10.0 Kbps'],
  [124999, '1000.0 Kbps'],
  [125000, '1.00 Mbps'],
  [125000000, '1.00 Gbps'],
  [-1, '—'],
  [undefined, '—'],
  [NaN, '—'],
])('rate %s', (v, want) => expect(formatRate(v)).toBe(want));

test.each([
  [59999, '59s'],
  [60000, '1m 0s'],
  [3600000, '1h 0m'],
  [3725000, '1h 2m'],
  [0, '0s'],
])('duration %d', (ms, want) => expect(formatDuration(ms)).toBe(want));

test.each([
  [0.5, '%', '0.500 %'],
  [123.4, 'ms', '123 ms'],
  [42, '', '42.00'],
  [42, null, '42.00'],
  [-150, undefined, '-150'],
  [undefined, '%', '—'],
])('custom %s %s', (v, unit, want) => expect(formatCustom(v, unit)).toBe(want));

test.each([
  [null, 'never'],
  [10_000, 'just now'],
  [9_000, '1s ago'],
  [10_000 - 59_999, '59s ago'],
  [10_000 - 60_000, '1m ago'],
  [10_000 - 7_200_000, '2h ago'],
  [20_000, 'just now'],
])('since %s', (ts, want) => expect(formatSince(10_000, ts)).toBe(want));

test('percent, load, metric dispatch', () => {
  expect(formatPercent(42.54)).toBe('42.5%');
  expect(formatLoad(0.372)).toBe('0.37');
  expect(formatMetric('disk', 3)).toBe('3.0%');
  expect(formatMetric('net_out', 100)).toBe('800 bps');
  expect(formatMetric('cpu', undefined)).toBe('—');
});

test('built-in rows follow the group order whatever the stored order', () => {
  expect(builtInRows(['net', 'cpu', 'load'])).toEqual(['cpu', 'load', 'net_in', 'net_out']);
  expect(builtInRows(null)).toEqual([]);
});
