// Terminals draw with WebGL while on screen, and the page never holds more
// GPU contexts than a browser keeps alive. The headless browser's GL is a
// software rasterizer, where the page keeps the DOM renderer (it is faster
// there); so the main scenario has the page told of a hardware GPU, and a
// second one checks the software case. Six sessions of three terminals
// each (eighteen widgets), every one shown in turn, then two sessions side by
// side with a split of terminals in one of them, then the Wall. Each terminal on screen must
// have drawn its prompt, and no context may have been taken from a terminal
// on screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, openApp, shot, until } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { createProfileInPage, lockAndUnlock, serverArgs } from './support/profile_setup.mjs';
import { brightPixels, settleSession, waitForRow } from './support/session_steps.mjs';

const SESSIONS = 6;
const TABS_PER_SESSION = 3;
const CONTEXT_LIMIT = 16;
// Pixels of the widget's text colour (light grey on near-black) that a drawn
// prompt leaves at the least; an undrawn widget has none.
const MIN_TEXT_PIXELS = 30;

// Counts the WebGL contexts the page makes and loses, and keeps each
// context's canvas, so a test can tell live ones from given-up ones. With
// `hardware` the GL renderer's name is reported as a GPU's.
function countContexts({ hardware }) {
  const gl = { made: 0, lost: 0, canvases: [] };
  window.__gl = gl;
  const UNMASKED_RENDERER = 0x9246;
  const getParameter = WebGL2RenderingContext.prototype.getParameter;
  WebGL2RenderingContext.prototype.getParameter = function reported(p) {
    return hardware && p === UNMASKED_RENDERER ? 'Test GPU (hardware)' : getParameter.call(this, p);
  };
  const original = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function getContext(type, ...rest) {
    const ctx = original.call(this, type, ...rest);
    if (ctx && /^webgl/.test(type) && !this.__counted) {
      this.__counted = true;
      gl.made++;
      gl.canvases.push(this);
      this.addEventListener('webglcontextlost', () => gl.lost++);
    }
    return ctx;
  };
}

async function contextCounts(page) {
  return page.evaluate(() => {
    const gl = window.__gl;
    const onScreenLost = gl.canvases.filter((c) => c.isConnected && c.getContext('webgl2')?.isContextLost()).length;
    return { made: gl.made, live: gl.made - gl.lost, onScreenLost };
  });
}

// Every terminal on screen, with its box and whether a WebGL canvas draws it.
async function shownTerminals(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-terminal-id]')]
      .filter((el) => el.getBoundingClientRect().width > 0 && getComputedStyle(el).visibility !== 'hidden')
      .map((el) => {
        const r = el.getBoundingClientRect();
        const gpu = [...el.querySelectorAll('canvas')].some((c) => window.__gl.canvases.includes(c));
        return { id: el.dataset.terminalId, gpu, box: { x: r.x, y: r.y, width: r.width, height: r.height } };
      }),
  );
}

// Light pixels (each channel above 150) inside each box of the page.
const textPixels = (page, boxes) => brightPixels(page, boxes, { minChannel: 150 });

async function checkScreen(page, what) {
  const shown = await shownTerminals(page);
  assert.ok(shown.length > 0, `${what}: a terminal is on screen`);
  for (const t of shown) assert.ok(t.gpu, `${what}: terminal ${t.id} draws with WebGL`);
  const lit = await textPixels(
    page,
    shown.map((t) => t.box),
  );
  lit.forEach((n, i) => assert.ok(n >= MIN_TEXT_PIXELS, `${what}: terminal ${shown[i].id} drew its text (${n} light pixels)`));
  const counts = await contextCounts(page);
  assert.ok(counts.live <= CONTEXT_LIMIT, `${what}: ${counts.live} live contexts`);
  assert.equal(counts.onScreenLost, 0, `${what}: no terminal on screen lost its context`);
  return { shown, counts };
}

const tabOf = (page, i) => page.getByTestId(`tab-session-${i + 1}`);

async function selectSession(page, i) {
  await tabOf(page, i).locator('button').first().click();
  await until(async () => (await tabOf(page, i).getAttribute('aria-selected')) === 'true', `session ${i + 1} selected`);
}

// The terminal tabs of the shown session, as locators.
const terminalTabs = (page, i) => page.getByTestId(`session-pane-session-${i + 1}`).getByRole('tab');

