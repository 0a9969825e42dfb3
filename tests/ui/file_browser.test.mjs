// The file browser of a session through the shipped page, the test bridge
// and the real back end against a loopback OpenSSH: both panes, a drop from
// the desktop, download, drag between panes, progress and cancel, rename in
// place, and properties that send only what changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bridgeSkip, openApp, shot, shotBothSizes, until, VIEWPORT_LARGE } from './support/harness.mjs';
import { startSshd, TEST_PASSWORD, TEST_USER } from './support/sshd.mjs';
import { serverArgs, unlockProfile } from './support/servers_fixture.mjs';
import { acceptHostKey, waitForRow } from './support/session_steps.mjs';

const PROFILE_PASSWORD = 'file-browser-password';
// Large enough that a loopback copy is still running when Cancel is pressed;
// sparse, so it costs no disk on the server side.
const BIG_FILE_BYTES = 8 * 1024 ** 3;
// Guards against a page that never gets there; not measurements.
const GUARD_MS = 30_000;

function userIds(name) {
  const uid = Number(execFileSync('/usr/bin/id', ['-u', name]).toString().trim());
  const gid = Number(execFileSync('/usr/bin/id', ['-g', name]).toString().trim());
  return { uid, gid };
}

// A local folder (the page's own disk) and a remote folder owned by the
// test user (what the sshd serves), both under one temporary root.
function makeFolders(t) {
  const root = mkdtempSync(path.join(tmpdir(), 'tessaline-files-'));
  chmodSync(root, 0o755);
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const local = path.join(root, 'local');
  const remote = path.join(root, 'remote');
  mkdirSync(local);
  mkdirSync(path.join(local, 'sub'));
  writeFileSync(path.join(local, 'notes.txt'), 'local notes\n');
  writeFileSync(path.join(local, 'drop me.txt'), 'dropped from the desktop\n');
  writeFileSync(path.join(local, 'dragged.txt'), 'dragged between panes\n');
  mkdirSync(remote);
  mkdirSync(path.join(remote, 'inbox'));
  writeFileSync(path.join(remote, 'report.csv'), 'a,b\n1,2\n');
  writeFileSync(path.join(remote, 'Σύνοψη.txt'), 'greek\n');
  writeFileSync(path.join(remote, 'tool.sh'), '#!/bin/sh\necho hi\n');
  writeFileSync(path.join(remote, 'setuid-tool'), 'not really a program\n');
  execFileSync('/usr/bin/truncate', ['-s', String(BIG_FILE_BYTES), path.join(remote, 'big.bin')]);
  const { uid, gid } = userIds(TEST_USER);
  for (const name of ['', 'inbox', 'report.csv', 'Σύνοψη.txt', 'tool.sh', 'setuid-tool', 'big.bin']) {
    chownSync(path.join(remote, name), uid, gid);
  }
  chmodSync(path.join(remote, 'tool.sh'), 0o755);
  chmodSync(path.join(remote, 'setuid-tool'), 0o4755);
  return { root, local, remote };
}

async function openSession(t, sshd, viewport = VIEWPORT_LARGE) {
  const app = await openApp(t, { viewport });
  await app.invoke('create_profile', { name: 'files', password: PROFILE_PASSWORD });
  await app.invoke('add_server', {
    ...serverArgs(0, null),
    name: 'Loopback',
    host: sshd.host,
    port: sshd.port,
    username: TEST_USER,
    password: TEST_PASSWORD,
  });
  await app.invoke('close_profile', {});
  await app.page.reload();
  await unlockProfile(app.page, 'files', PROFILE_PASSWORD);
  await app.page.getByTestId('server-card').filter({ hasText: 'Loopback' }).click();
  await acceptHostKey(app.page);
  await waitForRow(app.page, (row) => /\$\s*$/.test(row));
  return app;
}

const pane = (page, id) => page.getByTestId(`file-pane-${id}`);
const row = (page, id, name) => pane(page, id).locator(`[data-fs-row-path$="/${name}"]`);

