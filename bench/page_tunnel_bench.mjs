// The Ports panel under load: one local forward through the loopback sshd to
// a local HTTP server, carrying rounds of 200 parallel connections. Reports
// the connections per second through the tunnel, the page's main-thread time
// and dropped frames while the panel follows the tunnel's events and log,
// and the log's length afterwards (it stays capped).
//
//   node bench/page_tunnel_bench.mjs [rounds] [parallel]     (default 5, 200)
import { request } from 'node:http';
import { startSshd, freePort } from '../tests/ui/support/sshd.mjs';
import { openSavedSession, startHttp } from '../tests/ui/support/tool_panel_steps.mjs';
import { cleanupScope, startMeasure } from './page_frames.mjs';

const ROUNDS = Number(process.argv[2] ?? 5) || 5;
const PARALLEL = Number(process.argv[3] ?? 200) || 200;

function fetchOnce(port) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path: '/', agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end();
  });
}

async function main() {
  const scope = cleanupScope();
  try {
    const sshd = await startSshd(scope.t);
    const http = await startHttp(scope.t);
    const { app } = await openSavedSession(scope.t, sshd, { profile: 'bench' });
    const { page } = app;
    await page.getByRole('button', { name: 'Ports — port forwarding' }).click();
    const panel = page.getByTestId('tunnel-panel');
    const port = await freePort();
    await panel.getByRole('button', { name: 'Add', exact: true }).click();
    await panel.getByRole('radio', { name: 'Local' }).click();
    await panel.getByLabel('Listen address').fill(String(port));
    await panel.getByLabel('Target').fill(`127.0.0.1:${http.port}`);
    await panel.getByRole('button', { name: 'Start' }).click();
    await panel.getByTestId('tunnel-card').getByText('listening').waitFor();

    const stop = await startMeasure(page);
    const started = Date.now();
    let failed = 0;
    for (let r = 0; r < ROUNDS; r += 1) {
      const results = await Promise.allSettled(Array.from({ length: PARALLEL }, () => fetchOnce(port)));
      failed += results.filter((x) => x.status === 'rejected' || x.value !== 200).length;
    }
    const seconds = (Date.now() - started) / 1000;
    const total = ROUNDS * PARALLEL;
    await panel.getByTestId('tunnel-card').getByText(`${total} total`).waitFor({ timeout: 60_000 });
    const m = await stop();
    // A click answered while the log is full: the panel still takes input.
    const clickStart = Date.now();
    await panel.getByRole('button', { name: 'Collapse' }).click();
    await panel.getByRole('button', { name: 'Expand' }).waitFor();
    const clickMs = Date.now() - clickStart;
    await panel.getByRole('button', { name: 'Expand' }).click();
    const logRows = await panel.getByTestId('tunnel-log').locator('li').count();
    console.log(
      `ports panel, one local forward, ${ROUNDS} rounds × ${PARALLEL} parallel connections: ${(total / seconds).toFixed(0)} connections/s, ${failed} failed; ` +
        `page main thread ${m.mainThreadMsPerS.toFixed(0)} ms per s, ${m.dropped} of ${m.frames + m.dropped} frames dropped, worst frame gap ${m.worstGap.toFixed(0)} ms; ` +
        `log rows afterwards ${logRows}; a click answered in ${clickMs} ms`,
    );
  } finally {
    await scope.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
