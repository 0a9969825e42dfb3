// The servers view with large profiles (1,000 / 10,000 / 50,000 servers by
// default, ten history rows each), in Debian's chromium against the test
// bridge and the real back end:
//   1. from the Enter that unlocks the profile until the first search is
//      answered (the search typed once the first cards are drawn, as a user
//      who reads the grid first, until the grid holds its one match), with
//      the number of get_servers calls the unlock made;
//   2. one search keystroke until the grid shows the new result, measured
//      in the page from the key event to the frame after the grid changed;
//   3. `get_servers` through the bridge's command endpoint, from the call
//      until the last byte of the answer has arrived, and the bridge's peak resident
//      memory meanwhile above what it held before, against the answer's size
//      (on a bridge of its own, see measureListMemory);
//   4. the bridge's resident memory once the page has loaded, against a
//      bridge that opened the same profile and answered one get_servers
//      with no page.
// With TESSALINE_BENCH_CPU_PROFILE set, one more unlock and the keystrokes
// run under Chromium's CPU profiler (outside the timed runs) and the
// functions that took the most time are printed; the profiles are written
// to build/bench-data/*.cpuprofile for DevTools.
// Prints the figures and the load average; asserts nothing about time.
//
//   node bench/page_servers_bench.mjs [SERVERS...]    (build/tessaline-bridge)
//   TESSALINE_BRIDGE=/path/to/bridge node bench/page_servers_bench.mjs 10000
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { launchBrowser, repoRoot, startBridge, VIEWPORT_LARGE } from '../tests/ui/support/harness.mjs';
import { unlockProfile } from '../tests/ui/support/servers_fixture.mjs';

const SIZES = process.argv.slice(2).map(Number).filter((n) => n > 0);
const SERVER_COUNTS = SIZES.length ? SIZES : [1_000, 10_000, 50_000];
const FOLDER_COUNT = 100;
const ROOT_SHARE = 0.5;
const PROFILE = 'bench';
const PASSWORD = 'bench-password-1';
const LOAD_RUNS = 3;
const LIST_RUNS = 5;
const WRITER = path.resolve(repoRoot, process.env.TESSALINE_BENCH_PROFILE_WRITER ?? 'build/bench/bench_large_profile');
const KEYSTROKES = ['1', '2', '3', 'Backspace', 'Backspace', 'Backspace', 'x', 'Backspace', '9', 'Backspace'];
const CPU_PROFILE = Boolean(process.env.TESSALINE_BENCH_CPU_PROFILE);
const CPU_TOP = 12;

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return { min: sorted[0], median, max: sorted[sorted.length - 1] };
}

const ms = (v) => `${v.toFixed(1)} ms`;
const spread = (s) => `median ${ms(s.median)} (min ${ms(s.min)}, max ${ms(s.max)})`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');

// The profile is written once per size (bench_large_profile) and kept in the
// build folder for later runs.
function profileDir(servers) {
  const dir = path.join(repoRoot, 'build', 'bench-data', `page-servers-${servers}`);
  const ready = `${dir}.ready`;
  if (!existsSync(ready)) {
    execFileSync(WRITER, [dir, PROFILE, PASSWORD, String(servers), String(FOLDER_COUNT), String(ROOT_SHARE)], { stdio: 'inherit' });
    writeFileSync(ready, '');
  }
  return dir;
}

// One line of the bridge's /proc status in bytes ("VmHWM:" the peak, "VmRSS:" now).
function statusBytes(pid, key) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(key));
  return Number(line.split(/\s+/)[1]) * 1024;
}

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

// get_servers calls the page makes from now on.
function countListCalls(page) {
  const counts = { calls: 0 };
  page.on('request', (r) => {
    if ((r.postData() ?? '').startsWith('{"cmd":"get_servers"')) counts.calls += 1;
  });
  return counts;
}