async function goTo(page, id, folder) {
  const field = pane(page, id).getByLabel('Path', { exact: true });
  await field.fill(folder);
  await field.press('Enter');
  await until(async () => (await pane(page, id).getAttribute('data-fs-current-path')) === folder, `${id} pane at ${folder}`);
}

async function rowNames(page, id) {
  return pane(page, id)
    .locator('[data-fs-row-path]')
    .evaluateAll((rows) => rows.map((r) => r.getAttribute('data-fs-row-path').split('/').pop()));
}

async function center(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

const noticeText = (scope) => scope.getByTestId('file-notice');

test('the file browser against a loopback server', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const dirs = makeFolders(t);
  const app = await openSession(t, sshd);
  const { page } = app;

  await t.test('the SFTP tool opens with both panes; the remote pane lists the server', async () => {
    // The local pane's first listing (the desktop folder) is held until the user has gone to a
    // folder of their own: its late answer must not take the pane back.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const holdDesktop = async (route) => {
      if ((route.request().postData() ?? '').includes('"local_desktop_dir"')) await held;
      await route.continue();
    };
    await page.route('**/__ipc', holdDesktop);
    await page.getByRole('button', { name: 'SFTP — file browser' }).click();
    await page.getByTestId('sftp-browser').waitFor();
    // Tabs layout by default, the local pane in front.
    await pane(page, 'local').waitFor();
    await goTo(page, 'local', dirs.local);
    const desktopListed = page.waitForResponse(
      (r) => r.url().endsWith('/__ipc') && /"local_list_dir"/.test(r.request().postData() ?? '') && !(r.request().postData() ?? '').includes(dirs.local),
    );
    release();
    await desktopListed;
    await page.unroute('**/__ipc', holdDesktop);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    assert.equal(await pane(page, 'local').getAttribute('data-fs-current-path'), dirs.local);
    assert.equal(await pane(page, 'local').getByLabel('Path', { exact: true }).inputValue(), dirs.local);
    assert.deepEqual(await rowNames(page, 'local'), ['sub', 'dragged.txt', 'drop me.txt', 'notes.txt']);
    await page.getByRole('tab', { name: 'Remote' }).click();
    await goTo(page, 'remote', dirs.remote);
    // Folders first, then by lower-cased name; Σ sorts as σ.
    assert.deepEqual(await rowNames(page, 'remote'), ['inbox', 'big.bin', 'report.csv', 'setuid-tool', 'tool.sh', 'Σύνοψη.txt']);
    await assert.doesNotReject(row(page, 'remote', 'big.bin').getByText('8 GB').waitFor());
    await assert.doesNotReject(row(page, 'remote', 'setuid-tool').getByText('-rwxr-xr-x').waitFor());
    await shotBothSizes(page, 'files-01-remote-pane');
  });

  await t.test('the path bar completes folder names and the filter narrows the list', async () => {
    const field = pane(page, 'remote').getByLabel('Path', { exact: true });
    await field.fill(`${dirs.remote}/IN`);
    const option = pane(page, 'remote').getByRole('option', { name: /inbox/ });
    await option.waitFor();
    await option.getByText('dir').waitFor();
    await shot(page, 'files-01b-completion-1920x1080');
    await field.press('ArrowDown');
    await field.press('Enter');
    await until(async () => (await pane(page, 'remote').getAttribute('data-fs-current-path')) === `${dirs.remote}/inbox`, 'inbox listed');
    await pane(page, 'remote').getByText('Empty').waitFor();
    await pane(page, 'remote').getByRole('button', { name: 'Up' }).click();
    await until(async () => (await pane(page, 'remote').getAttribute('data-fs-current-path')) === dirs.remote, 'back up');
    const filter = pane(page, 'remote').getByLabel('Filter by name');
    await filter.fill('T');
    assert.equal(await pane(page, 'remote').getByTestId('filter-count').textContent(), '4/6');
    await filter.fill('.TXT');
    assert.deepEqual(await rowNames(page, 'remote'), ['Σύνοψη.txt']);
    await filter.press('Escape');
    assert.equal(await rowNames(page, 'remote').then((n) => n.length), 6);
  });

  await t.test('split layout shows both panes and remembers it', async () => {
    await page.getByRole('button', { name: 'Split' }).click();
    await pane(page, 'local').locator('[data-fs-row-path]').first().waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tessaline-sftp-layout')), 'split');
    const stored = JSON.parse(
      await page.evaluate(() => {
        const key = Object.keys(localStorage).find((k) => k.startsWith('tessaline-server-dirs-session-'));
        return localStorage.getItem(key);
      }),
    );
    assert.deepEqual(stored, { local: dirs.local, remote: dirs.remote });
    await shotBothSizes(page, 'files-02-split');
  });

  await t.test('files dropped from the desktop onto the remote list are uploaded there', async () => {
    const list = pane(page, 'remote').getByTestId('file-list');
    const { x, y } = await center(list);
    await app.bridge.drop([path.join(dirs.local, 'drop me.txt')], x, y);
    await row(page, 'remote', 'drop me.txt').waitFor({ timeout: GUARD_MS });
    assert.equal(readFileSync(path.join(dirs.remote, 'drop me.txt'), 'utf8'), 'dropped from the desktop\n');
    await pane(page, 'remote').getByText('Uploaded drop me.txt').waitFor();
    await shot(page, 'files-03-dropped-1920x1080');
    // A drop over the local pane is not the remote pane's.
    const local = await center(pane(page, 'local').getByTestId('file-list'));
    await app.bridge.drop([path.join(dirs.local, 'notes.txt')], local.x, local.y);
    await app.bridge.drop([path.join(dirs.local, 'dragged.txt')], x, y);
    await row(page, 'remote', 'dragged.txt').waitFor({ timeout: GUARD_MS });
    assert.equal(existsSync(path.join(dirs.remote, 'notes.txt')), false);
  });

  await t.test('a dropped name that exists asks before overwriting', async () => {
    writeFileSync(path.join(dirs.local, 'report.csv'), 'new,report\n');
    const { x, y } = await center(pane(page, 'remote').getByTestId('file-list'));
    await app.bridge.drop([path.join(dirs.local, 'report.csv')], x, y);
    const prompt = page.getByTestId('overwrite-dialog');
    await prompt.waitFor({ timeout: GUARD_MS });
    assert.equal(await prompt.getByRole('button', { name: 'Overwrite all' }).count(), 0);
    // Let the card's entrance finish before the picture.
    await page.waitForTimeout(400);
    await shot(page, 'files-04-overwrite-1920x1080');
    await prompt.getByRole('button', { name: 'Overwrite', exact: true }).click();
    await pane(page, 'remote').getByText('Uploaded report.csv').waitFor({ timeout: GUARD_MS });
    assert.equal(readFileSync(path.join(dirs.remote, 'report.csv'), 'utf8'), 'new,report\n');
    // The folder is listed again after the drop: the row shows the new file's size.
    await row(page, 'remote', 'report.csv').getByText('11 B').waitFor({ timeout: GUARD_MS });
    rmSync(path.join(dirs.local, 'report.csv'));
  });

  await t.test('the selection bar downloads into the local pane folder', async () => {
    await row(page, 'remote', 'Σύνοψη.txt').click();
    const bar = pane(page, 'remote').getByTestId('selection-bar');
    await bar.getByText('1 selected').waitFor();
    assert.equal(await bar.getByRole('button', { name: 'Download' }).getAttribute('title'), `Download to ${dirs.local}`);
    await bar.getByRole('button', { name: 'Download' }).click();
    await pane(page, 'remote').getByText('Downloaded Σύνοψη.txt').waitFor({ timeout: GUARD_MS });
    assert.equal(readFileSync(path.join(dirs.local, 'Σύνοψη.txt'), 'utf8'), 'greek\n');
    await pane(page, 'local').getByRole('button', { name: 'Refresh' }).click();
    await row(page, 'local', 'Σύνοψη.txt').waitFor();
  });

  await t.test('a file dragged from the local pane onto a remote folder row lands in that folder', async () => {
    const from = await center(row(page, 'local', 'notes.txt'));
    const to = await center(row(page, 'remote', 'inbox'));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 20, from.y + 20, { steps: 3 });
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.getByTestId('drag-ghost').getByText('notes.txt').waitFor();
    await shot(page, 'files-05-drag-1920x1080');
    await page.mouse.up();
    await page.getByTestId('sftp-browser').getByText('notes.txt ✓').waitFor({ timeout: GUARD_MS });
    assert.equal(readFileSync(path.join(dirs.remote, 'inbox', 'notes.txt'), 'utf8'), 'local notes\n');
    assert.equal(await page.getByTestId('drag-ghost').count(), 0);
  });

  await t.test('a download shows its progress card and Cancel stops it', async () => {
    await row(page, 'remote', 'big.bin').click({ button: 'right' });
    await page.getByTestId('file-menu').getByRole('menuitem', { name: 'Download…' }).click();
    const card = page.getByTestId('transfer-card').filter({ hasText: 'big.bin' });
    await card.waitFor({ timeout: GUARD_MS });
    assert.equal(await card.getAttribute('data-status'), 'progress');
    assert.match(await card.getByTestId('transfer-status').textContent(), /^\d+%$/);
    await shotBothSizes(page, 'files-06-progress');
    await card.getByRole('button', { name: 'Cancel' }).click();
    await until(async () => (await card.getAttribute('data-status')) === 'cancelled', 'cancelled card');
    await pane(page, 'remote').getByText('Download failed for big.bin: cancelled').waitFor({ timeout: GUARD_MS });
    await shot(page, 'files-07-cancelled-1920x1080');
    // The partial copy is gone.
    await until(() => !existsSync(path.join(dirs.local, 'big.bin')), 'partial file removed');
  });

  await t.test('rename in place', async () => {
    await row(page, 'remote', 'report.csv').click({ button: 'right' });
    await page.getByTestId('file-menu').waitFor();
    await shot(page, 'files-08a-menu-1920x1080');
    await page.getByTestId('file-menu').getByRole('menuitem', { name: 'Rename' }).click();
    const dialog = page.getByTestId('file-dialog');
    const field = dialog.getByLabel('Name');
    assert.equal(await field.inputValue(), 'report.csv');
    await field.fill('summary.csv');
    await shotBothSizes(page, 'files-08-rename');
    await field.press('Enter');
    await row(page, 'remote', 'summary.csv').waitFor({ timeout: GUARD_MS });
    await pane(page, 'remote').getByText('Renamed to summary.csv').waitFor();
    assert.equal(existsSync(path.join(dirs.remote, 'summary.csv')), true);
    assert.equal(existsSync(path.join(dirs.remote, 'report.csv')), false);
  });

  await t.test('properties change only the permission bits the user flipped', async () => {
    await row(page, 'remote', 'setuid-tool').click({ button: 'right' });
    await page.getByTestId('file-menu').getByRole('menuitem', { name: 'Properties' }).click();
    const dialog = page.getByTestId('file-dialog');
    assert.equal(await dialog.getByLabel('Octal').inputValue(), '755');
    assert.equal(await dialog.getByLabel('Owner UID').inputValue(), String(userIds(TEST_USER).uid));
    await dialog.getByRole('checkbox', { name: 'Other X' }).click();
    assert.equal(await dialog.getByLabel('Octal').inputValue(), '754');
    await shotBothSizes(page, 'files-09-properties');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    // The user may not give files away: a chown sent along would fail.
    await pane(page, 'remote').getByText('Properties updated').waitFor({ timeout: GUARD_MS });
    assert.equal(statSync(path.join(dirs.remote, 'setuid-tool')).mode & 0o7777, 0o4754);
  });

  await t.test('executables are not handed to the default application', async () => {
    await row(page, 'remote', 'tool.sh').dblclick();
    await pane(page, 'remote').getByText('Open failed: Refusing to open executable file: tool.sh').waitFor();
  });

  await t.test('delete asks first and removes the file', async () => {
    await row(page, 'remote', 'summary.csv').click({ button: 'right' });
    await page.getByTestId('file-menu').getByRole('menuitem', { name: 'Delete' }).click();
    const confirm = page.getByTestId('confirm-dialog');
    await confirm.getByText('Permanently delete “summary.csv”?').waitFor();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await pane(page, 'remote').getByText('Deleted summary.csv').waitFor({ timeout: GUARD_MS });
    assert.equal(existsSync(path.join(dirs.remote, 'summary.csv')), false);
  });

  await t.test('no console errors', () => {
    assert.deepEqual(
      app.consoleErrors.filter((e) => !/Cross-pane transfer failed/.test(e)),
      [],
    );
  });
});

