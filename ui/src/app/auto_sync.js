// When the page syncs the open profile with the cloud: shortly after a
// change, soon after an unlock, on an interval, and when the user comes back
// to the window; plus the manual "Sync now". One `sync_now` call per sync.
//
// Every open and close of a profile moves the scheduler's epoch on; a sync
// that answers after the profile it started with was closed changes nothing
// the user sees (no list reload, no label, no activity entry), so a round of
// the previous profile never touches the next one.
import { errorText } from '../shell/error_text.js';

const CHANGE_DELAY_MS = 6000;
const UNLOCK_DELAY_MS = 4000;
const CATCH_UP_DELAY_MS = 1500;
const MINUTE_MS = 60_000;

// Minutes to milliseconds: 5 when missing or zero, at least 1 minute.
export function syncIntervalMs(minutes) {
  const n = Math.trunc(Number(minutes)) || 5;
  return Math.max(1, n) * MINUTE_MS;
}

function lastSyncedLabel(date) {
  return `Last synced ${date.toLocaleTimeString()}`;
}

function syncCompleteEntry({ pushed, pulled }) {
  return `Cloud sync complete — pushed ${pushed}, pulled ${pulled}.`;
}

const NOT_SIGNED_IN = ['NOT_SIGNED_IN', 'SESSION_EXPIRED', 'NO_TOKEN', 'invalid_token', 'Missing auth', '401'];
const NO_PROFILE = ['NO_PROFILE_OPEN', 'DB_NOT_OPEN', 'NO_KEY', 'NO_HLC'];

function containsAny(text, words) {
  const lower = text.toLowerCase();
  return words.some((w) => lower.includes(w.toLowerCase()));
}

// The activity text of a failed manual sync.
export function syncFailureEntry(error) {
  const text = String(error ?? '');
  if (containsAny(text, NOT_SIGNED_IN)) return 'Cloud sync: not signed in. Open the Cloud panel from the profile picker and sign in first.';
  if (containsAny(text, NO_PROFILE)) return 'Cloud sync: no profile open — unlock a profile first.';
  return `Cloud sync failed: ${text}`;
}

// deps: sync() → {pushed, pulled}; reloadAll() → promise; addLog(msg, type);
// onChange({syncing, label}); focusTarget and visibilityTarget with
// add/removeEventListener; isHidden() → the page is hidden; now() → ms.
export function createSyncScheduler(deps) {
  const now = deps.now ?? (() => Date.now());
  const state = {
    profileOpen: false,
    epoch: 0,
    autoSync: true,
    intervalMs: syncIntervalMs(5),
    running: 0,
    backgroundInFlight: false,
    lastBackgroundSync: 0,
    label: null,
    changeTimer: null,
    cycle: null,
  };

  const notify = () => deps.onChange?.({ syncing: state.running > 0, label: state.label });

  const begin = () => {
    state.running += 1;
    notify();
  };
  const end = () => {
    state.running -= 1;
    notify();
  };

  const setLabel = () => {
    state.label = lastSyncedLabel(new Date(now()));
    notify();
  };

  async function backgroundStep() {
    if (state.backgroundInFlight || state.running > 0 || !state.profileOpen) return;
    const epoch = state.epoch;
    state.backgroundInFlight = true;
    begin();
    try {
      const answer = await deps.sync();
      if (epoch === state.epoch) {
        if (Number(answer?.pulled) > 0) await deps.reloadAll();
        if (epoch === state.epoch) setLabel();
      }
    } catch {
      // Background failures stay quiet; the next trigger tries again.
    } finally {
      state.lastBackgroundSync = now();
      state.backgroundInFlight = false;
      end();
    }
  }

  // Answers {answer} or {error} for the caller's own follow-up; a round of a
  // profile closed meanwhile answers {stale: true}.
  async function manualSync() {
    const epoch = state.epoch;
    begin();
    try {
      const answer = await deps.sync();
      if (epoch !== state.epoch) return { stale: true };
      await deps.reloadAll();
      if (epoch !== state.epoch) return { stale: true };
      setLabel();
      deps.addLog(syncCompleteEntry(answer ?? {}), 'success');
      return { answer };
    } catch (e) {
      if (epoch !== state.epoch) return { stale: true };
      const error = errorText(e);
      deps.addLog(syncFailureEntry(error), 'error');
      return { error };
    } finally {
      end();
    }
  }

  function cancelChangeTimer() {
    if (state.changeTimer !== null) clearTimeout(state.changeTimer);
    state.changeTimer = null;
  }

  function stopCycle() {
    const c = state.cycle;
    if (!c) return;
    clearTimeout(c.first);
    clearInterval(c.every);
    if (c.catchUp !== null) clearTimeout(c.catchUp);
    deps.focusTarget?.removeEventListener('focus', c.onReturn);
    deps.visibilityTarget?.removeEventListener('visibilitychange', c.onReturn);
    state.cycle = null;
  }

  function startCycle() {
    stopCycle();
    if (!state.profileOpen || !state.autoSync) return;
    const c = { first: null, every: null, catchUp: null, onReturn: null };
    c.first = setTimeout(backgroundStep, UNLOCK_DELAY_MS);
    c.every = setInterval(backgroundStep, state.intervalMs);
    c.onReturn = () => {
      if (deps.isHidden?.()) return;
      if (now() - state.lastBackgroundSync < state.intervalMs) return;
      if (c.catchUp !== null) clearTimeout(c.catchUp);
      c.catchUp = setTimeout(() => {
        c.catchUp = null;
        backgroundStep();
      }, CATCH_UP_DELAY_MS);
    };
    deps.focusTarget?.addEventListener('focus', c.onReturn);
    deps.visibilityTarget?.addEventListener('visibilitychange', c.onReturn);
    state.cycle = c;
  }

  return {
    profileOpened() {
      state.epoch += 1;
      state.profileOpen = true;
      state.label = null;
      notify();
      startCycle();
    },
    profileClosed() {
      state.epoch += 1;
      state.profileOpen = false;
      state.label = null;
      cancelChangeTimer();
      stopCycle();
      notify();
    },
    // Called with the settings record's two sync fields whenever they may
    // have changed; a new interval starts a new cycle at once.
    setOptions({ autoSync, syncIntervalMin }) {
      const on = autoSync !== false;
      const intervalMs = syncIntervalMs(syncIntervalMin);
      const changed = on !== state.autoSync || intervalMs !== state.intervalMs;
      state.autoSync = on;
      state.intervalMs = intervalMs;
      if (!on) cancelChangeTimer();
      if (changed) startCycle();
    },
    // After every successful change of saved records.
    changed() {
      if (!state.autoSync) return;
      cancelChangeTimer();
      state.changeTimer = setTimeout(() => {
        state.changeTimer = null;
        backgroundStep();
      }, CHANGE_DELAY_MS);
    },
    manualSync,
    dispose() {
      cancelChangeTimer();
      stopCycle();
    },
  };
}
