// The servers view through the shipped page, the test bridge and the real
// back end: a large profile searched, walked and reordered by dragging; a
// server added in the form; a quick connect that opens its tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, findOverflow, openApp, shot, shotBothSizes, VIEWPORT_LARGE, VIEWPORT_MIN } from './support/harness.mjs';
import { startSshd, TEST_PASSWORD, TEST_USER } from './support/sshd.mjs';
import { fillServers, unlockProfile } from './support/servers_fixture.mjs';

const PASSWORD = 'servers-test-password';
const FORM_SLIDE_MS = 600;
// Bounds on waiting for a save the page makes in the background; not a measurement.
const POLL_TRIES = 100;
const POLL_PAUSE_MS = 100;

const grid = (page) => page.getByTestId('server-grid');
const gridCount = async (page) => Number(await grid(page).getAttribute('data-count'));
const search = (page) => page.getByRole('searchbox', { name: 'Search servers' });

async function waitForCount(page, n) {
  await page.waitForFunction((want) => Number(document.querySelector('[data-testid=server-grid]')?.dataset.count) === want, n);
}

async function shownServerNames(page) {
  return page.$$eval('[data-testid=server-grid] [data-server-id]', (cards) =>
    cards
      .map((c) => ({ top: c.offsetTop, left: c.offsetLeft, name: c.querySelector('[data-testid=server-name]')?.textContent ?? `#${c.dataset.serverId}` }))
      .sort((a, b) => a.top - b.top || a.left - b.left)
      .map((c) => c.name),
  );
}

// A fresh profile made through the commands and then opened from the
// profile screen, as a user who has one already would.
async function openProfile(t, name, { viewport = VIEWPORT_LARGE, fill } = {}) {
  const app = await openApp(t, { viewport });
  await app.invoke('create_profile', { name, password: PASSWORD });
  const filled = fill ? await fill(app.invoke) : null;
  await app.invoke('close_profile', {});
  await app.page.reload();
  await unlockProfile(app.page, name, PASSWORD);
  return { app, filled };
}

async function dragCard(page, fromIndex, toIndex, { midShot } = {}) {
  const cards = page.locator('[data-testid=server-grid] [data-testid=server-card]');
  const handle = cards.nth(fromIndex).getByTestId('drag-handle');
  const from = await handle.boundingBox();
  const target = await cards.nth(toIndex).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  // Past the target card's centre, on its line: the card lands after it.
  const tx = target.x + target.width * 0.75;
  const ty = target.y + target.height / 2;
  const steps = 12;
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + ((tx - from.x) * i) / steps, from.y + ((ty - from.y) * i) / steps);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  if (midShot) await shot(page, midShot);
  await page.mouse.up();
}

