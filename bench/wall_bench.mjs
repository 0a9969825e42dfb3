// The wall with 6 tiles, each showing a terminal that receives 1 MiB/s of
// output, in Debian's chromium against the test bridge, the real back end and
// a loopback sshd. Each of six sessions runs a paced writer of numbered
// lines on the server; the wall shows the six terminals. Figures:
//   - the page's main-thread time per second of wall time while it runs
//     (Chrome's TaskDuration, script and layout shares);
//   - output drawn versus sent: the last line number each tile shows halfway
//     and just before the writers stop, against the lines the paced writers
//     have sent by then, and how long after the writers' end each tile draws
//     the end mark.
// Prints the figures; asserts nothing about time.
//
//   node bench/wall_bench.mjs [seconds]     (default 10)
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startSshd } from '../tests/ui/support/sshd.mjs';
import { openFilledProfile, openSession, sshdServer } from '../tests/ui/support/inventory_steps.mjs';
import { benchContext, stats } from './bench_page_steps.mjs';

const SECONDS = Number(process.argv[2] ?? 10) || 10;
const TILES = 6;
const RATE = 1 << 20;
const LINE_BYTES = 128;
const DRAIN_GUARD_MS = 120_000;

// Paced writer: numbered lines of LINE_BYTES, RATE bytes per second for the
// given seconds, then an end mark with the last number.
const WRITER = `import sys, time
rate, seconds, width = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
out = sys.stdout.buffer
start = time.monotonic()
sent = 0
n = 0
while True:
    now = time.monotonic() - start
    if now >= seconds:
        break
    due = int(rate * now) - sent
    chunk = []
    while due >= width:
        head = b"seq=%09d " % n
        chunk.append(head + b"." * (width - len(head) - 1) + b"\\n")
        n += 1
        due -= width
        sent += width
    if chunk:
        out.write(b"".join(chunk))
        out.flush()
    time.sleep(0.005)
out.write(b"WALL-END last=%d\\n" % (n - 1))
out.flush()
`;

// The highest line number each tile shows, and whether it shows the end.
function tileProgress(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-testid=wall-tile]')].map((tile) => {
      let last = -1;
      let end = null;
      for (const row of tile.querySelectorAll('.xterm-rows > div')) {
        const text = row.textContent;
        const m = /seq=(\d{9})/.exec(text);
        if (m) last = Math.max(last, Number(m[1]));
        const e = /WALL-END last=(\d+)/.exec(text);
        if (e) end = Number(e[1]);
      }
      return { last, end };
    }),
  );
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

const ctx = benchContext();
try {
  const sshd = await startSshd(ctx);
  const dir = mkdtempSync(path.join(tmpdir(), 'tessaline-wall-bench-'));
  chmodSync(dir, 0o755);
  ctx.after(() => rmSync(dir, { recursive: true, force: true }));
  const writer = path.join(dir, 'writer.py');
  writeFileSync(writer, WRITER);
  chmodSync(writer, 0o644);
  const names = Array.from({ length: TILES }, (_, i) => `Tile ${i + 1}`);
  const app = await openFilledProfile(ctx, 'wall-bench', {
    fill: async (invoke) => {
      for (const name of names) await invoke('add_server', sshdServer(name, sshd));
    },
  });
  const { page } = app;
  for (let i = 0; i < TILES; i++) await openSession(page, names[i], { hostKey: i === 0 });

  await page.getByRole('button', { name: 'Wall pinboard' }).click();
  await page.getByRole('button', { name: 'Add' }).click();
  const picker = page.getByTestId('wall-picker');
  const boxes = picker.getByRole('checkbox');
  for (let i = 0; i < TILES; i++) await boxes.nth(i).check();
  await page.keyboard.press('Escape');
  await page.getByTitle('3 columns per row').click();
  const tiles = page.getByTestId('wall-tile');
  if ((await tiles.count()) !== TILES) throw new Error('not every terminal is on the wall');

  // Every writer starts at the same moment, as input of its terminal.
  const command = [...new TextEncoder().encode(`python3 ${writer} ${RATE} ${SECONDS} ${LINE_BYTES}\r`)];
  const terminalIds = await tiles.evaluateAll((els) => els.map((e) => e.getAttribute('data-wall-terminal')));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const before = await metrics(cdp);
  const started = Date.now();
  await Promise.all(terminalIds.map((terminalId) => app.invoke('write_terminal_data', { terminalId, data: command })));
  const samples = [];
  for (const at of [SECONDS / 2, SECONDS - 0.5]) {
    await page.waitForTimeout(Math.max(0, started + at * 1000 - Date.now()));
    const elapsed = (Date.now() - started) / 1000;
    samples.push({ elapsed, progress: await tileProgress(page) });
  }
  const after = await metrics(cdp);
  const wallSeconds = (Date.now() - started) / 1000;
  const drained = new Array(TILES).fill(null);
  await page.waitForTimeout(Math.max(0, started + SECONDS * 1000 - Date.now()));
  const drainStart = Date.now();
  while (drained.some((d) => d === null) && Date.now() - drainStart < DRAIN_GUARD_MS) {
    const progress = await tileProgress(page);
    progress.forEach((p, i) => {
      if (drained[i] === null && p.end !== null) drained[i] = { ms: Date.now() - drainStart, last: p.end };
    });
    await page.waitForTimeout(50);
  }

  const share = (key) => ((after[key] - before[key]) / wallSeconds) * 1000;
  console.log(`wall: ${TILES} tiles, ${(RATE / 1048576).toFixed(0)} MiB/s each for ${SECONDS} s (${((TILES * RATE) / 1048576).toFixed(0)} MiB/s in all)`);
  console.log(`main thread per second: task ${share('TaskDuration').toFixed(0)} ms, script ${share('ScriptDuration').toFixed(0)} ms, layout ${share('LayoutDuration').toFixed(0)} ms, style ${share('RecalcStyleDuration').toFixed(0)} ms`);
  // The writers are paced, so the lines sent by a moment follow from the
  // time since the start (less the writer's own start-up).
  const paced = (elapsed) => Math.floor((elapsed * RATE) / LINE_BYTES);
  for (const { elapsed, progress } of samples) {
    const drawn = progress.map((p) => p.last + 1);
    const r = stats(drawn.map((d) => d / paced(elapsed)));
    console.log(
      `  at ${elapsed.toFixed(1)} s: lines drawn per tile ${drawn.join(', ')} of about ${paced(elapsed)} sent (drawn/sent min ${(100 * r.min).toFixed(0)} %, median ${(100 * r.median).toFixed(0)} %)`,
    );
  }
  drained.forEach((d, i) => {
    console.log(`  tile ${i + 1}: ${d ? `all ${d.last + 1} lines and the end mark drawn ${d.ms} ms after the writers' end` : 'end mark not drawn within the guard'}`);
  });
} finally {
  await ctx.close();
}
