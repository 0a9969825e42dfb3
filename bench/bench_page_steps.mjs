// Shared set-up of the page benchmarks that need sessions: a stand-in for
// the test context (its cleanups run in reverse order at the end) and the
// figures' small helpers.
export function benchContext() {
  const cleanups = [];
  return {
    after: (fn) => cleanups.push(fn),
    async close() {
      for (const fn of cleanups.reverse()) {
        try {
          await fn();
        } catch (e) {
          console.error('cleanup failed:', e);
        }
      }
    },
  };
}

export function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, min: sorted[0], median: at(0.5), p90: at(0.9), max: sorted[sorted.length - 1] };
}

export const ms = (v) => `${v.toFixed(1)} ms`;
