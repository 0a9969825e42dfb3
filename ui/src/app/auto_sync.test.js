import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createSyncScheduler, syncFailureEntry, syncIntervalMs } from './auto_sync.js';

const MIN = 60_000;

// A scheduler over fake timers with a recording sync; `answers` are the
// replies of the next sync calls (an Error rejects), default {pushed 0, pulled 0}.
function setUp({ autoSync = true, syncIntervalMin = 5, answers = [], holdSync = false } = {}) {
  const focus = new EventTarget();
  const visibility = new EventTarget();
  const log = [];
  const calls = [];
  const reloads = [];
  const changes = [];
  let hidden = false;
  const held = [];
  const sync = vi.fn(() => {
    calls.push(Date.now());
    const a = answers.length > 0 ? answers.shift() : { pushed: 0, pulled: 0 };
    if (holdSync) return new Promise((resolve, reject) => held.push({ resolve, reject }));
    return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
  });
  const s = createSyncScheduler({
    sync,
    reloadAll: () => {
      reloads.push(Date.now());
      return Promise.resolve();
    },
    addLog: (msg, type) => log.push([type, msg]),
    onChange: (c) => changes.push(c),
    focusTarget: focus,
    visibilityTarget: visibility,
    isHidden: () => hidden,
  });
  s.setOptions({ autoSync, syncIntervalMin });
  return {
    s,
    sync,
    calls,
    reloads,
    log,
    changes,
    held,
    focus: () => focus.dispatchEvent(new Event('focus')),
    show: () => visibility.dispatchEvent(new Event('visibilitychange')),
    hide: (v) => {
      hidden = v;
    },
  };
}

const at = (t0) => (ms) => t0 + ms;

describe('background schedule', () => {
  let t0;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-16T10:00:00Z'));
    t0 = Date.now();
  });
  afterEach(() => vi.useRealTimers());

  test('three changes within 6 s give one sync 6 s after the third', async () => {
    const h = setUp();
    h.s.profileOpened();
    await vi.advanceTimersByTimeAsync(4000); // the unlock sync
    expect(h.calls).toEqual([at(t0)(4000)]);
    h.s.changed();
    await vi.advanceTimersByTimeAsync(2000);
    h.s.changed();
    await vi.advanceTimersByTimeAsync(2000);
    h.s.changed();
    await vi.advanceTimersByTimeAsync(5999);
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls).toEqual([at(t0)(4000), at(t0)(14000)]);
  });

  test('a focus before the unlock sync syncs 1.5 s later; the 4 s run skips while it runs', async () => {
    const h = setUp({ holdSync: true });
    h.s.profileOpened();
    await vi.advanceTimersByTimeAsync(1000);
    h.focus();
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.calls).toEqual([at(t0)(2500)]);
    await vi.advanceTimersByTimeAsync(2000); // the 4 s mark passes while the sync is held
    expect(h.calls).toHaveLength(1);
    h.held[0].resolve({ pushed: 0, pulled: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.changes.at(-1).syncing).toBe(false);
  });

  test('a 30-minute interval: back after 10 minutes does nothing, after 31 it syncs 1.5 s later', async () => {
    const h = setUp({ syncIntervalMin: 30 });
    h.s.profileOpened();
    await vi.advanceTimersByTimeAsync(4000);
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    h.focus();
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.calls).toHaveLength(1);
    // The machine slept: the clock moved on 31 minutes past the last sync while no timer ran.
    vi.setSystemTime(at(t0)(4000 + 31 * MIN));
    h.focus();
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls).toEqual([at(t0)(4000), at(t0)(4000 + 31 * MIN + 1500)]);
    h.s.dispose();
  });

  test('coming back to a hidden page does not count; a visible page does', async () => {
    const g = setUp({ syncIntervalMin: 1 });
    g.s.profileOpened();
    g.hide(true);
    g.show();
    await vi.advanceTimersByTimeAsync(1500);
    expect(g.calls).toHaveLength(0);
    g.hide(false);
    g.show();
    await vi.advanceTimersByTimeAsync(1500);
    expect(g.calls).toHaveLength(1);
    g.s.dispose();
  });

  test('changing the interval from 5 to 10 minutes syncs 4 s later, then every 10 minutes', async () => {
    const h = setUp({ syncIntervalMin: 5 });
    h.s.profileOpened();
    await vi.advanceTimersByTimeAsync(4000);
    await vi.advanceTimersByTimeAsync(MIN);
    h.s.setOptions({ autoSync: true, syncIntervalMin: 10 });
    const t1 = Date.now();
    await vi.advanceTimersByTimeAsync(4000);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.calls).toEqual([at(t0)(4000), t1 + 4000, t1 + 10 * MIN, t1 + 20 * MIN]);
  });

  test('with auto-sync off, only the manual sync calls the service; turning it off cancels a pending change', async () => {
    const h = setUp();
    h.s.profileOpened();
    await vi.advanceTimersByTimeAsync(4000);
    h.s.changed();
    h.s.setOptions({ autoSync: false, syncIntervalMin: 5 });
    await vi.advanceTimersByTimeAsync(30 * MIN);
    h.s.changed();
    await vi.advanceTimersByTimeAsync(MIN);
    expect(h.calls).toHaveLength(1);
    await h.s.manualSync();
    expect(h.calls).toHaveLength(2);
  });

  test('a background sync reloads only when it pulled something, and sets the label either way', async () => {
    const h = setUp({ answers: [{ pushed: 2, pulled: 0 }, { pushed: 0, pulled: 3 }] });
    h.s.profileOpened();
    await vi.advanceTimersByTimeAsync(4000);
    expect(h.reloads).toEqual([]);
    expect(h.changes.at(-1).label).toMatch(/^Last synced /);
    h.s.changed();
    await vi.advanceTimersByTimeAsync(6000);
    expect(h.reloads).toHaveLength(1);
  });

  test('background failures are silent and keep the label', async () => {
    const h = setUp({ answers: [{ pushed: 0, pulled: 0 }, new Error('[CLOUD] NOT_SIGNED_IN')] });
    h.s.profileOpened();
    await vi.advanceTimersByTimeAsync(4000);
    const label = h.changes.at(-1).label;
    h.s.changed();
    await vi.advanceTimersByTimeAsync(6000);
    expect(h.calls).toHaveLength(2);
    expect(h.log).toEqual([]);
    expect(h.changes.at(-1)).toEqual({ syncing: false, label });
  });

  test('a change timer that fires after the profile closed does nothing', async () => {
    const h = setUp();
    h.s.profileOpened();
    h.s.changed();
    h.s.profileClosed();
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.calls).toEqual([]);
  });

  test('a round still running when the profile is locked and another opened leaves the new profile alone', async () => {
    const h = setUp({ holdSync: true });
    h.s.profileOpened();
    const manual = h.s.manualSync();
    h.s.profileClosed();
    h.s.profileOpened();
    h.held[0].resolve({ pushed: 1, pulled: 5 });
    await manual;
    expect(h.reloads).toEqual([]);
    expect(h.log).toEqual([]);
    expect(h.changes.at(-1)).toEqual({ syncing: false, label: null });

    // The same for a background round, and for a failing one.
    await vi.advanceTimersByTimeAsync(4000);
    h.s.profileClosed();
    h.s.profileOpened();
    h.held[1].resolve({ pushed: 0, pulled: 9 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.reloads).toEqual([]);
    expect(h.changes.at(-1).label).toBe(null);
    const failing = h.s.manualSync();
    h.s.profileClosed();
    h.held[2].reject(new Error('[SYNC] PROFILE_CHANGED: the open profile changed during sync; nothing was written'));
    await failing;
    expect(h.log).toEqual([]);
  });
});

