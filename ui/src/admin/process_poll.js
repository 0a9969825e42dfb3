// The Processes tab's polling, outside React: at most one probe in flight on
// the session's connection. A timer tick that finds a probe still running is
// skipped (each probe is an exec channel, and a slow host would otherwise
// pile them up until the connection refuses new terminals and file
// operations); an asked-for fetch (a change of view, a kill) waits for the
// running one and follows it once.
export function createProcessPoller({ fetchOnce, onStart, onDone, timers = globalThis }) {
  let inFlight = false;
  let again = false;
  let timer = null;
  let stopped = false;
  let active = false;

  const run = async () => {
    inFlight = true;
    onStart?.();
    try {
      const answer = await fetchOnce();
      if (!stopped) onDone?.({ answer });
    } catch (error) {
      if (!stopped) onDone?.({ error });
    } finally {
      inFlight = false;
    }
    if (again && active && !stopped) {
      again = false;
      run();
    }
    again = false;
  };

  return {
    // A fetch asked for by the view: runs now, or right after the one in flight.
    request() {
      if (stopped || !active) return;
      if (inFlight) again = true;
      else run();
    },
    tick() {
      if (stopped || !active || inFlight) return;
      run();
    },
    // active: the view is enabled and shown and the page is visible.
    configure({ active: on, intervalMs }) {
      active = on && !stopped;
      if (timer !== null) timers.clearInterval(timer);
      timer = null;
      if (active && intervalMs > 0) timer = timers.setInterval(() => this.tick(), intervalMs);
    },
    stop() {
      stopped = true;
      active = false;
      if (timer !== null) timers.clearInterval(timer);
      timer = null;
    },
    get inFlight() {
      return inFlight;
    },
  };
}
