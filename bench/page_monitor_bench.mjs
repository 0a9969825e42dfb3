// The monitor view under load: 100 monitored nodes, each sending one sample a
// second (injected through the bridge's test emit, as the monitor would send
// them), for a number of seconds. Reports the page's main-thread time per
// second and the dropped frames.
//
//   node bench/page_monitor_bench.mjs [seconds] [nodes]     (default 20, 100)
import { launchBrowser, startBridge } from '../tests/ui/support/harness.mjs';
import { serverArgs } from '../tests/ui/support/profile_setup.mjs';
import { unlockProfile } from '../tests/ui/support/servers_fixture.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startMeasure } from './page_frames.mjs';

const SECONDS = Number(process.argv[2] ?? 20) || 20;
const NODES = Number(process.argv[3] ?? 100) || 100;
const PASSWORD = 'monitor-bench-password';

function sample(id, n) {
  const wave = (k) => 50 + 40 * Math.sin((n + id * 7 + k) / 5);
  return {
    node_id: id,
    ts: Date.now(),
    values: { cpu: wave(0), mem: wave(1), disk: wave(2), load: wave(3) / 40, net_in: wave(4) * 1e4, net_out: wave(5) * 1e3 },
    errors: {},
    texts: {},
  };
}

async function main() {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tessaline-bench-data-'));
  const bridge = await startBridge(dataDir);
  const browser = await launchBrowser({ viewport: { width: 1920, height: 1080 } });
  try {
    await bridge.invoke('create_profile', { name: 'bench', password: PASSWORD });
    const ids = [];
    for (let i = 0; i < NODES; i += 1) {
      ids.push(await bridge.invoke('add_server', serverArgs({ name: `node-${String(i).padStart(3, '0')}`, host: `10.0.${i >> 8}.${i & 255}`, port: 22, username: 'root', password: 'x' })));
    }
    for (const id of ids) await bridge.invoke('monitor_add', { nodeId: id });
    await bridge.invoke('monitor_set_metrics', { nodeId: ids[0], metrics: ['cpu', 'mem', 'disk', 'load', 'net'] });
    await bridge.invoke('close_profile', {});
    const { page } = browser;
    await page.goto(bridge.url);
    await unlockProfile(page, 'bench', PASSWORD);
    await page.getByTestId('rail-monitor').click();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid=monitor-card]').length === n, NODES);
    // Listeners are registered once the rows are in; give the stream a moment.
    await page.waitForTimeout(500);
    // The same window without samples first: the baseline of this machine
    // at this moment (the one-second tick alone).
    const idleStop = await startMeasure(page);
    await page.waitForTimeout(SECONDS * 1000);
    const idle = await idleStop();
    const stop = await startMeasure(page);
    const started = Date.now();
    for (let s = 0; s < SECONDS; s += 1) {
      await Promise.all(ids.map((id) => bridge.emit(`monitor-sample-${id}`, sample(id, s))));
      const next = started + (s + 1) * 1000;
      await new Promise((r) => setTimeout(r, Math.max(0, next - Date.now())));
    }
    const m = await stop();
    const points = await page.evaluate(() => Number(document.querySelector('[data-testid=monitor-card] [data-metric=mem] svg')?.getAttribute('data-points') ?? 0));
    console.log(
      `monitor view, ${NODES} nodes × 1 sample/s for ${SECONDS} s: main thread ${m.mainThreadMsPerS.toFixed(0)} ms per s, ` +
        `${m.frames} frames, ${m.dropped} dropped (${((m.dropped * 100) / (m.frames + m.dropped)).toFixed(1)}%), worst frame gap ${m.worstGap.toFixed(0)} ms; ` +
        `chart points of the first node: ${points}`,
    );
    console.log(`  baseline without samples: main thread ${idle.mainThreadMsPerS.toFixed(0)} ms per s, ${idle.dropped} of ${idle.frames + idle.dropped} frames dropped`);
  } finally {
    await browser.close();
    await bridge.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