test('a live-edit upload shows the new size in the remote pane and keeps the selection', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const dirs = makeFolders(t);
  const app = await openSession(t, sshd);
  const { page } = app;
  await page.getByRole('button', { name: 'SFTP — file browser' }).click();
  await page.getByRole('tab', { name: 'Remote' }).click();
  await goTo(page, 'remote', dirs.remote);
  await row(page, 'remote', 'report.csv').getByText('8 B').waitFor();
  await row(page, 'remote', 'report.csv').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Edit (auto-upload)' }).click();
  await row(page, 'remote', 'tool.sh').click({ modifiers: ['Control'] });
  let copy = null;
  await until(async () => {
    copy = (await app.bridge.opened()).find((o) => o.kind === 'path' && o.target.endsWith('/report.csv'))?.target ?? null;
    return copy !== null;
  }, 'the copy opened in the editor');
  await shot(page, 'files-live-edit-01-opened');
  // The editor saves a longer file.
  writeFileSync(copy, 'x'.repeat(5000));
  await pane(page, 'remote').getByText('Auto-synced report.csv').waitFor({ timeout: GUARD_MS });
  await row(page, 'remote', 'report.csv').getByText('4.9 KB').waitFor({ timeout: GUARD_MS });
  assert.equal(statSync(path.join(dirs.remote, 'report.csv')).size, 5000);
  for (const name of ['report.csv', 'tool.sh']) assert.equal(await row(page, 'remote', name).getAttribute('aria-selected'), 'true', name);
  assert.equal(await row(page, 'remote', 'big.bin').getAttribute('aria-selected'), 'false');
  await shot(page, 'files-live-edit-02-uploaded');
  assert.deepEqual(app.consoleErrors, []);
});

