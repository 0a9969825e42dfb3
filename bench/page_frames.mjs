// Page-side measures for the page benchmarks: the renderer's main-thread
// busy time (Chromium's TaskDuration) and frames that took too long, over a
// window the caller opens and closes.
const FRAME_MS = 1000 / 60;
// A gap above one and a half frames means at least one frame was dropped.
const DROPPED_FACTOR = 1.5;

export async function startMeasure(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  await page.evaluate(
    ({ frameMs, factor }) => {
      const m = { frames: 0, dropped: 0, worstGap: 0, last: performance.now(), on: true };
      window.__frameMeasure = m;
      const tick = (t) => {
        const gap = t - m.last;
        m.last = t;
        m.frames += 1;
        if (gap > frameMs * factor) m.dropped += Math.round(gap / frameMs) - 1;
        m.worstGap = Math.max(m.worstGap, gap);
        if (m.on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    },
    { frameMs: FRAME_MS, factor: DROPPED_FACTOR },
  );
  const t0 = await taskSeconds();
  const w0 = Date.now();
  return async function stop() {
    const t1 = await taskSeconds();
    const wallS = (Date.now() - w0) / 1000;
    const f = await page.evaluate(() => {
      const m = window.__frameMeasure;
      m.on = false;
      return { frames: m.frames, dropped: m.dropped, worstGap: m.worstGap };
    });
    await cdp.detach().catch(() => {});
    return { wallS, mainThreadMsPerS: ((t1 - t0) * 1000) / wallS, ...f };
  };
}

// A stand-in for node:test's context where a script has none.
export function cleanupScope() {
  const fns = [];
  return {
    t: { after: (fn) => fns.push(fn) },
    async close() {
      for (const fn of fns.reverse()) await fn();
    },
  };
}
