// Terminals used together through the shipped page, the test bridge and a
// loopback OpenSSH: the command history popup, broadcast input over two
// session tabs, and the wall with its attached tiles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, findOverflow, shot, shotBothSizes, until } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { installRowReader } from './support/terminal_rows.mjs';
import { typeInTerminal, waitForRow } from './support/session_steps.mjs';
import { openFilledProfile, openSession, serverId, sshdServer } from './support/inventory_steps.mjs';

// The rows of every terminal widget inside `scope` (a CSS selector).
function rowsIn(page, scope) {
  return page.evaluate(
    (sel) =>
      [...document.querySelectorAll(`${sel} .xterm-rows`)].flatMap((rows) => [...rows.children].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd())),
    scope,
  );
}
const paneOf = (id) => `[data-testid="session-pane-${id}"]`;
const countRows = (rows, text) => rows.filter((r) => r.trim() === text).length;

test('history popup: Ctrl+R, a search with "%", Shift+Enter runs', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, 'history', { fill: (invoke) => invoke('add_server', sshdServer('Past', sshd)) });
  const { page } = app;
  await openSession(page, 'Past');
  for (const [cmd, out] of [
    ['echo first', 'first'],
    ['echo 50% done', '50% done'],
    ['echo third', 'third'],
  ]) {
    await typeInTerminal(page, `${cmd}\n`);
    await waitForRow(page, (r) => r.trim() === out);
  }
  await until(async () => (await app.invoke('cmd_history_list', { query: null, limit: null })).length === 3, 'three history rows');

  await page.locator('[data-terminal-id]:visible').first().click();
  await page.keyboard.press('Control+r');
  const popup = page.getByTestId('history-popup');
  await popup.waitFor();
  await until(async () => (await popup.getByRole('option').count()) === 3, 'all three listed');
  await popup.getByText('This server only').waitFor();
  await shotBothSizes(page, 'history-01-open');
  await page.keyboard.type('%');
  await until(async () => (await popup.getByRole('option').count()) === 1, 'one match');
  assert.equal((await popup.getByRole('option').innerText()).split('\n')[0], 'echo 50% done');
  assert.equal(await popup.getByTestId('history-count').innerText(), '1');
  await shotBothSizes(page, 'history-02-search');
  await page.keyboard.press('Shift+Enter');
  await popup.waitFor({ state: 'detached' });
  await until(async () => countRows(await rowsIn(page, paneOf(`session-${await serverId(app.invoke, 'Past')}`)), '50% done') === 2, 'the command ran again');

  // Closing the popup gave the keyboard back to the terminal.
  assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')));
  // Typed straight after the shortcut, before the popup is looked for: every key belongs to its
  // search, none to the shell.
  // On a slow machine (here a throttled page) the keys come while the popup is still settling:
  // they must land on an empty search, not on the last one.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 30 });
  await page.keyboard.press('Control+r');
  await page.keyboard.type('no such command');
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  const search = popup.getByLabel('Search command history');
  await search.waitFor();
  assert.equal(await search.inputValue(), 'no such command');
  await popup.getByText('No commands match "no such command".').waitFor();
  await page.keyboard.press('Escape');
  await popup.waitFor({ state: 'detached' });
  const pastRows = await rowsIn(page, paneOf(`session-${await serverId(app.invoke, 'Past')}`));
  assert.ok(!pastRows.some((r) => r.includes('such')), pastRows.join('\n'));
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});

test('the answer to a prompt for a secret named like db_password is not recorded', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, 'prompts', { fill: (invoke) => invoke('add_server', sshdServer('Asker', sshd)) });
  const { page } = app;
  await openSession(page, 'Asker');
  // As a real password question asks: the answer is not echoed.
  await typeInTerminal(page, "stty -echo; printf 'Enter db_password: '; read -r x; stty echo; echo; echo got-$x\n");
  await waitForRow(page, (r) => r.startsWith('Enter db_password:'));
  await typeInTerminal(page, 'hunter2-secret\n');
  await waitForRow(page, (r) => r.trim() === 'got-hunter2-secret');
  await typeInTerminal(page, 'echo after\n');
  await waitForRow(page, (r) => r.trim() === 'after');
  await until(async () => (await app.invoke('cmd_history_list', { query: null, limit: null })).some((h) => h.command === 'echo after'), 'the later command recorded');
  const recorded = (await app.invoke('cmd_history_list', { query: null, limit: null })).map((h) => h.command);
  assert.ok(!recorded.some((c) => c.includes('hunter2')), recorded.join('\n'));
  await shotBothSizes(page, 'history-03-prompt-answer');
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});

