// A terminal flood through the shipped page, the test bridge and a loopback
// OpenSSH, drawn by a widget that parses slowly: the output waits at the
// server instead of piling up in the page, arrives whole and in order, and
// Ctrl+C still brings the prompt back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, shot } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { installRowReader } from './support/terminal_rows.mjs';
import { typeInTerminal, waitForRow } from './support/session_steps.mjs';
import { openFilledProfile, openSession, sshdServer } from './support/inventory_steps.mjs';

// What the back end lets one terminal run ahead of the page's
// acknowledgements, and the batch and step that may come on top of it.
const HOLD_BYTES = 1024 * 1024;
const HOLD_SLACK_BYTES = 1024 * 1024;
// A flood several times the hold.
const LINES = 2_500_000;
const FLOOD_GUARD_MS = 120_000;

// Page side: makes the shown terminal's widget parse one piece at a time,
// `pauseMs` after the one before, and keeps every piece it is handed; the
// largest backlog of its output queue is sampled at each piece.
function slowDownWidget(pauseMs) {
  const host = [...document.querySelectorAll('[data-terminal-id]')].find((el) => el.getBoundingClientRect().width > 0);
  const term = window.__terminalWidgetOf(host);
  const queueOf = (el) => {
    const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
    for (let fiber = key ? el[key] : null; fiber; fiber = fiber.return) {
      for (let hook = fiber.memoizedState; hook && typeof hook === 'object' && 'next' in hook; hook = hook.next) {
        const value = hook.memoizedState?.current;
        if (value && typeof value.pendingBytes === 'function') return value;
      }
    }
    return null;
  };
  const queue = queueOf(host);
  const flow = { pieces: [], maxPending: 0, pauseMs };
  window.__flow = flow;
  const write = term.write.bind(term);
  let chain = Promise.resolve();
  term.write = (data, done) => {
    if (typeof data !== 'string') flow.pieces.push(data.slice());
    flow.maxPending = Math.max(flow.maxPending, queue.pendingBytes());
    write(data, () => {
      chain = chain.then(() => new Promise((r) => setTimeout(r, flow.pauseMs))).then(done);
    });
  };
}

// Page side: whether the numbers 1..n came whole and in order.
function sequenceArrived(n) {
  const decoder = new TextDecoder();
  const text = window.__flow.pieces.map((p) => decoder.decode(p, { stream: true })).join('');
  const start = text.indexOf('\r\n1\r\n2\r\n') + 2;
  if (start < 2) return 'the sequence never started';
  let at = start;
  for (let i = 1; i <= n; i++) {
    const line = `${i}\r\n`;
    if (!text.startsWith(line, at)) return `line ${i} is wrong: ${JSON.stringify(text.slice(at, at + 20))}`;
    at += line.length;
  }
  return 'ok';
}

test('a flood waits for a slow widget, arrives whole, and Ctrl+C brings the prompt back', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, 'flood', { fill: (invoke) => invoke('add_server', sshdServer('Flood', sshd)) });
  const { page, bridge } = app;
  await openSession(page, 'Flood');
  await page.evaluate(installRowReader);
  await page.evaluate(slowDownWidget, 15);

  await t.test('a numbered flood arrives whole and in order, never far ahead of the widget', async () => {
    await typeInTerminal(page, `stty -echo; seq 1 ${LINES}; echo SEQ-$((6*7))-END; stty echo\n`);
    await waitForRow(page, (row) => row.trim() === 'SEQ-42-END', FLOOD_GUARD_MS);
    assert.equal(await page.evaluate(sequenceArrived, LINES), 'ok');
    const maxPending = await page.evaluate(() => window.__flow.maxPending);
    assert.ok(maxPending <= HOLD_BYTES + HOLD_SLACK_BYTES, `${maxPending} bytes waited in the page`);
    assert.ok(!bridge.output.some((l) => l.includes('closed an event stream')), bridge.output.join(''));
  });

  await t.test('Ctrl+C stops a flood that waits for the widget', async () => {
    await page.evaluate(() => {
      window.__flow.pieces = [];
      window.__flow.maxPending = 0;
    });
    await typeInTerminal(page, 'yes flood\n');
    await page.waitForFunction(() => window.__flow.pieces.reduce((n, p) => n + p.length, 0) > 2 * 1024 * 1024, null, {
      timeout: FLOOD_GUARD_MS,
    });
    await page.keyboard.press('Control+c');
    await typeInTerminal(page, 'echo back-$((6*7))\n');
    await waitForRow(page, (row) => row.trim() === 'back-42', FLOOD_GUARD_MS);
    const maxPending = await page.evaluate(() => window.__flow.maxPending);
    assert.ok(maxPending <= HOLD_BYTES + HOLD_SLACK_BYTES, `${maxPending} bytes waited in the page`);
    await shot(page, 'terminal-flow-01-back-after-flood');
  });
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});
