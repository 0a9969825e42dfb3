// Nothing keeps the page busy while nobody uses it: with a session at its
// prompt and the monitor view hidden behind it, no interval fires, and the
// terminal cursor's blink rests once nobody types (the cursor stays drawn).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, shot, until } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { openSavedSession } from './support/tool_panel_steps.mjs';
import { typeInTerminal, waitForRow } from './support/session_steps.mjs';

// The page's own quiet time before the blink rests (ui/src/session/cursor_rest.js).
const CURSOR_REST_MS = 10_000;

function countIntervalFires() {
  window.__intervalFires = 0;
  const setInterval = window.setInterval;
  window.setInterval = function counted(fn, ...rest) {
    return setInterval.call(window, (...args) => {
      window.__intervalFires += 1;
      return typeof fn === 'function' ? fn(...args) : undefined;
    }, ...rest);
  };
}

const intervalFires = (page) => page.evaluate(() => window.__intervalFires);
const cursorBlinks = (page) =>
  page.evaluate(() =>
    document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.target?.closest?.('.xterm')).length,
  );
const cursorDrawn = (page) =>
  page.evaluate(() => {
    const cursor = [...document.querySelectorAll('[data-terminal-id] .xterm-cursor')].find((c) => c.getBoundingClientRect().width > 0);
    return cursor ? getComputedStyle(cursor).backgroundColor : null;
  });

test('an idle session runs no timer or endless animation', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const { app } = await openSavedSession(t, sshd, { profile: 'idle', initScript: countIntervalFires });
  const { page } = app;

  await t.test('no interval fires while the monitor view is hidden', async () => {
    const before = await intervalFires(page);
    await page.waitForTimeout(2500);
    assert.equal((await intervalFires(page)) - before, 0);
  });

  await t.test('the cursor blinks while typing and rests, still drawn, once nobody types', async () => {
    await typeInTerminal(page, 'echo idle-$((6*7))\r');
    await waitForRow(page, (row) => row.trim() === 'idle-42');
    assert.equal(await cursorBlinks(page), 1);
    await shot(page, 'idle-01-typing');
    await page.waitForTimeout(CURSOR_REST_MS);
    await until(async () => (await cursorBlinks(page)) === 0, 'the cursor to rest');
    assert.equal(await cursorDrawn(page), 'rgb(96, 165, 250)');
    await shot(page, 'idle-02-resting');
    await typeInTerminal(page, 'x');
    await until(async () => (await cursorBlinks(page)) === 1, 'the cursor to blink again');
  });
});