test('broadcast over two of three tabs, then the wall', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, 'together', {
    fill: async (invoke) => {
      for (const name of ['Alpha', 'Bravo', 'Charlie']) await invoke('add_server', sshdServer(name, sshd));
    },
  });
  const { page } = app;
  await openSession(page, 'Alpha');
  await openSession(page, 'Bravo', { hostKey: false });
  await openSession(page, 'Charlie', { hostKey: false });
  const ids = {};
  for (const name of ['Alpha', 'Bravo', 'Charlie']) ids[name] = `session-${await serverId(app.invoke, name)}`;

  await t.test('one echo typed with broadcast on shows in both targets and only there', async () => {
    await page.getByTestId('broadcast-button').click();
    const panel = page.getByTestId('broadcast-panel');
    await panel.getByText('Off').waitFor();
    await panel.getByLabel('Broadcast input').check();
    await panel.getByText('Pick 2+').waitFor();
    await panel.getByRole('button', { name: 'All' }).click();
    await panel.getByText('Live · 3').waitFor();
    await panel.getByRole('checkbox', { name: 'Charlie' }).uncheck();
    await panel.getByText('Live · 2').waitFor();
    assert.equal(await page.getByTestId('broadcast-button').getAttribute('title'), 'Broadcasting to 2 sessions');
    await shotBothSizes(page, 'broadcast-01-panel');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });

    await page.getByTestId(`tab-${ids.Alpha}`).locator('button').first().click();
    await typeInTerminal(page, 'echo bc-$((6*7))\n');
    for (const name of ['Alpha', 'Bravo']) {
      await until(async () => countRows(await rowsIn(page, paneOf(ids[name])), 'bc-42') === 1, `${name} shows the output`);
    }
    assert.equal(countRows(await rowsIn(page, paneOf(ids.Charlie)), 'bc-42'), 0);
    await page.getByTestId(`tab-${ids.Bravo}`).locator('button').first().click();
    await shotBothSizes(page, 'broadcast-02-target');
    await page.getByTestId('broadcast-button').click();
    await page.getByTestId('broadcast-panel').getByLabel('Broadcast input').uncheck();
    await page.keyboard.press('Escape');
  });

  await t.test('two pinned terminals show their own live output; unpin and clear', async () => {
    await page.getByRole('button', { name: 'Wall pinboard' }).click();
    const wall = page.getByTestId('wall-view');
    await wall.getByText('at once.', { exact: false }).waitFor();
    await shotBothSizes(page, 'wall-01-empty');
    await page.getByTestId(`tab-${ids.Alpha}`).click({ button: 'right' });
    await page.getByTestId('tab-menu').getByRole('menuitem', { name: 'Pin active terminal to Wall' }).click();
    await page.getByRole('button', { name: 'Wall pinboard' }).click();
    await wall.getByRole('button', { name: 'Add' }).click();
    const picker = page.getByTestId('wall-picker');
    await picker.getByText('Pin terminals').waitFor();
    const alphaBox = picker.getByRole('checkbox').first();
    assert.equal(await alphaBox.isChecked(), true);
    await picker.getByRole('checkbox').nth(1).check();
    await shotBothSizes(page, 'wall-02-picker');
    await page.keyboard.press('Escape');
    const tiles = wall.getByTestId('wall-tile');
    await until(async () => (await tiles.count()) === 2, 'two tiles');
    assert.equal(await page.getByRole('button', { name: 'Wall pinboard' }).getAttribute('title'), 'Wall · 2 pinned terminals');

    const terminals = await tiles.evaluateAll((els) => els.map((e) => e.getAttribute('data-wall-terminal')));
    const bytes = (text) => [...new TextEncoder().encode(text)];
    await app.invoke('write_terminal_data', { terminalId: terminals[0], data: bytes('echo tile-$((1+1))-a\r') });
    await app.invoke('write_terminal_data', { terminalId: terminals[1], data: bytes('echo tile-$((1+1))-b\r') });
    const tileRows = (i) => rowsIn(page, `[data-wall-terminal="${terminals[i]}"]`);
    await until(async () => countRows(await tileRows(0), 'tile-2-a') === 1 && countRows(await tileRows(1), 'tile-2-b') === 1, 'live output in each tile');
    assert.equal(countRows(await tileRows(0), 'tile-2-b'), 0);
    assert.equal(countRows(await tileRows(1), 'tile-2-a'), 0);
    await shotBothSizes(page, 'wall-03-tiles');
    assert.deepEqual(await findOverflow(page), []);

    await tiles.first().getByRole('button', { name: 'Unpin from Wall' }).click();
    await until(async () => (await tiles.count()) === 1, 'one tile left');
    await wall.getByRole('button', { name: 'Clear' }).click();
    await until(async () => (await tiles.count()) === 0, 'no tiles');
    // The terminals stay open in their sessions.
    await page.getByTestId(`tab-${ids.Alpha}`).locator('button').first().click();
    await typeInTerminal(page, 'echo still-$((2+2))\n');
    await waitForRow(page, (r) => r.trim() === 'still-4');
  });

  await t.test('broadcast still reaches a session whose terminal was shown on the wall', async () => {
    await page.getByTestId('broadcast-button').click();
    const panel = page.getByTestId('broadcast-panel');
    await panel.getByLabel('Broadcast input').check();
    await panel.getByRole('checkbox', { name: 'Charlie' }).uncheck();
    await panel.getByText('Live · 2').waitFor();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await page.getByTestId(`tab-${ids.Alpha}`).locator('button').first().click();
    await typeInTerminal(page, 'echo after-wall-$((5*5))\n');
    await until(async () => countRows(await rowsIn(page, paneOf(ids.Bravo)), 'after-wall-25') === 1, 'Bravo shows the output');
    await page.getByTestId(`tab-${ids.Bravo}`).locator('button').first().click();
    await shotBothSizes(page, 'broadcast-03-after-wall');
    assert.equal(countRows(await rowsIn(page, paneOf(ids.Charlie)), 'after-wall-25'), 0);
  });
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});

