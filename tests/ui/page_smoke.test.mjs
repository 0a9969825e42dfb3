// The built page against the real back end: the test bridge serves the
// embedded files, commands and events on loopback, and Debian's chromium
// loads the page exactly as the window would, apart from the transport.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP_VERSION } from './support/harness.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const bridgePath = path.resolve(repoRoot, process.env.TESSALINE_BRIDGE ?? 'build/tessaline-bridge');
const CHROMIUM = '/usr/bin/chromium';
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

function startBridge(dataDir) {
  const child = spawn(bridgePath, ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const firstLine = new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const guard = setTimeout(() => reject(new Error('bridge printed no BRIDGE line')), BRIDGE_START_GUARD_MS);
    lines.once('line', (line) => {
      clearTimeout(guard);
      // Keep draining so the bridge never blocks on a full pipe.
      child.stdout.resume();
      resolve(line);
    });
    child.once('exit', (code) => {
      clearTimeout(guard);
      reject(new Error(`bridge exited early with ${code}`));
    });
  });
  return { child, exited, firstLine };
}

const skip = existsSync(bridgePath)
  ? false
  : `test bridge not built: ${bridgePath} is missing (build it, or point TESSALINE_BRIDGE at it)`;

test('entry page over the test bridge', { skip }, async (t) => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tessaline-data-'));
  const profileDir = mkdtempSync(path.join(tmpdir(), 'tessaline-chromium-'));
  const bridge = startBridge(dataDir);
  let context = null;
  t.after(async () => {
    await context?.close().catch(() => {});
    if (bridge.child.exitCode === null) bridge.child.kill('SIGTERM');
    await bridge.exited;
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(profileDir, { recursive: true, force: true });
  });

  const line = await bridge.firstLine;
  const m = /^BRIDGE (http:\/\/127\.0\.0\.1:\d+) (\S+)$/.exec(line.trim());
  assert.ok(m, `unexpected first line from the bridge: ${line}`);
  const [, origin, token] = m;

  const { chromium } = createRequire(path.join(repoRoot, 'ui', 'package.json'))('playwright-core');
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const consoleErrors = [];
  page.on('console', (msg) => msg.type() === 'error' && consoleErrors.push(msg.text()));

  const response = await page.goto(`${origin}/#bridge=${token}`);
  const versionShown = `[data-testid=app-version]:has-text("${APP_VERSION}")`;

  await t.test('the page is served under the security policy', async () => {
    const csp = response.headers()['content-security-policy'];
    assert.ok(csp, 'no Content-Security-Policy header on /');
    assert.match(csp, /script-src 'self'/);
  });

  await t.test('the shell starts and shows the back end version', async () => {
    await page.waitForSelector(versionShown);
  });

  await t.test('the token leaves the address but stays for this tab', async () => {
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.ok(!page.url().includes(token));
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tessaline-bridge-token')), token);
  });

  await t.test('theme defaults and first-run preferences', async () => {
    const seen = await page.evaluate(() => {
      const root = document.documentElement;
      return {
        body: getComputedStyle(document.body).backgroundColor,
        primary: getComputedStyle(root).getPropertyValue('--primary').trim(),
        vvh: root.style.getPropertyValue('--vv-h'),
        viewport: `${window.visualViewport.height}px`,
        stored: [
          'tessaline-primary-color',
          'tessaline-bg-color',
          'tessaline-terminal-font-size',
          'tessaline-auto-sync',
          'tessaline-sync-interval-min',
        ].map((k) => localStorage.getItem(k)),
      };
    });
    assert.equal(seen.body, 'rgb(10, 10, 12)');
    assert.equal(seen.primary, '96 165 250');
    assert.equal(seen.vvh, seen.viewport);
    assert.deepEqual(seen.stored, ['#60a5fa', '#0a0a0c', '14', 'on', '5']);
  });

  await t.test('no inline script is present, and an injected one does not run', async () => {
    const seen = await page.evaluate(() => {
      const inline = document.querySelectorAll('script:not([src])').length;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      return { inline, ran: window.__inlineRan === true };
    });
    assert.deepEqual(seen, { inline: 0, ran: false });
  });

  await t.test('a reload keeps talking to the bridge', async () => {
    await page.reload();
    await page.waitForSelector(versionShown);
  });

  const unexpected = consoleErrors.filter((text) => !/Content Security Policy/i.test(text));
  assert.deepEqual(unexpected, [], 'console errors on the page');
});