test('a profile of 2,000 servers in 50 folders: search, folders, drag reorder', { skip: bridgeSkip }, async (t) => {
  const { app } = await openProfile(t, 'large', {
    fill: (invoke) => fillServers(invoke, { servers: 2000, folders: 50, rootShare: 0.02 }),
  });
  const { page } = app;
  await page.getByTestId('server-card').first().waitFor();

  await t.test('the root shows every folder and the root servers', async () => {
    assert.equal(await gridCount(page), 50 + 40);
    assert.ok(await page.getByRole('button', { name: 'Add server' }).isVisible());
    // The grid draws the cards near the visible part only.
    const drawn = await page.locator('[data-testid=server-grid] > *').count();
    assert.ok(drawn > 0 && drawn <= 90, `drawn ${drawn}`);
    await page.getByText('40 servers').first().waitFor();
    await shotBothSizes(page, 'servers-09-01-root');
    assert.deepEqual(await findOverflow(page), []);
  });

  await t.test('search spans folders and names ignore case', async () => {
    await search(page).fill('SRV-19');
    // srv-19, srv-190..199 and srv-1900..1999
    await waitForCount(page, 111);
    assert.equal(await page.getByTestId('folder-card').count(), 0);
    assert.equal(await page.getByTestId('drag-handle').count(), 0);
    await shot(page, 'servers-09-02-search');
    await search(page).fill('10.0.7.25');
    await waitForCount(page, 1);
    await page.getByTestId('server-card').filter({ hasText: 'srv-1817' }).waitFor();
    await search(page).fill('nothing-like-this');
    await waitForCount(page, 0);
    await page.getByText('No matches.').waitFor();
    await shotBothSizes(page, 'servers-09-03-no-matches');
    await search(page).fill('');
    await waitForCount(page, 90);
  });

  await t.test("a card's buttons show their icons on hover and keyboard focus, and Tab walks through them", async () => {
    await search(page).fill('srv-19');
    await waitForCount(page, 111);
    await page.mouse.move(0, 0);
    const cards = page.getByTestId('server-card');
    const icons = (i) => cards.nth(i).locator('button svg').count();
    const focused = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        return `${a.getAttribute('aria-label')}@${a.closest('[data-testid=server-card]')?.querySelector('[data-testid=server-name]').textContent}`;
      });
    // The buttons are always there; their icons only while they can be seen.
    assert.equal(await cards.nth(0).getByRole('button').count(), 3);
    assert.equal(await icons(0), 0);
    await cards.nth(1).hover();
    assert.equal(await icons(1), 3);
    await shot(page, 'servers-09-03a-card-hover');
    await page.mouse.move(0, 0);
    assert.equal(await icons(1), 0);
    await search(page).focus();
    const walk = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      walk.push(await focused());
    }
    const [a, b] = await page.$$eval('[data-testid=server-grid] [data-testid=server-name]', (names) => names.slice(0, 2).map((n) => n.textContent));
    assert.deepEqual(walk, [`Open ${a}@${a}`, `Clone@${a}`, `Edit@${a}`, `Delete@${a}`, `Open ${b}@${b}`, `Delete@${a}`, `Edit@${a}`]);
    assert.equal(await icons(0), 3);
    await shotBothSizes(page, 'servers-09-03b-card-keyboard');
    await search(page).fill('');
    await waitForCount(page, 90);
  });

  await t.test('a folder opens with its own servers, the back button returns', async () => {
    await page.getByTestId('folder-card').filter({ hasText: 'Folder 07' }).click();
    await page.getByTestId('folder-header').getByText('Folder 07').waitFor();
    const folderServers = await shownServerNames(page);
    assert.equal(folderServers.length, await gridCount(page));
    assert.ok(folderServers.length >= 39 && folderServers.length <= 40, `${folderServers.length} servers in the folder`);
    await shotBothSizes(page, 'servers-09-04-folder');
  });

  await t.test('dragging a card reorders the level and saves the order', async () => {
    const before = await shownServerNames(page);
    const rootBefore = (await app.invoke('get_servers', {})).filter((s) => s.folder_id === null).map((s) => s.name);
    await dragCard(page, 0, 3, { midShot: 'servers-09-05-dragging' });
    const expected = [...before.slice(1, 4), before[0], ...before.slice(4)];
    await page.waitForFunction(
      (want) => {
        const cards = [...document.querySelectorAll('[data-testid=server-grid] [data-testid=server-card]')];
        const names = cards.sort((a, b) => a.offsetTop - b.offsetTop || a.offsetLeft - b.offsetLeft).map((c) => c.querySelector('[data-testid=server-name]').textContent);
        return want.every((n, i) => names[i] === n);
      },
      expected.slice(0, 8),
    );
    // The grid shows the new order at once; the save completes a moment later.
    let saved = [];
    let savedOrder = [];
    for (let i = 0; i < POLL_TRIES; i++) {
      saved = await app.invoke('get_servers', {});
      const folderId = saved.find((s) => s.name === before[0]).folder_id;
      savedOrder = saved.filter((s) => s.folder_id === folderId).map((s) => s.name);
      if (savedOrder.join() === expected.join()) break;
      await page.waitForTimeout(POLL_PAUSE_MS);
    }
    assert.deepEqual(savedOrder, expected);
    // The other folders keep their order.
    const rootOrder = saved.filter((s) => s.folder_id === null).map((s) => s.name);
    assert.deepEqual(rootOrder, rootBefore);
    await shot(page, 'servers-09-06-reordered');
  });

  await t.test('dropping a card where it started saves nothing', async () => {
    const before = await shownServerNames(page);
    const stampsBefore = (await app.invoke('get_servers', {})).map((s) => `${s.id}:${s.position}:${s.updated_at}`);
    await dragCard(page, 1, 1);
    assert.deepEqual(await shownServerNames(page), before);
    const stampsAfter = (await app.invoke('get_servers', {})).map((s) => `${s.id}:${s.position}:${s.updated_at}`);
    assert.deepEqual(stampsAfter, stampsBefore);
  });

  await t.test('the back button returns to the root', async () => {
    await page.getByRole('button', { name: 'Back' }).click();
    await waitForCount(page, 90);
  });

  assert.deepEqual(app.consoleErrors, []);
});