// Where a notice sits and how its text breaks, with the boxes it must stay
// inside or clear of.
async function noticeLayout(page, notice, clear) {
  return notice.evaluate((el, selectors) => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    const text = el.querySelector('span');
    const range = document.createRange();
    range.selectNodeContents(text);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    const frame = box(document.querySelector('[data-testid=sftp-browser]'));
    const overlaps = [];
    for (const sel of selectors) {
      for (const other of document.querySelectorAll(sel)) {
        const o = box(other);
        if (o.width === 0 || o.height === 0) continue;
        const n = box(el);
        if (n.left < o.right && o.left < n.right && n.top < o.bottom && o.top < n.bottom) overlaps.push(sel);
      }
    }
    return { box: box(el), frame, lines, chars: text.textContent.length, overlaps };
  }, clear);
}

function assertReadable(layout, what) {
  const { box, frame, lines, chars } = layout;
  assert.ok(box.left >= frame.left - 0.5 && box.right <= frame.right + 0.5 && box.top >= frame.top - 0.5 && box.bottom <= frame.bottom + 0.5, `${what}: inside the panel ${JSON.stringify(layout)}`);
  // At least some twenty characters to a line, as a sentence is read.
  assert.ok(lines <= Math.max(1, Math.ceil(chars / 20)), `${what}: ${chars} characters in ${lines} lines`);
  assert.deepEqual(layout.overlaps, [], `${what}: covers nothing the user works with`);
}

