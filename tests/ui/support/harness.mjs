// Browser test harness for the shipped page.
//
// How to use it in a `node --test` file under tests/ui/:
//
//   import { test } from 'node:test';
//   import { bridgeSkip, openApp, shot } from './support/harness.mjs';
//   import { startSshd } from './support/sshd.mjs';
//
//   test('my scenario', { skip: bridgeSkip }, async (t) => {
//     const app = await openApp(t, { viewport: { width: 1280, height: 800 } });
//     const sshd = await startSshd(t);                 // optional: a real OpenSSH on loopback
//     await app.page.getByRole('button', { name: 'Create profile' }).click();
//     await shot(app.page, 'my-scenario-01-created'); // build/screenshots/my-scenario-01-created.png
//   });
//
// `openApp` starts build/tessaline-bridge (or $TESSALINE_BRIDGE) on a fresh
// data folder, launches Debian's /usr/bin/chromium through playwright-core
// (never a downloaded browser) and opens the page with the bridge's token.
// Everything it starts is stopped by its own handle in `t.after`. `app.invoke`
// calls a back-end command directly (for setting up data), `app.consoleErrors`
// collects the page's console errors, and `app.bridge.emit` /
// `windowCalls` / `scriptDialog` / `drop` reach the bridge's test endpoints (raise an
// event such as "window-close-requested", see which window operations the
// page asked for, what it had opened, answer the next file dialog, drop files on the window). `shot` writes a PNG of the whole page
// into build/screenshots/ (not committed); open them and look at them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const bridgePath = path.resolve(repoRoot, process.env.TESSALINE_BRIDGE ?? 'build/tessaline-bridge');
export const screenshotDir = path.join(repoRoot, 'build', 'screenshots');
// The version the page and the back end show: the page's package, which the build holds equal to
// the project's.
export const APP_VERSION = JSON.parse(readFileSync(path.join(repoRoot, 'ui', 'package.json'), 'utf8')).version;

export const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
// Guards against a bridge that never reports its address; not a measurement.
const BRIDGE_START_GUARD_MS = 30_000;

// The minimum window size and a large desktop, the two sizes every view is
// checked at.
export const VIEWPORT_MIN = { width: 820, height: 600 };
export const VIEWPORT_LARGE = { width: 1920, height: 1080 };

export const bridgeSkip = existsSync(bridgePath)
  ? false
  : `test bridge not built: ${bridgePath} is missing (build it, or point TESSALINE_BRIDGE at it)`;

// Starts the bridge on `dataDir`; resolves once it printed its address.
// `extraArgs` go to its command line (--cloud-url and the like); `env` adds
// to its environment (a temporary HOME, for instance).
export async function startBridge(dataDir, extraArgs = [], env = {}) {
  const child = spawn(bridgePath, ['--data-dir', dataDir, ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const output = [];
  child.stderr.on('data', (chunk) => output.push(chunk.toString()));
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const guard = setTimeout(() => reject(new Error('bridge printed no BRIDGE line')), BRIDGE_START_GUARD_MS);
    lines.once('line', (first) => {
      clearTimeout(guard);
      // Keep draining so the bridge never blocks on a full pipe.
      lines.on('line', (l) => output.push(`${l}\n`));
      resolve(first);
    });
    child.once('exit', (code) => {
      clearTimeout(guard);
      reject(new Error(`bridge exited early with ${code}: ${output.join('')}`));
    });
  });
  const m = /^BRIDGE (http:\/\/127\.0\.0\.1:\d+) (\S+)$/.exec(line.trim());
  assert.ok(m, `unexpected first line from the bridge: ${line}`);
  const [, origin, token] = m;
  const testPost = async (endpoint, body) => {
    const r = await fetch(`${origin}${endpoint}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token, Origin: origin },
      body: JSON.stringify(body),
    });
    if (!r.ok) throw new Error(await r.text());
  };
  return {
    origin,
    token,
    pid: child.pid,
    url: `${origin}/#bridge=${token}`,
    output,
    // Calls a command as the page would; resolves with the result, rejects
    // with the error text.
    async invoke(cmd, args = {}) {
      const response = await fetch(`${origin}/__ipc`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token, Origin: origin },
        body: JSON.stringify({ cmd, args }),
      });
      const text = await response.text();
      if (!response.ok) throw new Error(text);
      // The answer envelope: {"ok": result} or {"err": text}.
      const envelope = JSON.parse(text);
      if (Object.hasOwn(envelope, 'err')) throw new Error(String(envelope.err));
      return envelope.ok;
    },
    // The bridge's test endpoints: emit an event as the back end would, list
    // the window operations the page asked for, script the next file dialog.
    emit(event, payload = null) {
      return testPost('/__test/emit', { event, payload });
    },
    async windowCalls() {
      const r = await fetch(`${origin}/__test/window`, { headers: { 'X-Bridge-Token': token } });
      return r.json();
    },
    // What the desktop was asked to open: [{kind: "url"|"path"|"reveal", target}].
    async opened() {
      const r = await fetch(`${origin}/__test/opened`, { headers: { 'X-Bridge-Token': token } });
      return r.json();
    },
    scriptDialog(answer) {
      return testPost('/__test/dialog', { answer });
    },
    // Files let go over the window at page point (x, y), as the desktop
    // hands them to the shell: raises "window-file-drop".
    drop(paths, x, y) {
      return testPost('/__test/drop', { paths, x, y });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

export function loadPlaywright() {
  return createRequire(path.join(repoRoot, 'ui', 'package.json'))('playwright-core');
}

export async function launchBrowser({ viewport = VIEWPORT_LARGE } = {}) {
  const profileDir = mkdtempSync(path.join(tmpdir(), 'tessaline-chromium-'));
  const { chromium } = loadPlaywright();
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close().catch(() => {});
      rmSync(profileDir, { recursive: true, force: true });
    },
  };
}

