// Where the page's time goes while a terminal draws a flood of output. A
// page-side function: terminal_draw_bench.mjs hands it to the page whole
// (page.evaluate) and bench_window_draw runs its text in the window's page,
// so it uses nothing outside its own body.
//
// Summed over the run: the window's event batches (transport, JSON and Base64
// decoding, queueing; the test bridge's stream is not counted), the widget's
// parsing, its drawing, and its turns (the time slices it parses in) with the
// time between them, where the browser lays out, paints and composites.
// `nowrite` keeps the bytes from the widget and only looks for `mark` in them,
// which leaves the road to the page alone. Kept as window.__drawProfile.
export function installDrawProfile(el, { on = true, nowrite = false, mark = '' } = {}) {
  const term = window.__terminalWidgetOf(el);
  const counters = ['last', 'turns', 'gaps', 'inside', 'events', 'batches', 'chars', 'parse', 'parsed', 'render', 'frames'];
  const p = Object.fromEntries(counters.map((k) => [k, 0]));
  p.seen = false;
  const timed = (fn, key) =>
    function wrapped(...args) {
      const t = performance.now();
      try {
        return fn.apply(this, args);
      } finally {
        p[key] += performance.now() - t;
      }
    };
  const restore = [];
  const events = window.__TESSALINE_EVENTS__;
  if (on && events) {
    window.__TESSALINE_EVENTS__ = timed((batch) => {
      p.batches++;
      p.chars += batch.length;
      events(batch);
    }, 'events');
    restore.push(() => {
      window.__TESSALINE_EVENTS__ = events;
    });
  }
  if (on) {
    const wb = term._core._writeBuffer;
    const inner = wb._innerWrite;
    wb._innerWrite = function turn(...a) {
      const t = performance.now();
      if (p.last) p.gaps += t - p.last;
      p.turns++;
      try {
        return inner.apply(this, a);
      } finally {
        p.last = performance.now();
        p.inside += p.last - t;
      }
    };
    const action = wb._action;
    wb._action = timed((data, r) => {
      p.parsed += data.length;
      return action(data, r);
    }, 'parse');
    const rs = term._core._renderService;
    const rows = rs._renderRows;
    rs._renderRows = timed(function counted(...a) {
      p.frames++;
      return rows.apply(this, a);
    }, 'render');
  }
  if (nowrite) {
    let tail = '';
    const write = term.write;
    const decoder = new TextDecoder();
    term.write = (data, done) => {
      const text = typeof data === 'string' ? data : decoder.decode(data.subarray(Math.max(0, data.length - 64)));
      tail = (tail + text).slice(-64);
      if (tail.includes(mark)) p.seen = true;
      p.parsed += data.length;
      done?.();
    };
    restore.push(() => {
      term.write = write;
    });
  }
  let t0 = 0;
  let wall = 0;
  // Nothing is answered: page.evaluate would try to copy the object out.
  window.__drawProfile = Object.assign(p, {
    start() {
      t0 = performance.now();
      for (const k of counters) p[k] = 0;
    },
    stop() {
      wall = performance.now() - t0;
      restore.forEach((r) => r());
    },
    text() {
      if (!on) return '';
      const s = (v) => `${(v / 1000).toFixed(2)} s`;
      const batches = p.batches
        ? `events ${s(p.events)} in ${p.batches} batches of ${(p.chars / p.batches / 1024).toFixed(0)} KiB, `
        : '';
      return (
        `${batches}parse ${s(p.parse)} for ${(p.parsed / 1048576).toFixed(1)} MiB, ` +
        `render ${s(p.render)} in ${p.frames} frames, ` +
        `${p.turns} widget turns: ${s(p.inside)} inside, ${s(p.gaps)} between, wall ${s(wall)}`
      );
    },
  });
}
