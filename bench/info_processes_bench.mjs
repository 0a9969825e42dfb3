// The Processes tab of the server information panel polling every second,
// in Debian's chromium against the test bridge, the real back end and a
// loopback OpenSSH whose `ps` lists 2,000 processes (the real tool's layout,
// lines taken from this machine's own `ps -eo` and repeated with new PIDs):
//   1. page main-thread time per refresh: the renderer's busy time over a
//      polling window (CDP TaskDuration), minus the same window with polling
//      off, divided by the refreshes the host saw;
//   2. probes in flight on the connection at once, from the host's side:
//      every `ps` call logs its start and end, so overlapping calls are
//      overlapping exec channels. Run once with a host that answers at once
//      and once with a host that takes 2.5 s per probe (slower than the
//      interval).
// Prints the figures; asserts nothing about time.
//
//   node bench/info_processes_bench.mjs          (build/tessaline-bridge)
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, startBridge, VIEWPORT_LARGE } from '../tests/ui/support/harness.mjs';
import { startSshd, TEST_PASSWORD, TEST_USER } from '../tests/ui/support/sshd.mjs';
import { serverArgs, unlockProfile } from '../tests/ui/support/servers_fixture.mjs';
import { acceptHostKey, waitForRow } from '../tests/ui/support/session_steps.mjs';

const PROCESS_COUNT = 2000;
const WINDOW_MS = 20_000;
const SLOW_HOST_DELAY_S = 1.25; // per ps call; the probe calls ps twice
const PASSWORD = 'bench-password-1';

function listing() {
  const real = execFileSync('/usr/bin/ps', ['-eo', 'pid,user,pcpu,pmem,rss,comm']).toString().trim().split('\n');
  const [header, ...rows] = real;
  const out = [header];
  for (let i = 0; i < PROCESS_COUNT; i += 1) {
    const f = rows[i % rows.length].trim().split(/\s+/);
    f[0] = String(100000 + i);
    out.push(f.join(' '));
  }
  return `${out.join('\n')}\n`;
}

// A `ps` first on the session's PATH: the saved listing, an optional delay,
// and one start and one end line per call in calls.log.
function makeHost() {
  const dir = mkdtempSync(path.join(tmpdir(), 'tessaline-ps-bench-'));
  chmodSync(dir, 0o755);
  writeFileSync(path.join(dir, 'listing.txt'), listing());
  writeFileSync(
    path.join(dir, 'ps'),
    `#!/bin/sh
here=$(dirname "$0")
echo "start $(date +%s%N)" >>"$here/calls.log"
d=$(cat "$here/delay" 2>/dev/null)
[ -n "$d" ] && sleep "$d"
cat "$here/listing.txt"
echo "end $(date +%s%N)" >>"$here/calls.log"
`,
  );
  chmodSync(path.join(dir, 'ps'), 0o755);
  chmodSync(path.join(dir, 'listing.txt'), 0o644);
  writeFileSync(path.join(dir, 'calls.log'), '');
  chmodSync(path.join(dir, 'calls.log'), 0o666);
  return {
    dir,
    clear: () => writeFileSync(path.join(dir, 'calls.log'), ''),
    delay: (s) => (s ? writeFileSync(path.join(dir, 'delay'), String(s)) : rmSync(path.join(dir, 'delay'), { force: true })),
    calls: () =>
      readFileSync(path.join(dir, 'calls.log'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => l.split(' ')),
  };
}

// The most calls that were running at one moment, and the number of calls.
function overlap(events) {
  let now = 0;
  let most = 0;
  const sorted = events.map(([kind, t]) => [BigInt(t), kind === 'start' ? 1 : -1]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] - b[1]));
  for (const [, d] of sorted) {
    now += d;
    most = Math.max(most, now);
  }
  return { most, calls: events.filter(([k]) => k === 'start').length };
}

async function busyMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
}

async function measureWindow(page, cdp, host) {
  host.clear();
  const before = await busyMs(cdp);
  await page.waitForTimeout(WINDOW_MS);
  const busy = (await busyMs(cdp)) - before;
  return { busy, ...overlap(host.calls()) };
}

async function main() {
  const host = makeHost();
  const t = { after: () => {} };
  const sshd = await startSshd(t, { setEnv: `PATH=${host.dir}:/usr/bin:/bin` });
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tessaline-bench-data-'));
  const bridge = await startBridge(dataDir);
  const browser = await launchBrowser({ viewport: VIEWPORT_LARGE });
  try {
    const { page } = browser;
    await page.goto(bridge.url);
    await bridge.invoke('create_profile', { name: 'bench', password: PASSWORD });
    await bridge.invoke('add_server', { ...serverArgs(0, null), name: 'Loopback', host: sshd.host, port: sshd.port, username: TEST_USER, password: TEST_PASSWORD });
    await bridge.invoke('close_profile', {});
    await page.reload();
    await unlockProfile(page, 'bench', PASSWORD);
    await page.getByTestId('server-card').filter({ hasText: 'Loopback' }).click();
    await acceptHostKey(page);
    await waitForRow(page, (row) => /\$\s*$/.test(row));
    await page.getByRole('button', { name: 'Info — server overview' }).click();
    const panel = page.getByTestId('info-panel');
    await panel.getByRole('tab', { name: 'Processes', exact: true }).click();
    await panel.getByText(`Processes · ${PROCESS_COUNT}`).waitFor({ timeout: 30_000 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');

    await panel.getByRole('button', { name: 'Manual', exact: true }).click();
    const idle = await measureWindow(page, cdp, host);
    await panel.getByRole('button', { name: '1s', exact: true }).click();
    const fast = await measureWindow(page, cdp, host);
    host.delay(SLOW_HOST_DELAY_S);
    const slow = await measureWindow(page, cdp, host);
    host.delay(0);

    // The probe runs ps twice (a check, then the listing): refreshes are half the calls.
    const refreshes = fast.calls / 2;
    const perRefresh = (fast.busy - idle.busy) / refreshes;
    console.log(`Processes tab, ${PROCESS_COUNT} processes, 1 s polling, ${WINDOW_MS / 1000} s windows`);
    console.log(`  main-thread busy, polling off:      ${idle.busy.toFixed(0)} ms`);
    console.log(`  main-thread busy, polling at 1 s:   ${fast.busy.toFixed(0)} ms over ${refreshes} refreshes`);
    console.log(`  main-thread time per refresh:       ${perRefresh.toFixed(1)} ms`);
    console.log(`  probes in flight at once (fast host): ${fast.most}`);
    console.log(`  slow host (${2 * SLOW_HOST_DELAY_S} s per probe): ${slow.calls / 2} refreshes, probes in flight at once: ${slow.most}`);
  } finally {
    await browser.close();
    await bridge.stop();
    await sshd.stop();
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(host.dir, { recursive: true, force: true });
  }
}

await main();
