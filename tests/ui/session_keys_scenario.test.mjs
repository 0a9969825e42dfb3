// One session as a user drives it with the keyboard: the terminal has the
// keys as soon as it connects, after a quick connect and after switching
// tabs; splitting, unsplitting and a narrow window keep every shell; pasted
// lines wait for Enter where the shell asked for bracketed paste.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, openApp, shot, until, VIEWPORT_MIN } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { createProfileInPage, lockAndUnlock, serverArgs } from './support/profile_setup.mjs';
import { openQuickConnect, rowsOfTerminal, settleSession, terminalRows, typeInTerminal, typeKeys, waitForRow } from './support/session_steps.mjs';

const WIDE = { width: 1280, height: 800 };

// The shell process numbers a terminal has printed for `echo pid:$$`.
async function pidsOf(page, terminalId) {
  return (await rowsOfTerminal(page, terminalId)).map((r) => /^pid:(\d+)\s*$/.exec(r)?.[1]).filter(Boolean);
}

// Asks the shell for its process number and answers it: typed into the
// focused terminal, or into the given one after a click on it.
async function askPid(page, terminalId, { click = true } = {}) {
  const before = (await pidsOf(page, terminalId)).length;
  if (click) await page.locator(`[data-terminal-id="${terminalId}"]`).click();
  await typeKeys(page, 'echo pid:$$\n');
  await until(async () => (await pidsOf(page, terminalId)).length > before, `${terminalId} printed its pid`);
  const pids = await pidsOf(page, terminalId);
  return pids[pids.length - 1];
}

async function terminalIds(page, sessionId) {
  return page.locator(`[data-session-id="${sessionId}"] [data-terminal-id]`).evaluateAll((els) => els.map((e) => e.dataset.terminalId));
}

async function shownTerminal(page) {
  return page.locator('[data-session-id="session-1"] [data-terminal-id]:visible').first().getAttribute('data-terminal-id');
}

async function splitMenu(page, item) {
  await page.getByRole('button', { name: 'New terminal' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item }).click();
}