test('a server added in the form shows in the grid', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const { app } = await openProfile(t, 'form', { viewport: VIEWPORT_MIN });
  const { page } = app;

  await t.test('an empty profile offers only the first-server button', async () => {
    await page.getByTestId('add-first-server').waitFor();
    assert.equal(await page.getByTestId('servers-toolbar').count(), 0);
    await shotBothSizes(page, 'servers-03-01-empty');
  });

  const form = page.getByTestId('server-form');
  await t.test('the form checks name and host first', async () => {
    await page.getByTestId('add-first-server').click();
    await form.getByLabel('Name', { exact: true }).waitFor();
    await page.waitForTimeout(FORM_SLIDE_MS);
    await form.getByRole('button', { name: 'Save server' }).click();
    await form.getByText('Name and Host are required.').waitFor();
    await shotBothSizes(page, 'servers-03-02-form-check');
  });

  await t.test('saving the form adds the server to the grid', async () => {
    await form.getByLabel('Name', { exact: true }).fill('Loopback sshd');
    await form.getByLabel('Host', { exact: true }).fill('127.0.0.1');
    await form.getByLabel('Port', { exact: true }).fill(String(sshd.port));
    await form.getByLabel('Username', { exact: true }).fill(TEST_USER);
    await form.getByLabel('Password', { exact: true }).fill(TEST_PASSWORD);
    await form.getByRole('radio', { name: 'Sky' }).click();
    await shot(page, 'servers-03-03-form-filled');
    await form.getByRole('button', { name: 'Save server' }).click();
    const card = page.getByTestId('server-card').filter({ hasText: 'Loopback sshd' });
    await card.waitFor();
    await page.waitForTimeout(FORM_SLIDE_MS);
    assert.equal(await form.getByText('Name and Host are required.').count(), 0);
    const [row] = await app.invoke('get_servers', {});
    assert.equal(row.name, 'Loopback sshd');
    assert.equal(row.host, '127.0.0.1');
    assert.equal(row.port, sshd.port);
    assert.equal(row.username, TEST_USER);
    assert.equal(row.has_password, true);
    assert.equal(row.auth_type, 'custom_pass');
    assert.equal(row.color, '#0ea5e9');
    assert.equal(row.folder_id, null);
    await shotBothSizes(page, 'servers-03-04-in-grid');
  });

  await t.test('editing shows the stored password and keeps it', async () => {
    await page.getByTestId('server-card').first().hover();
    await page.getByRole('button', { name: 'Edit' }).click();
    await form.getByRole('button', { name: 'Save changes' }).waitFor();
    assert.equal(await form.getByLabel('Password', { exact: true }).inputValue(), TEST_PASSWORD);
    await form.getByLabel('Name', { exact: true }).fill('Loopback sshd (edited)');
    await form.getByRole('button', { name: 'Save changes' }).click();
    await page.getByTestId('server-card').filter({ hasText: 'Loopback sshd (edited)' }).waitFor();
    assert.equal(await app.invoke('reveal_server_password', { id: (await app.invoke('get_servers', {}))[0].id }), TEST_PASSWORD);
  });

  await t.test('hosts pasted from another client are imported as servers', async () => {
    await page.getByRole('button', { name: 'Add server' }).click();
    await form.getByRole('button', { name: 'Import from ~/.ssh/config' }).click();
    const dialog = page.getByTestId('host-import-dialog');
    await dialog.getByRole('tab', { name: 'Paste PuTTY / MobaXterm / JSON' }).click();
    const parse = dialog.getByRole('button', { name: 'Parse pasted text' });
    await dialog.getByLabel('Pasted export', { exact: true }).fill('   ');
    assert.equal(await parse.isDisabled(), true);
    await dialog
      .getByLabel('Pasted export', { exact: true })
      .fill(JSON.stringify([{ name: 'web-a', host: '127.0.0.1', port: 2201, user: 'deploy' }, { name: 'web-b', host: '127.0.0.2' }]));
    await parse.click();
    await dialog.getByText('Select all (2)').click();
    await shot(page, 'servers-03-05-import');
    await dialog.getByRole('button', { name: 'Import 2 selected' }).click();
    await dialog.waitFor({ state: 'detached' });
    await form.getByRole('button', { name: 'Close' }).click();
    await page.getByTestId('server-card').filter({ hasText: 'web-b' }).waitFor();
    const imported = (await app.invoke('get_servers', {})).filter((s) => s.name.startsWith('web-'));
    assert.deepEqual(
      imported.map((s) => [s.name, s.host, s.port, s.username, s.folder_id]),
      [
        ['web-a', '127.0.0.1', 2201, 'deploy', null],
        ['web-b', '127.0.0.2', 22, 'root', null],
      ],
    );
  });

  await t.test('the jump-host list is built while the form is open, and offers every other server', async () => {
    const jump = form.getByLabel('Jump via', { exact: true });
    const offered = () => jump.locator('option').allTextContents();
    // Closed, the always-mounted form holds no choice per server.
    assert.deepEqual(await offered(), ['Direct — no jump host']);
    const card = (name) => page.getByTestId('server-card').filter({ hasText: name });
    await card('web-a').hover();
    await card('web-a').getByRole('button', { name: 'Edit' }).click();
    await form.getByRole('button', { name: 'Save changes' }).waitFor();
    assert.deepEqual(await offered(), ['Direct — no jump host', 'Loopback sshd (edited) (127.0.0.1)', 'web-b (127.0.0.2)']);
    const webB = (await app.invoke('get_servers', {})).find((s) => s.name === 'web-b');
    await jump.selectOption(String(webB.id));
    await form.getByRole('button', { name: 'Save changes' }).click();
    await page.waitForTimeout(FORM_SLIDE_MS);
    assert.deepEqual(await offered(), ['Direct — no jump host']);
    assert.equal((await app.invoke('get_servers', {})).find((s) => s.name === 'web-a').jump_host_id, webB.id);
    // Opened again, the list comes back with the stored jump host chosen.
    await card('web-a').hover();
    await card('web-a').getByRole('button', { name: 'Edit' }).click();
    await form.getByRole('button', { name: 'Save changes' }).waitFor();
    await page.waitForTimeout(FORM_SLIDE_MS);
    assert.equal(await jump.inputValue(), String(webB.id));
    await jump.scrollIntoViewIfNeeded();
    await shot(page, 'servers-03-06-jump-host');
    await form.getByRole('button', { name: 'Close' }).click();
    await page.waitForTimeout(FORM_SLIDE_MS);
    assert.deepEqual(await offered(), ['Direct — no jump host']);
    await shot(page, 'servers-03-07-jump-host-saved');
  });

  assert.deepEqual(app.consoleErrors, []);
});

