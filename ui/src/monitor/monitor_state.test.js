import { describe, expect, test, vi } from 'vitest';
import { HISTORY_CAP, allButton, pickable, probeReadNothing, statusChip, toggledGroups, withSample, withoutNode } from './monitor_state.js';
import { sparklinePaths } from './sparkline.js';
import { beepAllowed, createBeeper, createOutageBeeper } from './beep.js';
import { readField, fieldOf } from './settings_fields.js';
import { newMetric, sameMetrics } from './custom_metrics.js';

describe('history', () => {
  test('the 61st sample drops the oldest; keys grow from their first sample', () => {
    let h = {};
    h = withSample(h, { node_id: 7, values: { mem: 1 } });
    for (let i = 2; i <= 61; i += 1) h = withSample(h, { node_id: 7, values: { mem: i, cpu: i } });
    expect(h[7].mem.length).toBe(HISTORY_CAP);
    expect(h[7].mem[0]).toBe(2);
    expect(h[7].mem[59]).toBe(61);
    expect(h[7].cpu.length).toBe(60);
    expect(h[7].cpu[0]).toBe(2);
    expect(withoutNode(h, 7)).toEqual({});
    expect(withSample(h, null)).toBe(h);
  });
});

describe('sparkline', () => {
  test('one point draws only the baseline', () => expect(sparklinePaths([5])).toEqual({ baseline: 15 }));
  test('percent bounds', () => {
    expect(sparklinePaths([0, 100], { min: 0, max: 100 })).toEqual({
      line: 'M0.0,14.0 L140.0,2.0',
      area: 'M0.0,14.0 L140.0,2.0 L140.0,16 L0.0,16 Z',
    });
  });
  test('automatic bounds: flat series gets a range of 1', () => {
    expect(sparklinePaths([3, 3, 3]).line).toBe('M0.0,14.0 L70.0,14.0 L140.0,14.0');
    expect(sparklinePaths([1, 5]).line).toBe('M0.0,14.0 L140.0,2.0');
  });
});

test.each([
  [{ paused: true, outage_since_ms: 5, connected: true }, 'paused'],
  [{ paused: false, outage_since_ms: 5, connected: true }, 'outage'],
  [{ paused: false, outage_since_ms: null, connected: true }, 'live'],
  [{ paused: false, outage_since_ms: null, connected: false }, 'offline'],
])('status chip %j', (row, want) => expect(statusChip(row)).toBe(want));

test.each([
  [[{ paused: true }, { paused: false }], 'Pause All', false],
  [[{ paused: true }], 'Resume All', false],
  [[], 'Start All', true],
])('all-nodes button', (rows, label, disabled) => {
  expect(allButton(rows).label).toBe(label);
  expect(allButton(rows).disabled).toBe(disabled);
});

test('the picker never offers a monitored server', () => {
  expect(pickable([{ id: 1 }, { id: 2 }], [{ node_id: 1 }]).map((s) => s.id)).toEqual([2]);
  expect(pickable([{ id: 1 }], [{ node_id: 1 }])).toEqual([]);
});

test.each([
  [['cpu', 'mem'], 'net', ['cpu', 'mem', 'net']],
  [['cpu', 'mem'], 'cpu', ['mem']],
  [undefined, 'disk', ['disk']],
])('toggle %j %s', (list, key, want) => expect(toggledGroups(list, key)).toEqual(want));