test('file notices stay readable inside the panel at every panel width', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const dirs = makeFolders(t);
  const configs = [
    { viewport: { width: 1280, height: 800 }, width: 240 },
    { viewport: { width: 1280, height: 800 }, width: 320 },
    { viewport: { width: 1280, height: 800 }, width: 900 },
    { viewport: VIEWPORT_LARGE, width: 240 },
    { viewport: VIEWPORT_LARGE, width: 480 },
    { viewport: VIEWPORT_LARGE, width: 900 },
    { viewport: { width: 820, height: 600 }, width: null },
  ];
  configs.forEach((_, i) => writeFileSync(path.join(dirs.local, `drag-${i}.txt`), `dragged ${i}\n`));
  const app = await openSession(t, sshd, { width: 1280, height: 800 });
  const { page } = app;
  await page.getByRole('button', { name: 'SFTP — file browser' }).click();
  await page.getByRole('button', { name: 'Split' }).click();
  await goTo(page, 'local', dirs.local);
  await goTo(page, 'remote', dirs.remote);

  for (const [i, c] of configs.entries()) {
    const label = `${c.viewport.width}x${c.viewport.height}-${c.width ?? 'narrow'}`;
    await page.setViewportSize(c.viewport);
    if (c.width !== null) {
      const divider = page.getByTitle('Drag to resize', { exact: true });
      const start = await page.getByTestId('tool-panel-sftp').evaluate((el) => el.parentElement.getBoundingClientRect().width);
      const at = await center(divider);
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x - (c.width - start), at.y, { steps: 4 });
      await page.mouse.up();
      await until(async () => Math.round(await page.getByTestId('tool-panel-sftp').evaluate((el) => el.parentElement.getBoundingClientRect().width)) === c.width, `panel at ${c.width} px`);
    }

    // A pane notice: a folder made in the remote pane.
    const folder = `a folder made at ${label}`;
    await pane(page, 'remote').getByRole('button', { name: 'New Folder' }).click();
    const field = page.getByRole('dialog').getByRole('textbox');
    await field.fill(folder);
    await field.press('Enter');
    const paneNotice = pane(page, 'remote').getByTestId('file-notice');
    await paneNotice.getByText(`Created ${folder}`).waitFor({ state: 'attached', timeout: GUARD_MS });
    await row(page, 'remote', folder).waitFor();
    assertReadable(
      await noticeLayout(page, paneNotice, ['[role=tablist]', '[data-testid=file-pane-remote] input[aria-label=Path]', `[data-fs-row-path$="/${folder}"]`, '[data-testid=transfer-list]']),
      `pane notice at ${label}`,
    );
    await shot(page, `files-notices-${label}-pane`);

    // A frame notice with a transfer card: a file dragged onto the remote pane.
    const name = `drag-${i}.txt`;
    await row(page, 'local', name).scrollIntoViewIfNeeded();
    const from = await center(row(page, 'local', name));
    const to = await center(pane(page, 'remote').getByTestId('file-list'));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 20, from.y + 20, { steps: 3 });
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    const frameNotice = page.getByTestId('sftp-browser').getByTestId('file-notice').filter({ hasText: `${name} ✓` });
    await frameNotice.waitFor({ state: 'attached', timeout: GUARD_MS });
    await page.getByTestId('transfer-card').first().waitFor();
    const layout = await noticeLayout(page, frameNotice, ['[role=tablist]', 'input[aria-label=Path]', '[data-testid=transfer-card]', `[data-fs-row-path$="/${name}"][data-fs-row-isdir="0"]:not([data-testid=file-pane-remote] *)`]);
    assertReadable(layout, `frame notice at ${label}`);
    const middle = (layout.box.left + layout.box.right) / 2;
    assert.ok(Math.abs(middle - (layout.frame.left + layout.frame.right) / 2) <= 2, `frame notice centred at ${label}`);
    assert.ok(layout.box.bottom > layout.frame.top + layout.frame.height / 2, `frame notice at the bottom at ${label}`);
    await shot(page, `files-notices-${label}-frame`);
    await frameNotice.waitFor({ state: 'detached', timeout: GUARD_MS });
  }
  assert.deepEqual(app.consoleErrors, []);
});
