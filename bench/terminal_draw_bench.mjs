// Terminal output drawn by the page: a remote `cat` of 64 MiB through the
// shipped page (test bridge, Debian's chromium, the xterm widget) against the
// loopback sshd, in bytes per second from the Enter that starts it to the
// marker line after it being drawn. Printed beside the back end's own event
// rate from bench_terminal (when built), which counts the same kind of stream
// as "terminal-output-" events without any page.
//
//   node bench/terminal_draw_bench.mjs [MiB] [dom|webgl][,profile]     (default 64)
//
// The page picks the renderer: WebGL on a GPU, the DOM renderer where there
// is no WebGL or only a software rasterizer (as in this headless browser).
// "dom" offers the page no WebGL; "webgl" reports the rasterizer as a GPU, so
// the WebGL renderer draws even in software. "profile" adds where the page's
// time went (bench/draw_profile.mjs).
//
// TESSALINE_BRIDGE and TESSALINE_BENCH_TERMINAL point at the two binaries
// (defaults build/tessaline-bridge and build/bench/bench_terminal).
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, repoRoot, startBridge } from '../tests/ui/support/harness.mjs';
import { startSshd } from '../tests/ui/support/sshd.mjs';
import { unlockProfile } from '../tests/ui/support/servers_fixture.mjs';
import { installDrawProfile } from './draw_profile.mjs';
import { acceptHostKey, openQuickConnect, terminalRows, typeInTerminal, waitForRow } from '../tests/ui/support/session_steps.mjs';

const MIB = Number(process.argv[2] ?? 64) || 64;
const MODES = new Set((process.argv[3] ?? '').split(','));
const BYTES = MIB * 1024 * 1024;
const LINE = `${'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'.repeat(2).slice(0, 99)}\n`;
const MARK = 'DRAW-BENCH-END';
const DRAW_GUARD_MS = 15 * 60_000;

function writeSample(file) {
  const block = LINE.repeat(Math.floor((1 << 20) / LINE.length));
  const parts = [];
  let size = 0;
  while (size + block.length <= BYTES) {
    parts.push(block);
    size += block.length;
  }
  parts.push(LINE.repeat(Math.floor((BYTES - size) / LINE.length)));
  const text = parts.join('');
  writeFileSync(file, text);
  chmodSync(file, 0o644);
  return Buffer.byteLength(text);
}

async function pageRate() {
  const sample = path.join('/tmp', `tessaline-draw-bench-${process.pid}.txt`);
  const size = writeSample(sample);
  const dataDir = execFileSync('mktemp', ['-d', '/tmp/tessaline-bench-data-XXXXXX'], { encoding: 'utf8' }).trim();
  const sshd = await startSshd(null);
  const bridge = await startBridge(dataDir);
  const browser = await launchBrowser({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page } = browser;
    if (MODES.has('dom')) {
      await browser.context.addInitScript(() => {
        const original = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function getContext(type, ...rest) {
          return /^webgl/.test(type) ? null : original.call(this, type, ...rest);
        };
      });
    } else if (MODES.has('webgl')) {
      await browser.context.addInitScript(() => {
        const getParameter = WebGL2RenderingContext.prototype.getParameter;
        WebGL2RenderingContext.prototype.getParameter = function reported(p) {
          return p === 0x9246 ? 'Bench GPU' : getParameter.call(this, p);
        };
      });
    }
    // The test bridge closes an event stream that falls more than its queue
    // behind; the output after that is lost, so the run can only report it.
    let streamDropped = false;
    page.on('console', (m) => {
      if (m.text().includes('event stream dropped')) streamDropped = true;
    });
    // A profile with one folder, so the servers view shows its toolbar.
    await bridge.invoke('create_profile', { name: 'bench', password: 'bench-password-1' });
    await bridge.invoke('add_folder', { name: 'Bench', parentId: null });
    await bridge.invoke('close_profile', {});
    await page.goto(bridge.url);
    await unlockProfile(page, 'bench', 'bench-password-1');
    await openQuickConnect(page, sshd);
    await acceptHostKey(page);
    await waitForRow(page, (row) => /\$\s*$/.test(row));
    // The echo of the typed line shows `$((...))`, so only the output line
    // carries the evaluated marker.
    const command = `stty -echo; cat ${sample}; echo ${MARK}-$((6*7))`;
    // Typing is one command per key; the clock starts at the Enter.
    await typeInTerminal(page, command);
    if (MODES.has('profile')) {
      const el = await page.locator('[data-terminal-id]:visible').first().elementHandle();
      await page.evaluate(installDrawProfile, el);
      await page.evaluate(() => window.__drawProfile.start());
    }
    const t0 = Date.now();
    await page.keyboard.press('Enter');
    const until = Date.now() + DRAW_GUARD_MS;
    for (;;) {
      const rows = await terminalRows(page);
      if (rows.some((row) => row.trim() === `${MARK}-42`)) break;
      if (streamDropped) throw new Error(`the bridge dropped the page's event stream after ${((Date.now() - t0) / 1000).toFixed(1)} s: the page draws slower than the back end sends`);
      if (Date.now() > until) throw new Error('no end marker within the guard time');
      await page.waitForTimeout(100);
    }
    const secs = (Date.now() - t0) / 1000;
    const profile = MODES.has('profile')
      ? await page.evaluate(() => {
          window.__drawProfile.stop();
          return window.__drawProfile.text();
        })
      : '';
    const rows = await terminalRows(page);
    // The DOM renderer keeps the text in rows of elements; the WebGL one draws into a canvas.
    const renderer = await page.evaluate(() =>
      document.querySelector('[data-terminal-id] .xterm-rows') ? 'DOM renderer' : 'WebGL renderer',
    );
    return { size, secs, rate: size / secs, lastRows: rows.slice(-2), renderer, profile };
  } finally {
    await browser.close();
    await bridge.stop();
    await sshd.stop();
    rmSync(sample, { force: true });
    rmSync(dataDir, { recursive: true, force: true });
  }
}

function backEndRate() {
  const bin = path.resolve(repoRoot, process.env.TESSALINE_BENCH_TERMINAL ?? 'build/bench/bench_terminal');
  if (!existsSync(bin)) return `bench_terminal not built (${bin}); configure with -DTESSALINE_BUILD_BENCH=ON`;
  const out = execFileSync(bin, [String(Math.max(1, Math.round((MIB * 3) / 4)))], { encoding: 'utf8' });
  return out.split('\n').find((l) => l.startsWith('terminal output:')) ?? out.trim();
}

const page = await pageRate();
const mib = (n) => (n / 1048576).toFixed(1);
console.log(`page draw: ${page.size} bytes in ${page.secs.toFixed(2)} s = ${mib(page.rate)} MiB/s (xterm, ${page.renderer}, 1600x1000)`);
if (page.profile) console.log(`  page time: ${page.profile}`);
console.log(`back end (bench_terminal, about the same byte count of base64 output): ${backEndRate()}`);