// A profile with one server of a fresh sshd, its session open and its
// terminal pinned to the wall.
async function openPinnedSession(t, profile, server) {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, profile, { fill: (invoke) => invoke('add_server', sshdServer(server, sshd)) });
  await openSession(app.page, server);
  const id = `session-${await serverId(app.invoke, server)}`;
  await app.page.getByTestId(`tab-${id}`).click({ button: 'right' });
  await app.page.getByTestId('tab-menu').getByRole('menuitem', { name: 'Pin active terminal to Wall' }).click();
  return { app, page: app.page, id };
}

test('a pinned tile shows what its terminal prints on every visit of the wall', { skip: bridgeSkip }, async (t) => {
  const { app, page, id } = await openPinnedSession(t, 'wall-visits', 'Watched');
  const wall = page.getByTestId('wall-view');
  const tile = wall.getByTestId('wall-tile');
  const terminalId = `${id}-term-0`;
  const bytes = (text) => [...new TextEncoder().encode(text)];
  const say = (word) => app.invoke('write_terminal_data', { terminalId, data: bytes(`echo ${word}-$((3*3))\r`) });
  const tileShows = async (text) => countRows(await rowsIn(page, `[data-wall-terminal="${terminalId}"]`), text) === 1;

  for (const visit of [1, 2, 3]) {
    await page.getByRole('button', { name: 'Wall pinboard' }).click();
    await tile.waitFor();
    await say(`visit${visit}`);
    await until(() => tileShows(`visit${visit}-9`), `output during visit ${visit} in the tile`);
    await shotBothSizes(page, `wall-visit-${visit}`);
    // Output while the wall is away is the session's own; it is not replayed.
    await page.getByTestId(`tab-${id}`).locator('button').first().click();
    await say(`away${visit}`);
    await waitForRow(page, (r) => r.trim() === `away${visit}-9`);
  }
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});

// The rows and columns of the terminal widget inside `scope` (a CSS selector).
async function widgetSize(page, scope) {
  await page.evaluate(installRowReader);
  return page.evaluate((sel) => {
    const term = window.__terminalWidgetOf(document.querySelector(`${sel} [data-terminal-id]`));
    return `${term.rows} ${term.cols}`;
  }, scope);
}

test('a full-screen program redraws in its tile on every visit of the wall', { skip: bridgeSkip }, async (t) => {
  const { app, page, id } = await openPinnedSession(t, 'wall-redraw', 'Drawn');
  const tileScope = `[data-wall-terminal="${id}-term-0"]`;
  // As a full-screen program does, it draws its whole screen again when the
  // terminal's size changes, and otherwise only what changed (here: nothing).
  // (A shell of its own, so the signal reaches it and not only its sleep.)
  await typeInTerminal(page, `sh -c 'trap "echo drawn at \\$(stty size)" WINCH; while :; do sleep 0.2; done'\n`);
  // Whether the size the program drew at last is the size of the widget
  // inside `scope` (read each time: the widget fits itself after it is shown).
  const drawnAtSizeOf = async (scope) => {
    const drawn = (await rowsIn(page, scope)).filter((r) => r.startsWith('drawn at ')).at(-1);
    return drawn === `drawn at ${await widgetSize(page, scope)}`;
  };

  for (const [visit, leave] of [
    [1, 'servers'],
    [2, 'session'],
    [3, 'session'],
  ]) {
    await page.getByRole('button', { name: 'Wall pinboard' }).click();
    await page.getByTestId('wall-tile').waitFor();
    await until(() => drawnAtSizeOf(tileScope), `the program redrawn in the tile during visit ${visit}`);
    await shot(page, `wall-redraw-visit-${visit}`);
    const tileSize = await widgetSize(page, tileScope);
    if (leave === 'session') {
      // The shell in the session's tab gets its own size back.
      await page.getByTestId(`tab-${id}`).locator('button').first().click();
      await until(() => drawnAtSizeOf(paneOf(id)), `the program redrawn at the session's own size after visit ${visit}`);
      assert.notEqual(await widgetSize(page, paneOf(id)), tileSize);
      await shot(page, `wall-redraw-session-${visit}`);
    } else {
      await page.getByTestId('rail-nodes').click();
    }
  }
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});