describe('manual sync', () => {
  test('success reloads the lists, sets the label and logs the counts', async () => {
    const h = setUp({ answers: [{ pushed: 3, pulled: 1 }] });
    h.s.profileOpened();
    await h.s.manualSync();
    expect(h.reloads).toHaveLength(1);
    expect(h.log).toEqual([['success', 'Cloud sync complete — pushed 3, pulled 1.']]);
    expect(h.changes.at(-1).label).toMatch(/^Last synced /);
    h.s.dispose();
  });

  test('the syncing flag is on while it runs', async () => {
    const h = setUp({ holdSync: true });
    h.s.profileOpened();
    const p = h.s.manualSync();
    expect(h.changes.at(-1).syncing).toBe(true);
    h.held[0].resolve({ pushed: 0, pulled: 0 });
    await p;
    expect(h.changes.at(-1).syncing).toBe(false);
    h.s.dispose();
  });
});

test.each([
  ['[CLOUD] NOT_SIGNED_IN', 'Cloud sync: not signed in. Open the Cloud panel from the profile picker and sign in first.'],
  ['HTTP 401 Unauthorized', 'Cloud sync: not signed in. Open the Cloud panel from the profile picker and sign in first.'],
  ['server said: Invalid_Token', 'Cloud sync: not signed in. Open the Cloud panel from the profile picker and sign in first.'],
  ['missing AUTH header', 'Cloud sync: not signed in. Open the Cloud panel from the profile picker and sign in first.'],
  ['[SYNC] NO_PROFILE_OPEN', 'Cloud sync: no profile open — unlock a profile first.'],
  ['[STATE] db_not_open', 'Cloud sync: no profile open — unlock a profile first.'],
  ['[CLOUD] NETWORK: refused', 'Cloud sync failed: [CLOUD] NETWORK: refused'],
])('manual failure %j reads %j', (error, entry) => {
  expect(syncFailureEntry(error)).toBe(entry);
});

test.each([
  [undefined, 5 * MIN],
  [0, 5 * MIN],
  [-3, MIN],
  [30, 30 * MIN],
  ['10', 10 * MIN],
])('interval %j minutes is %j ms', (min, ms) => {
  expect(syncIntervalMs(min)).toBe(ms);
});