test('quick connect opens a tab and keeps the host as a server', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const { app } = await openProfile(t, 'quick', {
    fill: (invoke) => invoke('add_folder', { name: 'Team', parentId: null }),
  });
  const { page } = app;
  const dialog = page.getByTestId('quick-connect-form');

  await t.test('the form checks its fields', async () => {
    await page.getByRole('button', { name: 'Quick connect' }).click();
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.placeholder?.startsWith('192.168.1.10'));
    assert.equal(await dialog.getByLabel('Username', { exact: true }).inputValue(), 'root');
    assert.equal(await dialog.getByLabel('Port', { exact: true }).inputValue(), '22');
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await dialog.getByText('Host is required').waitFor();
    await dialog.getByLabel('Host', { exact: true }).fill('127.0.0.1');
    await dialog.getByLabel('Port', { exact: true }).fill('70000');
    await dialog.getByRole('button', { name: 'Connect' }).click();
    await dialog.getByText('Port must be 1–65535').waitFor();
    await shotBothSizes(page, 'servers-07-01-quick-check');
  });

  await t.test('connect opens the session tab and saves the node', async () => {
    await dialog.getByLabel('Port', { exact: true }).fill(String(sshd.port));
    await dialog.getByLabel('Username', { exact: true }).fill(TEST_USER);
    await dialog.getByLabel('Password', { exact: true }).fill(TEST_PASSWORD);
    await dialog.getByLabel('Password', { exact: true }).press('Enter');
    await dialog.waitFor({ state: 'detached' });
    const tabName = `${TEST_USER}@127.0.0.1:${sshd.port}`;
    await page.getByTitle(tabName, { exact: true }).first().waitFor();
    let saved = [];
    for (let i = 0; i < POLL_TRIES && saved.length === 0; i++) {
      saved = (await app.invoke('get_servers', {})).filter((s) => s.name === `${TEST_USER}@127.0.0.1`);
      if (saved.length === 0) await page.waitForTimeout(POLL_PAUSE_MS);
    }
    assert.equal(saved.length, 1);
    assert.equal(saved[0].folder_id, null);
    assert.equal(saved[0].port, sshd.port);
    await shot(page, 'servers-07-02-tab-open');
  });

  await t.test('the form opens again at its start values', async () => {
    await page.getByRole('button', { name: 'Servers' }).first().click();
    await page.getByRole('button', { name: 'Quick connect' }).click();
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel('Host', { exact: true }).inputValue(), '');
    assert.equal(await dialog.getByLabel('Port', { exact: true }).inputValue(), '22');
    assert.equal(await dialog.getByLabel('Username', { exact: true }).inputValue(), 'root');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });
});
