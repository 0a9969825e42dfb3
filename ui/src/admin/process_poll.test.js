import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createProcessPoller } from './process_poll.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// A probe that answers only when the test says so, counting how many run at once.
function slowProbe() {
  const pending = [];
  let running = 0;
  let most = 0;
  return {
    fetchOnce: () => {
      running += 1;
      most = Math.max(most, running);
      return new Promise((resolve) => pending.push(() => { running -= 1; resolve('PSFMT:full'); }));
    },
    answer: async () => {
      pending.shift()();
      await vi.advanceTimersByTimeAsync(0);
    },
    get started() { return most; },
    get waiting() { return pending.length; },
  };
}

test('a 1 s timer on a host that takes 10 s per probe runs one probe at a time', async () => {
  const probe = slowProbe();
  const done = vi.fn();
  const p = createProcessPoller({ fetchOnce: probe.fetchOnce, onDone: done });
  p.configure({ active: true, intervalMs: 1000 });
  p.request();
  await vi.advanceTimersByTimeAsync(10_000);
  expect(probe.waiting).toBe(1);
  await probe.answer();
  await vi.advanceTimersByTimeAsync(1000);
  expect(probe.waiting).toBe(1);
  expect(probe.started).toBe(1);
  expect(done).toHaveBeenCalledTimes(1);
  p.stop();
});

test('an asked-for fetch during a probe follows it once', async () => {
  const probe = slowProbe();
  const p = createProcessPoller({ fetchOnce: probe.fetchOnce });
  p.configure({ active: true, intervalMs: 0 });
  p.request();
  p.request();
  p.request();
  expect(probe.waiting).toBe(1);
  await probe.answer();
  expect(probe.waiting).toBe(1);
  await probe.answer();
  expect(probe.waiting).toBe(0);
  expect(probe.started).toBe(1);
});

test.each([
  ['hidden or page not visible', { active: false, intervalMs: 1000 }],
  ['manual', { active: true, intervalMs: 0 }],
])('%s: no timer fetches', async (_, conf) => {
  const fetchOnce = vi.fn(async () => '');
  const p = createProcessPoller({ fetchOnce });
  p.configure(conf);
  await vi.advanceTimersByTimeAsync(5000);
  expect(fetchOnce).not.toHaveBeenCalled();
  if (!conf.active) {
    p.request();
    expect(fetchOnce).not.toHaveBeenCalled();
  }
});

test('an answer after stop is dropped; failures are reported', async () => {
  const onDone = vi.fn();
  const p = createProcessPoller({ fetchOnce: async () => { throw new Error('probe timed out after 10s'); }, onDone });
  p.configure({ active: true, intervalMs: 1000 });
  await vi.advanceTimersByTimeAsync(1000);
  expect(onDone).toHaveBeenCalledWith({ error: new Error('probe timed out after 10s') });
  const probe = slowProbe();
  const late = vi.fn();
  const q = createProcessPoller({ fetchOnce: probe.fetchOnce, onDone: late });
  q.configure({ active: true, intervalMs: 0 });
  q.request();
  q.stop();
  await probe.answer();
  expect(late).not.toHaveBeenCalled();
});