async function measureLoad(bridge, servers, { profiler } = {}) {
  const browser = await launchBrowser({ viewport: VIEWPORT_LARGE });
  try {
    const { page } = browser;
    await page.goto(bridge.url);
    await page.getByTestId(`profile-row-${PROFILE}`).waitFor();
    const list = countListCalls(page);
    const cpu = profiler ? await startCpuProfile(page) : null;
    const unlock = await unlockProfile(page, PROFILE, PASSWORD);
    // The user reads the first cards, then searches; it is answered once
    // the grid holds the one match.
    await page.waitForSelector('[data-testid=server-grid]:not([data-count="0"])', { timeout: 120_000 });
    const drawn = Date.now() - unlock.started;
    const search = page.getByRole('searchbox', { name: 'Search servers' });
    await search.fill(`srv-${servers - 1}`);
    await page.waitForSelector('[data-testid=server-grid][data-count="1"]', { timeout: 120_000 });
    const answered = Date.now() - unlock.started;
    const profile = cpu ? await cpu.stop() : null;
    await search.fill('');
    await page.waitForSelector(`[data-testid=server-grid]:not([data-count="1"])`);
    return { answered, drawn, shown: unlock.ms, calls: list.calls, rss: statusBytes(bridge.pid, 'VmRSS:'), browser, profile };
  } catch (e) {
    await browser.close();
    throw e;
  }
}

// Chromium's sampling profiler through a CDP session of the page.
async function startCpuProfile(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  return {
    async stop() {
      const { profile } = await cdp.send('Profiler.stop');
      await cdp.detach();
      return profile;
    },
  };
}

// Self time per function (name and place), most first, in milliseconds.
function topFunctions(profile) {
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const selfMs = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byNode.get(profile.samples[i]);
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const { functionName, url, lineNumber, columnNumber } = node.callFrame;
    const key = `${functionName || '(anonymous)'} ${url ? `${path.basename(url)}:${lineNumber + 1}:${columnNumber + 1}` : ''}`.trim();
    selfMs.set(key, (selfMs.get(key) ?? 0) + dt);
  }
  return [...selfMs].sort((a, b) => b[1] - a[1]).slice(0, CPU_TOP);
}

function printProfile(title, profile, file) {
  writeFileSync(file, JSON.stringify(profile));
  const total = (profile.endTime - profile.startTime) / 1000;
  console.log(`  CPU profile of ${title} (${ms(total)}, ${file}):`);
  for (const [name, t] of topFunctions(profile)) console.log(`    ${ms(t).padStart(10)}  ${name}`);
}

async function measureKeystrokes(page, servers, { profiler } = {}) {
  const search = page.getByRole('searchbox', { name: 'Search servers' });
  await search.click();
  await search.fill('srv-');
  await page.waitForFunction((n) => Number(document.querySelector('[data-testid=server-grid]').dataset.count) === n, servers);
  const times = [];
  const cpu = profiler ? await startCpuProfile(page) : null;
  for (const key of KEYSTROKES) {
    const probe = armKeystrokeProbe(page);
    await page.waitForFunction(() => window.__probeArmed === true);
    await page.evaluate(() => {
      window.__probeArmed = false;
    });
    await page.keyboard.press(key);
    times.push((await probe).ms);
  }
  const profile = cpu ? await cpu.stop() : null;
  return { ...stats(times), profile };
}

const MEMORY_TUNING = 'glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072';

async function callList(bridge) {
  const started = performance.now();
  const response = await fetch(`${bridge.origin}/__ipc`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': bridge.token, Origin: bridge.origin },
    body: JSON.stringify({ cmd: 'get_servers', args: {} }),
  });
  // Until the last byte has arrived; reading the text is the caller's own work.
  const body = Buffer.from(await response.arrayBuffer());
  const ms = performance.now() - started;
  if (!body.subarray(0, 7).equals(Buffer.from('{"ok":['))) throw new Error(`get_servers failed: ${body.subarray(0, 200)}`);
  return { ms, bytes: body.length - '{"ok":}'.length };
}

// get_servers through the command endpoint as the page calls it, on the
// bridge the page used (the profile is open: a page unlocked it).
async function measureListTime(bridge) {
  const runs = [];
  for (let i = 0; i < LIST_RUNS; i++) runs.push(await callList(bridge));
  return { time: stats(runs.map((r) => r.ms)), bytes: runs[0].bytes };
}

// The memory a call needs, on a bridge of its own whose allocator hands
// large blocks back to the system when they are freed (MEMORY_TUNING): with
// the default one, memory freed by the unlock is used again and the peak
// hides what the call needs.
async function measureListMemory(dir) {
  const bridge = await startBridge(dir, [], { GLIBC_TUNABLES: MEMORY_TUNING });
  try {
    await bridge.invoke('select_profile', { name: PROFILE });
    await bridge.invoke('setup_master_db', { password: PASSWORD });
    const peaks = [];
    for (let i = 0; i < LIST_RUNS; i++) {
      const before = statusBytes(bridge.pid, 'VmRSS:');
      // Writing 5 to clear_refs starts the peak mark (VmHWM) afresh.
      writeFileSync(`/proc/${bridge.pid}/clear_refs`, '5');
      await callList(bridge);
      peaks.push(statusBytes(bridge.pid, 'VmHWM:') - before);
    }
    return stats(peaks);
  } finally {
    await bridge.stop();
  }
}

