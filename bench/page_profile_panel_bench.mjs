// The profile panel with a profile of 10,000 servers, in Debian's chromium
// against the test bridge, the real back end and the stand-in cloud service:
//   1. from a click on the rail's profile button until the panel is ready
//      (share status, members and the sync statistics drawn);
//   2. one automatic sync round with nothing changed: the page side (from
//      the interval firing, on the page's fake clock, to the new last-sync
//      label) and the back end side (one `sync_now` through the bridge).
// Prints the figures; asserts nothing about time.
//
//   node bench/page_profile_panel_bench.mjs      (build/tessaline-bridge)
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, repoRoot, startBridge, VIEWPORT_LARGE } from '../tests/ui/support/harness.mjs';
import { startFakeCloud } from '../tests/ui/support/fake_cloud.mjs';
import { fillServers, unlockProfile } from '../tests/ui/support/servers_fixture.mjs';

const SERVER_COUNT = 10_000;
const FOLDER_COUNT = 100;
const PROFILE = 'bench';
const PASSWORD = 'bench-password-1';
const ACCOUNT = { email: 'bench@x.test', password: 'bench cloud password' };
const RUNS = 3;
const ONE_MINUTE_MS = 60_000;
// Filling 10,000 servers one command at a time saves the profile each time;
// the filled data folder is kept in the build folder for later runs.
const DATA_DIR = path.join(repoRoot, 'build', 'bench-data', `profile-panel-${SERVER_COUNT}`);
const READY_MARK = `${DATA_DIR}.ready`;

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}
const ms = (v) => `${v.toFixed(0)} ms`;

// A test context for the fake cloud helper outside node --test.
function scope() {
  const cleanups = [];
  return { after: (f) => cleanups.push(f), close: async () => { for (const f of cleanups.reverse()) await f(); } };
}

async function ensureProfile() {
  if (existsSync(READY_MARK)) return;
  rmSync(DATA_DIR, { recursive: true, force: true });
  mkdirSync(DATA_DIR, { recursive: true });
  const bridge = await startBridge(DATA_DIR);
  try {
    console.log(`filling ${SERVER_COUNT} servers (kept in ${DATA_DIR})…`);
    await bridge.invoke('create_profile', { name: PROFILE, password: PASSWORD });
    await fillServers(bridge.invoke, { servers: SERVER_COUNT, folders: FOLDER_COUNT, rootShare: 0.5 });
    await bridge.invoke('close_profile', {});
  } finally {
    await bridge.stop();
  }
  writeFileSync(READY_MARK, 'ok\n');
}

async function main() {
  await ensureProfile();
  const t = scope();
  try {
    const cloud = await startFakeCloud(t);
    await cloud.control('POST', '/account', ACCOUNT);
    const bridge = await startBridge(DATA_DIR, cloud.bridgeArgs);
    t.after(() => bridge.stop());
    await bridge.invoke('cloud_login', ACCOUNT);
    const browser = await launchBrowser({ viewport: VIEWPORT_LARGE });
    t.after(() => browser.close());
    const { page } = browser;
    await page.clock.install();
    await page.goto(bridge.url);
    await page.evaluate(() => localStorage.setItem('tessaline-sync-interval-min', '1'));
    await page.reload();
    await unlockProfile(page, PROFILE, PASSWORD);
    // The first round sends the whole profile; the figures below are of rounds after it.
    const first = Date.now();
    await bridge.invoke('sync_now', {});
    console.log(`first round, ${SERVER_COUNT} servers (back end): ${ms(Date.now() - first)}`);

    const open = [];
    for (let i = 0; i < RUNS; i++) {
      await page.getByTestId('rail-nodes').click();
      const started = Date.now();
      await page.getByTestId('rail-profile').click();
      await page.getByTestId('sync-diff').waitFor();
      await page.getByTestId('panel-activity').waitFor();
      open.push(Date.now() - started);
    }
    const o = stats(open);
    console.log(`profile panel, click to ready: median ${ms(o.median)} (min ${ms(o.min)}, max ${ms(o.max)})`);

    const backEnd = [];
    for (let i = 0; i < RUNS; i++) {
      const started = Date.now();
      await bridge.invoke('sync_now', {});
      backEnd.push(Date.now() - started);
    }
    const b = stats(backEnd);
    console.log(`unchanged round, back end (sync_now through the bridge): median ${ms(b.median)} (min ${ms(b.min)}, max ${ms(b.max)})`);

    const pageSide = [];
    for (let i = 0; i < RUNS; i++) {
      const label = page.getByTestId('last-sync');
      const before = await label.innerText();
      const started = Date.now();
      await page.clock.fastForward(ONE_MINUTE_MS);
      await page.waitForFunction((text) => document.querySelector('[data-testid=last-sync]')?.textContent !== text, before, { timeout: 120_000 });
      pageSide.push(Date.now() - started);
      // The label shows whole seconds: let the page's clock move on past this one.
      await page.clock.fastForward(1000);
    }
    const p = stats(pageSide);
    console.log(`unchanged round, page (interval to new label): median ${ms(p.median)} (min ${ms(p.min)}, max ${ms(p.max)})`);
  } finally {
    await t.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
