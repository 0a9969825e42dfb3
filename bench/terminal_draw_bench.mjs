// Terminal output drawn by the page: a remote `cat` of 64 MiB through the
// shipped page (test bridge, Debian's chromium, the xterm widget) against the
// loopback sshd, in bytes per second from the Enter that starts it to the
// marker line after it being drawn. Printed beside the back end's own event
// rate from bench_terminal (when built), which counts the same kind of stream
// as "terminal-output-" events without any page.
//
//   node bench/terminal_draw_bench.mjs [MiB] [dom|webgl][,profile][,flood[,yes]]     (default 64)
//
// The page picks the renderer: WebGL on a GPU, the DOM renderer where there
// is no WebGL or only a software rasterizer (as in this headless browser).
// "dom" offers the page no WebGL; "webgl" reports the rasterizer as a GPU, so
// the WebGL renderer draws even in software. "profile" adds where the page's
// time went (bench/draw_profile.mjs).
//
// "flood" floods the page instead (give it 1024 MiB): `cat` of the sample, or with "yes" `yes`,
// then Ctrl+C after FLOOD_SECS; it prints whether the bridge cut the page's event stream (and when),
// and when the prompt after the Ctrl+C was drawn. A prompt that takes longer than PROMPT_CAP_MS is
// printed as not drawn.
//
// TESSALINE_BRIDGE and TESSALINE_BENCH_TERMINAL point at the two binaries
// (defaults build/tessaline-bridge and build/bench/bench_terminal).
import { execFileSync } from 'node:child_process';
import { chmodSync, closeSync, existsSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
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
const FLOOD_SECS = MODES.has('yes') ? 30 : 10;
const PROMPT_CAP_MS = 60_000;
const FLOOD_PROMPT = 'flood-prompt$';
// What the bridge prints when it closes an event stream whose queue the page did not drain.
const STREAM_CUT = '[BRIDGE] closed an event stream that fell behind';

// Written a block at a time: a flood's sample is larger than one string may be.
function writeSample(file) {
  const block = LINE.repeat(Math.floor((1 << 20) / LINE.length));
  const fd = openSync(file, 'w');
  let size = 0;
  try {
    while (size + block.length <= BYTES) {
      writeSync(fd, block);
      size += block.length;
    }
    const rest = LINE.repeat(Math.floor((BYTES - size) / LINE.length));
    writeSync(fd, rest);
    size += rest.length;
  } finally {
    closeSync(fd);
  }
  chmodSync(file, 0o644);
  return size;
}

// A profile with one folder, so the servers view shows its toolbar, unlocked in the page, and a
// quick-connect session to the sshd at its shell prompt.
async function openSessionPage(page, bridge, sshd) {
  await bridge.invoke('create_profile', { name: 'bench', password: 'bench-password-1' });
  await bridge.invoke('add_folder', { name: 'Bench', parentId: null });
  await bridge.invoke('close_profile', {});
  await page.goto(bridge.url);
  await unlockProfile(page, 'bench', 'bench-password-1');
  await openQuickConnect(page, sshd);
  await acceptHostKey(page);
  await waitForRow(page, (row) => /\$\s*$/.test(row));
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
    await openSessionPage(page, bridge, sshd);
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

async function floodRun() {
  const sample = path.join('/tmp', `tessaline-flood-bench-${process.pid}.txt`);
  const size = MODES.has('yes') ? 0 : writeSample(sample);
  const dataDir = execFileSync('mktemp', ['-d', '/tmp/tessaline-bench-data-XXXXXX'], { encoding: 'utf8' }).trim();
  const sshd = await startSshd(null);
  const bridge = await startBridge(dataDir);
  const browser = await launchBrowser({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page } = browser;
    let pageSawDrop = null;
    page.on('console', (m) => {
      if (m.text().includes('event stream dropped') && pageSawDrop === null) pageSawDrop = Date.now();
    });
    await openSessionPage(page, bridge, sshd);
    await typeInTerminal(page, `PS1='${FLOOD_PROMPT} '\n`);
    await waitForRow(page, (row) => row.trimEnd() === FLOOD_PROMPT);
    await typeInTerminal(page, MODES.has('yes') ? 'yes' : `cat ${sample}`);
    const cutSeen = () => bridge.output.some((l) => l.includes(STREAM_CUT));
    let cutAt = null;
    const watchCut = () => {
      if (cutAt === null && cutSeen()) cutAt = Date.now();
    };
    const lastRow = async () => [...(await terminalRows(page))].reverse().find((r) => r.trim() !== '')?.trimEnd() ?? '';
    const t0 = Date.now();
    await page.keyboard.press('Enter');
    while (Date.now() < t0 + FLOOD_SECS * 1000) {
      watchCut();
      await page.waitForTimeout(100);
    }
    const ctrlC = Date.now();
    await page.keyboard.press('Control+C');
    let drawn = null;
    while (Date.now() < ctrlC + PROMPT_CAP_MS) {
      watchCut();
      if ((await lastRow()) === FLOOD_PROMPT) {
        drawn = Date.now();
        break;
      }
      await page.waitForTimeout(50);
    }
    watchCut();
    return { size, ctrlC: ctrlC - t0, drawn: drawn && drawn - ctrlC, cut: cutAt && cutAt - t0, pageSawDrop: pageSawDrop && pageSawDrop - t0 };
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

if (MODES.has('flood')) {
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const before = load();
  const f = await floodRun();
  const secs = (ms) => `${(ms / 1000).toFixed(2)} s`;
  const what = MODES.has('yes') ? '`yes`' : `\`cat\` of ${(f.size / 1048576).toFixed(0)} MiB`;
  console.log(`bridge flood: ${what}, Ctrl+C after ${secs(f.ctrlC)} (load average before: ${before}, after: ${load()})`);
  console.log(`  event stream cut: ${f.cut === null ? 'no' : `yes, seen ${secs(f.cut)} after the Enter`}${f.pageSawDrop === null ? '' : ` (the page saw it ${secs(f.pageSawDrop)} after)`}`);
  console.log(`  Ctrl+C to prompt drawn: ${f.drawn === null ? `not within ${PROMPT_CAP_MS / 1000} s` : secs(f.drawn)}`);
  process.exit(0);
}
const page = await pageRate();
const mib = (n) => (n / 1048576).toFixed(1);
console.log(`page draw: ${page.size} bytes in ${page.secs.toFixed(2)} s = ${mib(page.rate)} MiB/s (xterm, ${page.renderer}, 1600x1000)`);
if (page.profile) console.log(`  page time: ${page.profile}`);
console.log(`back end (bench_terminal, about the same byte count of base64 output): ${backEndRate()}`);