// A page with the context counter installed and a profile holding `names`
// as autostarted servers of the loopback sshd, opened.
async function openWithServers(t, names, hardware) {
  const sshd = await startSshd(t);
  const app = await openApp(t, { viewport: { width: 1280, height: 800 } });
  await app.context.addInitScript(countContexts, { hardware });
  await app.page.reload();
  await createProfileInPage(app.page);
  for (const name of names) {
    await app.invoke('add_server', serverArgs({ name, port: sshd.port, username: sshd.user, password: sshd.password, autostart: true }));
  }
  await lockAndUnlock(app.page);
  return app;
}

test('terminals on screen draw with WebGL within the context limit', { skip: bridgeSkip }, async (t) => {
  const app = await openWithServers(t, Array.from({ length: SESSIONS }, (_, i) => `gpu-${i + 1}`), true);
  const { page } = app;
  await tabOf(page, SESSIONS - 1).waitFor();

  await t.test(`${SESSIONS * TABS_PER_SESSION} terminals open, each drawn when shown`, async () => {
    for (let i = 0; i < SESSIONS; i++) {
      await selectSession(page, i);
      await settleSession(page);
      const pane = page.getByTestId(`session-pane-session-${i + 1}`);
      while ((await terminalTabs(page, i).count()) < TABS_PER_SESSION) {
        await pane.getByRole('button', { name: 'New terminal' }).click();
        await waitForRow(page, (row) => /\$\s*$/.test(row));
      }
    }
    assert.equal(await page.locator('[data-terminal-id]').count(), SESSIONS * TABS_PER_SESSION);
    let made = 0;
    for (let i = 0; i < SESSIONS; i++) {
      await selectSession(page, i);
      for (let k = 0; k < TABS_PER_SESSION; k++) {
        await terminalTabs(page, i).nth(k).click();
        await waitForRow(page, (row) => /\$\s*$/.test(row));
        const { counts } = await checkScreen(page, `session ${i + 1} terminal ${k + 1}`);
        made = counts.made;
      }
    }
    assert.ok(made > CONTEXT_LIMIT, `contexts were made and given back as terminals were shown (${made} made)`);
    await shot(page, 'terminal-gpu-01-last-terminal');
  });

  await t.test('two sessions side by side, one split in three, all drawn', async () => {
    await selectSession(page, 0);
    const pane = page.getByTestId('session-pane-session-1');
    for (let n = 0; n < 2; n++) {
      await pane.getByRole('button', { name: 'New terminal' }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: /Split with new pane|Add pane/ }).click();
    }
    await tabOf(page, 1).locator('button').first().click({ modifiers: ['Control'] });
    await page.getByTestId('session-pane-session-2').getByRole('button', { name: 'Remove this pane from the split view' }).waitFor();
    let shown = [];
    await until(async () => {
      shown = await shownTerminals(page);
      return shown.length === 4;
    }, 'four terminals on screen');
    // Every pane has reached its prompt before the pixels are counted.
    await until(async () => (await textPixels(page, shown.map((s) => s.box))).every((n) => n >= MIN_TEXT_PIXELS), 'every pane drew');
    await checkScreen(page, 'split view');
    await shot(page, 'terminal-gpu-02-split');
  });

  await t.test('with the Wall shown no terminal holds a context', async () => {
    await page.getByRole('button', { name: 'Wall' }).click();
    await page.getByTestId('wall-view').waitFor();
    await until(async () => (await contextCounts(page)).live === 0, 'every context given back');
    assert.deepEqual(await shownTerminals(page), []);
    await shot(page, 'terminal-gpu-03-wall');
  });

  await t.test('no console errors', () => {
    assert.deepEqual(app.consoleErrors, []);
  });
});

test('with a software rasterizer terminals draw with the DOM renderer', { skip: bridgeSkip }, async (t) => {
  const app = await openWithServers(t, ['soft'], false);
  const { page } = app;
  await settleSession(page);
  const shown = await shownTerminals(page);
  assert.equal(shown.length, 1);
  assert.equal(shown[0].gpu, false, 'no WebGL canvas');
  const [lit] = await textPixels(page, [shown[0].box]);
  assert.ok(lit >= MIN_TEXT_PIXELS, `the prompt was drawn (${lit} light pixels)`);
  assert.equal((await contextCounts(page)).live, 0, 'the probe gave its context up');
  await shot(page, 'terminal-gpu-04-software');
  assert.deepEqual(app.consoleErrors, []);
});