// A paste as the widget receives it from the keyboard shortcut.
async function keyboardPaste(page, text) {
  await page.evaluate((t) => {
    const area = [...document.querySelectorAll('[data-terminal-id] textarea')].find((a) => !a.closest('[inert]'));
    const data = new DataTransfer();
    data.setData('text/plain', t);
    area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

async function rightClickPaste(page, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.locator('[data-terminal-id]:visible').first().click({ button: 'right' });
}

const PASTES = [
  { how: 'right-click', paste: rightClickPaste },
  { how: 'keyboard', paste: keyboardPaste },
];

async function openSessionApp(t) {
  const sshd = await startSshd(t);
  const app = await openApp(t, { viewport: WIDE });
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(app.page.url()).origin });
  await createProfileInPage(app.page);
  await app.invoke('add_server', serverArgs({ name: 'lo', port: sshd.port, username: sshd.user, password: sshd.password }));
  await lockAndUnlock(app.page);
  return { sshd, app, page: app.page };
}

test('a session driven from the keyboard', { skip: bridgeSkip }, async (t) => {
  const { sshd, app, page } = await openSessionApp(t);

  await t.test('a connected session takes the keys without a click', async () => {
    await page.getByTestId('server-card').filter({ hasText: 'lo' }).click();
    await settleSession(page);
    await typeKeys(page, 'echo typed:ok\n');
    await waitForRow(page, (row) => row.trim() === 'typed:ok');
    await shot(page, 'keys-01-typed-after-connect');
  });

  const [first] = await terminalIds(page, 'session-1');
  const pids = {};

  await t.test('entering a split keeps the first shell', async () => {
    pids[first] = await askPid(page, first);
    await splitMenu(page, 'Split with new pane');
    await until(async () => (await terminalIds(page, 'session-1')).length === 2, 'a second terminal');
    const second = (await terminalIds(page, 'session-1'))[1];
    await until(async () => (await rowsOfTerminal(page, second)).some((r) => /\$\s*$/.test(r)), 'the new pane shows its prompt');
    pids[second] = await askPid(page, second);
    assert.equal(await askPid(page, first), pids[first], 'the first pane runs the same shell');
    assert.equal((await pidsOf(page, first)).length, 2, 'and keeps its earlier output');
    await shot(page, 'keys-02-split');
  });

  await t.test('a narrow window and back keep every shell of the split', async () => {
    await page.setViewportSize(VIEWPORT_MIN);
    const [, second] = await terminalIds(page, 'session-1');
    const shown = await shownTerminal(page);
    assert.equal(await askPid(page, shown), pids[shown]);
    await shot(page, 'keys-03-narrow');
    await page.setViewportSize(WIDE);
    for (const id of [first, second]) {
      assert.equal(await askPid(page, id), pids[id], `${id} after the narrow window`);
    }
  });

  await t.test('leaving the split keeps every shell', async () => {
    const [, second] = await terminalIds(page, 'session-1');
    await splitMenu(page, 'Exit split (keep terminals)');
    const shown = await shownTerminal(page);
    assert.equal(await askPid(page, shown), pids[shown]);
    const other = shown === first ? second : first;
    await page.getByRole('tab', { name: other === first ? '1' : '2', exact: true }).click();
    assert.equal(await askPid(page, other), pids[other], 'the other terminal runs the same shell');
    await shot(page, 'keys-04-unsplit');
  });

  await t.test('after a quick connect the keys go to its terminal, not to the button behind', async () => {
    await page.getByTestId('rail-nodes').click();
    await openQuickConnect(page, sshd);
    await page.keyboard.press(' ');
    assert.equal(await page.getByTestId('quick-connect-form').count(), 0, 'Space does not open the form again');
    await settleSession(page);
    await typeKeys(page, 'echo quick:ok\n');
    await waitForRow(page, (row) => row.trim() === 'quick:ok');
    await shot(page, 'keys-05-quick-connect');
  });

  await t.test('selecting a session tab or a terminal tab gives that terminal the keys', async () => {
    await page.getByTestId('tab-session-1').locator('button').first().click();
    await typeKeys(page, 'echo back:ok\n');
    await waitForRow(page, (row) => row.trim() === 'back:ok');
    const other = (await shownTerminal(page)) === first ? '2' : '1';
    await page.getByRole('tab', { name: other, exact: true }).click();
    await typeKeys(page, 'echo tab:ok\n');
    await waitForRow(page, (row) => row.trim() === 'tab:ok');
  });

  await t.test('no console errors', () => {
    assert.deepEqual(app.consoleErrors, []);
  });
});

test('pasted lines wait for Enter where the shell asked for bracketed paste', { skip: bridgeSkip }, async (t) => {
  const { app, page } = await openSessionApp(t);
  await page.getByTestId('server-card').filter({ hasText: 'lo' }).click();
  await settleSession(page);

  await t.test('bash with bracketed paste', async () => {
    await typeInTerminal(page, 'exec bash --norc --noprofile\n');
    await waitForRow(page, (row) => /^bash-[\d.]+\$\s*$/.test(row));
  });

  for (const { how, paste } of PASTES) {
    await t.test(`a three-line ${how} paste waits for Enter`, async () => {
      const w = how[0];
      await paste(page, `echo ${w}one\r\necho ${w}two\necho ${w}three`);
      await waitForRow(page, (row) => row.includes(`echo ${w}three`));
      const rows = (await terminalRows(page)).map((r) => r.trim());
      assert.ok(!rows.includes(`${w}one`) && !rows.includes(`${w}two`), `nothing ran before Enter:\n${rows.join('\n')}`);
      await shot(page, `keys-06-${how}-paste-waiting`);
      await page.keyboard.press('Enter');
      await waitForRow(page, (row) => row.trim() === `${w}three`);
      const after = (await terminalRows(page)).map((r) => r.trim());
      assert.ok(after.includes(`${w}one`) && after.includes(`${w}two`));
    });

    await t.test(`a ${how} paste holding the bracket's end cannot end it early`, async () => {
      const w = how[0].toUpperCase();
      await paste(page, `echo ${w}safe\x1b[201~\necho ${w}BREAKOUT\n`);
      await waitForRow(page, (row) => row.includes(`echo ${w}BREAKOUT`));
      const rows = (await terminalRows(page)).map((r) => r.trim());
      assert.ok(!rows.includes(`${w}safe`) && !rows.includes(`${w}BREAKOUT`), `nothing ran before Enter:\n${rows.join('\n')}`);
      await page.keyboard.press('Enter');
      await waitForRow(page, (row) => row.trim() === `${w}BREAKOUT`);
      await shot(page, `keys-07-${how}-paste-escape`);
    });
  }

  await t.test('no console errors', () => {
    assert.deepEqual(app.consoleErrors, []);
  });
});