describe('beep cooldown', () => {
  const on = (secs) => ({ beep_on_outage: true, beep_cooldown_secs: secs });
  test.each([
    [null, 0, 100000, false],
    [{ beep_on_outage: false, beep_cooldown_secs: 0 }, 0, 100000, false],
    [on(10), 0, 10000, true],
    [on(10), 5000, 14999, false],
    [on(0), 5000, 5000, true],
    [on(-3), 5000, 5000, true],
  ])('%j last %d now %d', (s, last, now, want) => expect(beepAllowed(s, last, now)).toBe(want));

  test('two outages within the cooldown beep once, a fake clock and a recording audio context', () => {
    const calls = [];
    const ctx = {
      currentTime: 1,
      destination: 'out',
      resume: vi.fn(() => Promise.resolve()),
      createOscillator: () => ({
        type: '',
        frequency: { value: 0 },
        connect: (n) => calls.push(['osc.connect', n.name]),
        start: (t) => calls.push(['start', t]),
        stop: (t) => calls.push(['stop', t]),
      }),
      createGain: () => ({
        name: 'gain',
        gain: {
          setValueAtTime: (v, t) => calls.push(['set', v, t]),
          linearRampToValueAtTime: (v, t) => calls.push(['ramp', v, t]),
        },
        connect: (n) => calls.push(['gain.connect', n]),
      }),
    };
    const made = vi.fn(() => ctx);
    let now = 100_000;
    const beep = createOutageBeeper({ now: () => now, play: createBeeper(made) });
    expect(beep(on(30))).toBe(true);
    now += 29_999;
    expect(beep(on(30))).toBe(false);
    now += 1;
    expect(beep(on(30))).toBe(true);
    expect(made).toHaveBeenCalledTimes(1);
    expect(ctx.resume).toHaveBeenCalledTimes(2);
    expect(calls.slice(0, 7)).toEqual([
      ['set', 0, 1],
      ['ramp', 0.18, 1.02],
      ['ramp', 0, 1.28],
      ['osc.connect', 'gain'],
      ['gain.connect', 'out'],
      ['start', 1],
      ['stop', 1.3],
    ]);
  });

  test('no audio context: silent, no throw', () => {
    expect(() => createBeeper(() => null)()).not.toThrow();
    expect(() =>
      createBeeper(() => {
        throw new Error('no audio');
      })(),
    ).not.toThrow();
  });
});

test.each([
  ['interval_secs', '0', 1],
  ['interval_secs', '700', 600],
  ['interval_secs', '', null],
  ['interval_secs', 'abc', null],
  ['poll_timeout_secs', '3.9', 3],
  ['beep_cooldown_secs', '-5', 0],
  ['beep_cooldown_secs', '0', 0],
  ['connect_timeout_secs', '1', 2],
  ['outage_threshold', '101', 100],
])('field %s reads %j', (key, text, want) => expect(readField(fieldOf(key), text)).toBe(want));

describe('custom metrics', () => {
  test('a new entry', () => {
    const m = newMetric(() => 0.123456789);
    expect(m).toEqual({ id: (0.123456789).toString(36).slice(2, 10), name: 'New metric', command: 'echo 0', parse: 'number', display: 'sparkline' });
    expect(m.id.length).toBeLessThanOrEqual(8);
    expect(m.id).toMatch(/^[0-9a-z]+$/);
  });
  test.each([
    [[{ id: 'a', name: 'x' }], [{ id: 'a', name: 'x', regex: null, unit: null }], true],
    [[{ id: 'a', name: 'x' }], [{ id: 'a', name: 'y' }], false],
    [[{ id: 'a' }, { id: 'b' }], [{ id: 'b' }, { id: 'a' }], false],
    [[], undefined, true],
    [[{ id: 'a' }], [], false],
  ])('same %j %j', (a, b, want) => expect(sameMetrics(a, b)).toBe(want));
});

describe('a sample of a probe that read nothing', () => {
  test.each([
    ['every reading at 0', { values: { swap: 0, load: 0, net_in: 0, net_out: 0 }, errors: { mem: 'memtotal=0' } }, true],
    ['a read server', { values: { mem: 41.5, disk: 12, load: 0.3 }, errors: {} }, false],
    ['a host without memory figures but with a disk', { values: { disk: 12, load: 0 }, errors: { mem: 'memtotal=0' } }, false],
    ['load alone cannot tell', { values: { load: 0 }, errors: {} }, false],
    ['no maps at all', {}, false],
  ])('%s', (_, sample, expected) => {
    expect(probeReadNothing(sample)).toBe(expected);
  });
});