// The resident memory of a bridge that opened the profile and answered one
// get_servers, with no page, under the same allocator as the page's bridge.
async function measureBaseMemory(dir) {
  const bridge = await startBridge(dir);
  try {
    await bridge.invoke('select_profile', { name: PROFILE });
    await bridge.invoke('setup_master_db', { password: PASSWORD });
    await callList(bridge);
    return statusBytes(bridge.pid, 'VmRSS:');
  } finally {
    await bridge.stop();
  }
}

async function benchSize(servers) {
  const dir = profileDir(servers);
  const bridge = await startBridge(dir);
  try {
    const loads = [];
    let last = null;
    for (let i = 0; i < LOAD_RUNS; i++) {
      if (last) await last.browser.close();
      // Each run unlocks the profile again from the profile screen.
      if (i > 0) await bridge.invoke('close_profile', {});
      last = await measureLoad(bridge, servers);
      loads.push(last);
    }
    const keys = await measureKeystrokes(last.browser.page, servers);
    const list = await measureListTime(bridge);
    await last.browser.close();
    let profiled = null;
    if (CPU_PROFILE) {
      await bridge.invoke('close_profile', {});
      profiled = await measureLoad(bridge, servers, { profiler: true });
      profiled.keys = await measureKeystrokes(profiled.browser.page, servers, { profiler: true });
      await profiled.browser.close();
    }
    await bridge.stop();
    const peak = await measureListMemory(dir);
    const bases = [];
    for (let i = 0; i < LOAD_RUNS; i++) bases.push(await measureBaseMemory(dir));
    const base = stats(bases);
    const rss = stats(loads.map((l) => l.rss));
    console.log(`${servers} servers (${servers * 10} history rows, ${FOLDER_COUNT} folders), load average ${load()}:`);
    console.log(`  unlock -> first search answered: ${spread(stats(loads.map((l) => l.answered)))} over ${LOAD_RUNS} unlocks`);
    console.log(`    of which unlock -> servers view shown: median ${ms(stats(loads.map((l) => l.shown)).median)}`);
    console.log(`    of which unlock -> first cards drawn: median ${ms(stats(loads.map((l) => l.drawn)).median)}`);
    console.log(`    get_servers calls per unlock: ${loads.map((l) => l.calls).join(', ')}`);
    console.log(`  search keystroke -> updated grid: ${spread(keys)} over ${KEYSTROKES.length} keys`);
    console.log(`  get_servers through the bridge: ${spread(list.time)} over ${LIST_RUNS} calls, answer ${mib(list.bytes)}`);
    console.log(
      `    bridge peak memory above its resident size before: median ${mib(peak.median)} (max ${mib(peak.max)}), ` +
        `${(peak.median / list.bytes).toFixed(2)}x the answer (max ${(peak.max / list.bytes).toFixed(2)}x)`,
    );
    // The first unlock is a fresh bridge's; the later ones follow a lock
    // and show what the bridge keeps from the unlocks before.
    const first = loads[0].rss;
    console.log(
      `  bridge resident after the page loaded: first unlock ${mib(first)}, ${(first / base.median).toFixed(2)}x; ` +
        `over the ${LOAD_RUNS} unlocks median ${mib(rss.median)} (min ${mib(rss.min)}, max ${mib(rss.max)}), ${(rss.median / base.median).toFixed(2)}x; ` +
        `against a bridge without a page after one get_servers: median ${mib(base.median)} (min ${mib(base.min)}, max ${mib(base.max)})`,
    );
    if (profiled) {
      const dataDir = path.join(repoRoot, 'build', 'bench-data');
      printProfile('one unlock to the first search answered', profiled.profile, path.join(dataDir, `page-servers-${servers}-unlock.cpuprofile`));
      printProfile(`${KEYSTROKES.length} search keystrokes`, profiled.keys.profile, path.join(dataDir, `page-servers-${servers}-keys.cpuprofile`));
    }
  } finally {
    await bridge.stop();
  }
}

async function main() {
  for (const servers of SERVER_COUNTS) await benchSize(servers);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