// Bridge + browser + page, cleaned up when the test `t` ends. With
// `dataDir` given, that folder is used (and kept); otherwise a fresh one.
// `bridgeArgs` go to the bridge's command line, `env` to its environment.
export async function openApp(t, { viewport = VIEWPORT_LARGE, dataDir, bridgeArgs = [], env } = {}) {
  const ownDir = !dataDir;
  const dir = dataDir ?? mkdtempSync(path.join(tmpdir(), 'tessaline-data-'));
  const bridge = await startBridge(dir, bridgeArgs, env);
  const browser = await launchBrowser({ viewport });
  t.after(async () => {
    await browser.close();
    await bridge.stop();
    if (ownDir) rmSync(dir, { recursive: true, force: true });
  });
  const consoleErrors = [];
  browser.page.on('console', (msg) => msg.type() === 'error' && consoleErrors.push(msg.text()));
  browser.page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await browser.page.goto(bridge.url);
  return { page: browser.page, context: browser.context, bridge, invoke: bridge.invoke, dataDir: dir, consoleErrors };
}

// Polls `check` until it answers true. The guard only keeps a broken run
// from hanging; it is not a measurement.
const UNTIL_GUARD_MS = 20_000;
export async function until(check, what = 'condition') {
  const stop = Date.now() + UNTIL_GUARD_MS;
  for (;;) {
    if (await check()) return;
    if (Date.now() > stop) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Writes build/screenshots/<name>.png of the page as it is now.
export async function shot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: false });
  return file;
}

// Shots of the same state at the minimum and the large window size.
// A resized page answers on its next frames (layout listeners, terminal
// refits); the picture waits for them, so that it shows what a user sees.
async function afterResize(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)))));
}

export async function shotBothSizes(page, name) {
  const before = page.viewportSize();
  await page.setViewportSize(VIEWPORT_MIN);
  await afterResize(page);
  await shot(page, `${name}-820x600`);
  await page.setViewportSize(VIEWPORT_LARGE);
  await afterResize(page);
  await shot(page, `${name}-1920x1080`);
  if (before) await page.setViewportSize(before);
}

// Elements whose content is wider or taller than their box and not
// scrollable: what "cut or overflowing" means to a user. Returns short
// descriptions; an empty list is the goal.
export async function findOverflow(page) {
  return page.evaluate(() => {
    const out = [];
    const vw = document.documentElement.clientWidth;
    for (const el of document.querySelectorAll('body *')) {
      // Closed panels that stay mounted off-screen are not shown.
      if (el.closest('[aria-hidden="true"], [inert]')) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const style = getComputedStyle(el);
      if (style.position === 'fixed') continue;
      if (r.right > vw + 1 && style.visibility !== 'hidden') {
        out.push(`${el.tagName.toLowerCase()}.${String(el.className).slice(0, 60)} sticks out by ${Math.round(r.right - vw)}px`);
      }
    }
    return out.slice(0, 20);
  });
}
