// The servers view with a profile of 10,000 servers, in Debian's chromium
// against the test bridge and the real back end:
//   1. from page load until the servers view can be used (the first cards
//      drawn and the search field answering);
//   2. one search keystroke until the grid shows the new result, measured
//      in the page from the key event to the frame after the grid changed.
// Prints the figures; asserts nothing about time.
//
//   node bench/page_servers_bench.mjs            (build/tessaline-bridge)
//   TESSALINE_BRIDGE=/path/to/bridge node bench/page_servers_bench.mjs
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, repoRoot, startBridge, VIEWPORT_LARGE } from '../tests/ui/support/harness.mjs';
import { fillServers, unlockProfile } from '../tests/ui/servers_fixture.mjs';

const SERVER_COUNT = 10_000;
const FOLDER_COUNT = 100;
const ROOT_SHARE = 0.5;
const PROFILE = 'bench';
const PASSWORD = 'bench-password-1';
const LOAD_RUNS = 3;
// Filling 10,000 servers one command at a time saves the profile 10,000
// times; the filled data folder is kept in the build folder for later runs.
const DATA_DIR = path.join(repoRoot, 'build', 'bench-data', `page-servers-${SERVER_COUNT}`);
const READY_MARK = `${DATA_DIR}.ready`;
const KEYSTROKES = ['1', '2', '3', 'Backspace', 'Backspace', 'Backspace', 'x', 'Backspace', '9', 'Backspace'];

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return { min: sorted[0], median, max: sorted[sorted.length - 1] };
}

const ms = (v) => `${v.toFixed(1)} ms`;

// Resolves with the time from the next keydown to the frame after the grid
// has drawn its new result.
function armKeystrokeProbe(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const grid = document.querySelector('[data-testid=server-grid]');
        const before = `${grid.dataset.count}|${grid.firstElementChild?.dataset.serverId ?? ''}`;
        let start = null;
        const onKey = (e) => {
          start = e.timeStamp;
          window.removeEventListener('keydown', onKey, true);
        };
        window.addEventListener('keydown', onKey, true);
        const observer = new MutationObserver(() => {
          const now = `${grid.dataset.count}|${grid.firstElementChild?.dataset.serverId ?? ''}`;
          if (start === null || now === before) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve({ ms: performance.now() - start, count: Number(grid.dataset.count) })));
        });
        observer.observe(grid, { attributes: true, childList: true, subtree: false });
        window.__probeArmed = true;
      }),
  );
}

async function measureLoad(bridge) {
  const browser = await launchBrowser({ viewport: VIEWPORT_LARGE });
  try {
    const { page } = browser;
    const started = Date.now();
    await page.goto(bridge.url);
    await page.getByTestId(`profile-row-${PROFILE}`).waitFor();
    const profileScreen = Date.now() - started;
    const unlock = await unlockProfile(page, PROFILE, PASSWORD);
    const unlocked = Date.now();
    await page.waitForSelector('[data-testid=server-grid] > *');
    const firstCards = Date.now() - unlocked;
    // Usable: the search field takes text and the grid answers it.
    const search = page.getByRole('searchbox', { name: 'Search servers' });
    await search.fill('srv-9999');
    await page.waitForSelector('[data-testid=server-grid][data-count="1"]');
    const usable = Date.now() - started;
    await search.fill('');
    await page.waitForSelector(`[data-testid=server-grid]:not([data-count="1"])`);
    const drawnCards = await page.locator('[data-testid=server-grid] > *').count();
    return { usable, profileScreen, firstCards, unlockMs: unlock.ms, drawnCards, browser };
  } catch (e) {
    await browser.close();
    throw e;
  }
}

async function main() {
  const reuse = existsSync(READY_MARK);
  if (!reuse) rmSync(DATA_DIR, { recursive: true, force: true });
  mkdirSync(DATA_DIR, { recursive: true });
  const bridge = await startBridge(DATA_DIR);
  const layout = { atRoot: Math.round(SERVER_COUNT * ROOT_SHARE) };
  try {
    if (reuse) {
      console.log(`profile of ${SERVER_COUNT} servers reused from ${path.relative(repoRoot, DATA_DIR)}`);
    } else {
      await bridge.invoke('create_profile', { name: PROFILE, password: PASSWORD });
      const fillStart = Date.now();
      await fillServers(bridge.invoke, { servers: SERVER_COUNT, folders: FOLDER_COUNT, rootShare: ROOT_SHARE });
      console.log(`profile filled through the commands: ${SERVER_COUNT} servers (${layout.atRoot} at the root), ${FOLDER_COUNT} folders in ${((Date.now() - fillStart) / 1000).toFixed(1)} s`);
      await bridge.invoke('close_profile', {});
      writeFileSync(READY_MARK, '');
    }

    const loads = [];
    let last = null;
    for (let i = 0; i < LOAD_RUNS; i++) {
      if (last) await last.browser.close();
      last = await measureLoad(bridge);
      loads.push(last);
      // The next run unlocks the profile again from the profile screen.
      if (i < LOAD_RUNS - 1) await bridge.invoke('close_profile', {});
    }
    const usable = stats(loads.map((l) => l.usable));
    const unlock = stats(loads.map((l) => l.unlockMs));
    console.log(`page load -> servers view usable (${SERVER_COUNT} servers): median ${ms(usable.median)} (min ${ms(usable.min)}, max ${ms(usable.max)}) over ${LOAD_RUNS} loads`);
    console.log(`  page load -> profile screen listed: median ${ms(stats(loads.map((l) => l.profileScreen)).median)}`);
    console.log(`  unlock (key derivation) -> servers view shown: median ${ms(unlock.median)}`);
    console.log(`  servers view shown -> first cards drawn: median ${ms(stats(loads.map((l) => l.firstCards)).median)}`);
    console.log(`  cards in the DOM at the root: ${last.drawnCards} of ${layout.atRoot + FOLDER_COUNT}`);

    const { page } = last.browser;
    const search = page.getByRole('searchbox', { name: 'Search servers' });
    await search.click();
    await search.fill('srv-');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid=server-grid]').dataset.count) === 10000);
    const times = [];
    for (const key of KEYSTROKES) {
      const probe = armKeystrokeProbe(page);
      await page.waitForFunction(() => window.__probeArmed === true);
      await page.evaluate(() => {
        window.__probeArmed = false;
      });
      await page.keyboard.press(key);
      const r = await probe;
      times.push(r.ms);
      console.log(`  key ${key.padEnd(9)} -> ${String(r.count).padStart(5)} matches in ${ms(r.ms)}`);
    }
    const k = stats(times);
    console.log(`search keystroke -> updated grid (${SERVER_COUNT} servers): median ${ms(k.median)} (min ${ms(k.min)}, max ${ms(k.max)}) over ${times.length} keys`);
    await last.browser.close();
  } finally {
    await bridge.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
