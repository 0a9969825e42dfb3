// The logins manager and the library view through the shipped page, the
// test bridge and the real back end, with logins used against a loopback
// OpenSSH; and the session library panel running a snippet on the server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bridgeSkip, findOverflow, shotBothSizes, until } from './support/harness.mjs';
import { startSshd, TEST_USER } from './support/sshd.mjs';
import { openFilledProfile, openSession, PROFILE_PASSWORD, serverId, sshdServer } from './support/inventory_steps.mjs';
import { unlockProfile } from './support/servers_fixture.mjs';

const AUTHORIZED_KEYS = `/home/${TEST_USER}/.ssh/authorized_keys`;

// Lets the test user log in with `publicKey` until the test ends; other
// lines of the file are left as they are.
function authorizeKey(t, publicKey) {
  const dir = path.dirname(AUTHORIZED_KEYS);
  mkdirSync(dir, { recursive: true });
  appendFileSync(AUTHORIZED_KEYS, `${publicKey}\n`);
  execFileSync('/usr/bin/chown', ['-R', `${TEST_USER}:`, dir]);
  t.after(() => {
    if (!existsSync(AUTHORIZED_KEYS)) return;
    const kept = readFileSync(AUTHORIZED_KEYS, 'utf8').split('\n').filter((l) => l && l !== publicKey);
    writeFileSync(AUTHORIZED_KEYS, kept.map((l) => `${l}\n`).join(''));
  });
}

const vaultServer = (name, sshd, credentialId) => sshdServer(name, sshd, { password: null, authType: 'vault', credentialId });

test('logins: passwords, generated keys, a failed reveal', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, 'logins', {
    fill: (invoke) => invoke('add_server', sshdServer('Direct', sshd)),
  });
  const { page } = app;
  // The host key once, through the server with a typed password.
  await openSession(page, 'Direct');

  await page.getByTestId('rail-vault').click();
  const view = page.getByTestId('logins-view');
  await view.getByText('Nothing here yet.').waitFor();
  await view.getByText('No keys saved yet.').waitFor();
  await shotBothSizes(page, 'logins-01-empty');

  await t.test('a password login is added; the drawer checks its name first', async () => {
    await view.getByRole('button', { name: 'Add Password' }).click();
    const drawer = page.getByTestId('login-drawer');
    await drawer.getByText('New login').waitFor();
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.getByTestId('form-error').getByText('Name is required.').waitFor();
    await drawer.getByLabel('Name', { exact: true }).fill('Loopback password');
    await drawer.getByLabel('Username', { exact: true }).fill(TEST_USER);
    await drawer.getByLabel('Password', { exact: true }).fill(sshd.password);
    await shotBothSizes(page, 'logins-02-login-drawer');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    const card = view.getByTestId('login-card').filter({ hasText: 'Loopback password' });
    await card.getByText('••••••••').waitFor();
    const [login] = await app.invoke('get_credentials', {});
    assert.deepEqual([login.auth_type, login.username, login.has_password], ['password', TEST_USER, true]);
  });

  let publicKey;
  await t.test('a generated Ed25519 key reveals a private key that ssh-keygen reads', async () => {
    await view.getByRole('button', { name: 'Generate Key' }).click();
    const prompt = page.getByTestId('prompt-dialog');
    await prompt.getByRole('textbox').fill('   ');
    await prompt.getByRole('button', { name: 'Generate' }).click();
    await prompt.getByText('Name is required').waitFor();
    await prompt.getByRole('textbox').fill('page-made');
    await prompt.getByRole('button', { name: 'Generate' }).click();
    const card = view.getByTestId('key-card').filter({ hasText: 'page-made' });
    await card.getByText('ssh-ed25519 AAAAC3NzaC1l...').waitFor();
    await card.hover();
    await card.getByRole('button', { name: 'Edit key' }).click();
    const drawer = page.getByTestId('key-drawer');
    await drawer.getByText('Edit SSH key').waitFor();
    const privateKey = await drawer.getByLabel('Private key').inputValue();
    publicKey = await drawer.getByLabel('Public key').inputValue();
    assert.match(privateKey, /^-----BEGIN OPENSSH PRIVATE KEY-----/);
    const dir = mkdtempSync(path.join(tmpdir(), 'tessaline-key-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const file = path.join(dir, 'id');
    writeFileSync(file, privateKey.endsWith('\n') ? privateKey : `${privateKey}\n`);
    chmodSync(file, 0o600);
    const derived = execFileSync('/usr/bin/ssh-keygen', ['-y', '-f', file]).toString().trim();
    assert.equal(derived.split(' ').slice(0, 2).join(' '), publicKey.trim().split(' ').slice(0, 2).join(' '));
    await shotBothSizes(page, 'logins-03-key-drawer');
    await drawer.getByRole('button', { name: 'Close' }).click();
    await drawer.waitFor({ state: 'detached' });
  });

  await t.test('a key login is added and a server using it connects', async () => {
    authorizeKey(t, publicKey.trim());
    await view.getByRole('button', { name: 'Add Password' }).click();
    const drawer = page.getByTestId('login-drawer');
    await drawer.getByLabel('Name', { exact: true }).fill('Loopback key');
    await drawer.getByLabel('Username', { exact: true }).fill(TEST_USER);
    await drawer.getByText('SSH key', { exact: true }).click();
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.getByTestId('form-error').getByText('Please select a linked SSH Private Key.').waitFor();
    await drawer.getByLabel('Pick a key').selectOption({ label: 'page-made' });
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    await view.getByTestId('login-card').filter({ hasText: 'Loopback key' }).getByText('Using SSH key').waitFor();
    await shotBothSizes(page, 'logins-04-lists');
    const logins = await app.invoke('get_credentials', {});
    const keyLogin = logins.find((l) => l.name === 'Loopback key');
    assert.deepEqual([keyLogin.auth_type, keyLogin.has_password], ['key', false]);
    await app.invoke('add_server', vaultServer('Via key login', sshd, keyLogin.id));
    await app.invoke('add_server', vaultServer('Via password login', sshd, logins.find((l) => l.name === 'Loopback password').id));
    // The servers were added behind the page's back: open the profile again.
    await page.reload();
    await unlockProfile(page, 'logins', PROFILE_PASSWORD);
    await openSession(page, 'Via key login', { hostKey: false });
  });

  await t.test('a failed reveal shows its error and keeps Save off until a new password is typed', async () => {
    await page.route('**/__ipc', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== 'reveal_credential_password') return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: '[DATABASE] REVEAL_FAILED: disk I/O error' }) });
    });
    await page.getByTestId('rail-vault').click();
    const card = view.getByTestId('login-card').filter({ hasText: 'Loopback password' });
    await card.hover();
    await card.getByRole('button', { name: 'Edit login' }).click();
    const drawer = page.getByTestId('login-drawer');
    await drawer.getByTestId('reveal-error').getByText(/\[DATABASE\] REVEAL_FAILED: disk I\/O error/).waitFor();
    const save = drawer.getByRole('button', { name: 'Save' });
    assert.equal(await save.isDisabled(), true);
    await drawer.getByLabel('Name', { exact: true }).fill('Loopback password (renamed)');
    assert.equal(await save.isDisabled(), true);
    await shotBothSizes(page, 'logins-05-reveal-failed');
    await drawer.getByLabel('Password', { exact: true }).fill('x');
    assert.equal(await save.isDisabled(), false);
    await drawer.getByLabel('Password', { exact: true }).fill('');
    assert.equal(await save.isDisabled(), true);
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    await page.unroute('**/__ipc');
    await openSession(page, 'Via password login', { hostKey: false });
  });

  await t.test('a login is edited, then deleted after the question', async () => {
    await page.getByTestId('rail-vault').click();
    const card = view.getByTestId('login-card').filter({ hasText: 'Loopback password' });
    await card.hover();
    await card.getByRole('button', { name: 'Edit login' }).click();
    const drawer = page.getByTestId('login-drawer');
    await until(async () => (await drawer.getByLabel('Password', { exact: true }).inputValue()) === sshd.password, 'revealed password');
    await drawer.getByLabel('Username', { exact: true }).fill('   ');
    await drawer.getByLabel('Name', { exact: true }).fill('Renamed login');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    const renamed = view.getByTestId('login-card').filter({ hasText: 'Renamed login' });
    await renamed.getByText('root').waitFor();
    await renamed.hover();
    await renamed.getByRole('button', { name: 'Delete login' }).click();
    const confirm = page.getByTestId('confirm-dialog');
    await confirm.getByText('Delete saved password?').waitFor();
    await confirm.getByText('\u201cRenamed login\u201d will be removed. Servers using this login will lose it.').waitFor();
    await shotBothSizes(page, 'logins-06-delete-question');
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await renamed.waitFor({ state: 'detached' });
    assert.deepEqual((await app.invoke('get_credentials', {})).map((l) => l.name), ['Loopback key']);
  });

  await t.test('a failing key delete is shown in the view', async () => {
    await page.route('**/__ipc', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== 'delete_ssh_key') return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: '[DATABASE] KEY_DELETE_FAILED: locked' }) });
    });
    const card = view.getByTestId('key-card').filter({ hasText: 'page-made' });
    await card.hover();
    await card.getByRole('button', { name: 'Delete key' }).click();
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
    await view.getByTestId('logins-error').getByText('DELETE_KEY_FAILED: [DATABASE] KEY_DELETE_FAILED: locked').waitFor();
    await card.waitFor();
    await page.unroute('**/__ipc');
    assert.deepEqual(await findOverflow(page), []);
  });

  await t.test('no secret reached the console, the activity log or local storage', async () => {
    const stored = await page.evaluate(() => Object.values(localStorage).join('\n'));
    await page.getByTestId('rail-settings').click();
    await page.getByRole('button', { name: 'View Activity Log' }).click();
    const activity = await page.locator('main').innerText();
    for (const secret of [sshd.password, 'OPENSSH PRIVATE KEY']) {
      assert.equal(stored.includes(secret), false, 'local storage');
      assert.equal(activity.includes(secret), false, 'activity log');
      assert.equal(app.consoleErrors.some((e) => e.includes(secret)), false, 'console');
    }
  });
});

test('library: snippets and notes, search, and the session panel', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, 'library', {
    fill: (invoke) => invoke('add_server', sshdServer('Shelf', sshd)),
  });
  const { page } = app;
  await page.getByTestId('rail-library').click();
  const view = page.getByTestId('library-view');
  await view.getByText('No commands yet.').waitFor();
  await shotBothSizes(page, 'library-01-empty');
  const marker = `/tmp/tessaline-snippet-${process.pid}-${Date.now()}`;
  t.after(() => rmSync(marker, { force: true }));

  await t.test('a command and a note are added', async () => {
    await view.getByRole('button', { name: 'Add Command' }).click();
    let drawer = page.getByTestId('command-drawer');
    await drawer.getByLabel('Title').fill('Update packages');
    await drawer.getByLabel('Command').fill('sudo apt update');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    await view.getByRole('button', { name: 'Add Command' }).click();
    await drawer.getByLabel('Title').fill('Touch marker');
    await drawer.getByLabel('Command').fill(`touch ${marker}`);
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    await view.getByRole('tab', { name: /Notes/ }).click();
    await view.getByText('No notes yet.').waitFor();
    await view.getByRole('button', { name: 'Add Note' }).click();
    drawer = page.getByTestId('note-drawer');
    await drawer.getByLabel('Title').fill('  ');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.getByTestId('form-error').getByText('Add a title or some content first.').waitFor();
    await drawer.getByLabel('Title').fill('Mirror');
    await drawer.getByLabel('Content').fill('The apt mirror is internal.');
    await shotBothSizes(page, 'library-02-note-drawer');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    await view.getByTestId('note-card').filter({ hasText: 'Mirror' }).waitFor();
  });

  await t.test('searching "APT" finds "apt" and the counts follow', async () => {
    await view.getByRole('tab', { name: /Commands/ }).click();
    await view.getByLabel('Search library').fill('APT');
    await view.getByTestId('command-card').filter({ hasText: 'Update packages' }).waitFor();
    assert.equal(await view.getByTestId('command-card').count(), 1);
    assert.match(await view.getByRole('tab', { name: /Commands/ }).innerText(), /1$/);
    assert.match(await view.getByRole('tab', { name: /Notes/ }).innerText(), /1$/);
    await shotBothSizes(page, 'library-03-search');
    await view.getByLabel('Search library').fill('zzz');
    await view.getByText('No commands match "zzz".').waitFor();
    await view.getByLabel('Search library').fill('');
  });

  await t.test('a command and a note are edited and deleted', async () => {
    let card = view.getByTestId('command-card').filter({ hasText: 'Update packages' });
    await card.hover();
    await card.getByRole('button', { name: 'Edit command' }).click();
    const drawer = page.getByTestId('command-drawer');
    await drawer.getByText('Edit command').waitFor();
    await drawer.getByLabel('Title').fill('Upgrade packages');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    card = view.getByTestId('command-card').filter({ hasText: 'Upgrade packages' });
    await card.hover();
    await card.getByRole('button', { name: 'Delete command' }).click();
    await page.getByTestId('confirm-dialog').getByText('\u201cUpgrade packages\u201d will be removed.').waitFor();
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
    await card.waitFor({ state: 'detached' });
    await view.getByRole('tab', { name: /Notes/ }).click();
    const note = view.getByTestId('note-card').filter({ hasText: 'Mirror' });
    await note.getByText('The apt mirror is internal.').click();
    const noteDrawer = page.getByTestId('note-drawer');
    await noteDrawer.getByLabel('Content').fill('Moved to the new host.');
    await noteDrawer.getByRole('button', { name: 'Save' }).click();
    await noteDrawer.waitFor({ state: 'detached' });
    await note.getByText('Moved to the new host.').waitFor();
    await note.hover();
    await note.getByRole('button', { name: 'Delete note' }).click();
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
    await view.getByText('No notes yet.').waitFor();
    assert.deepEqual((await app.invoke('get_commands', {})).map((c) => c.title), ['Touch marker']);
    assert.deepEqual(await app.invoke('get_notes', {}), []);
  });

  await t.test('"Run" in the session panel runs the snippet on the server', async () => {
    await openSession(page, 'Shelf');
    await page.getByRole('button', { name: 'Library — commands & notes' }).click();
    const panel = page.getByTestId('tool-panel-cmds');
    const card = panel.getByTestId('panel-command').filter({ hasText: 'Touch marker' });
    await card.waitFor();
    await shotBothSizes(page, 'library-04-session-panel');
    await card.getByRole('button', { name: 'Run' }).click();
    await until(() => existsSync(marker), 'the snippet made its file');
  });

  await t.test('typed server notes survive the close button, "Refresh list" and a panel switch asks first', async () => {
    const panel = page.getByTestId('tool-panel-cmds');
    const id = await serverId(app.invoke, 'Shelf');
    const notesOf = async () => (await app.invoke('get_servers', {})).find((s) => s.id === id).notes;
    await panel.getByRole('tab', { name: /Node/ }).click();
    await panel.getByLabel('Server notes').fill('restart nginx after deploys');
    await shotBothSizes(page, 'library-05-node-notes');
    await panel.getByRole('button', { name: 'Close Panel' }).click();
    await until(async () => (await notesOf()) === 'restart nginx after deploys', 'notes saved on close');

    await page.getByRole('button', { name: 'Library — commands & notes' }).click();
    await panel.getByRole('tab', { name: /Node/ }).click();
    await panel.getByLabel('Server notes').fill('second draft');
    await panel.getByRole('button', { name: 'Refresh list' }).click();
    await until(async () => (await notesOf()) === 'second draft', 'notes saved on refresh');
    assert.equal(await panel.getByLabel('Server notes').inputValue(), 'second draft');

    await panel.getByLabel('Server notes').fill('third draft');
    await page.getByRole('button', { name: 'SFTP — file browser' }).click();
    const confirm = page.getByTestId('confirm-dialog');
    await confirm.getByText('Discard unsaved changes?').waitFor();
    await shotBothSizes(page, 'library-06-discard-question');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await panel.getByLabel('Server notes').inputValue(), 'third draft');
    await panel.getByRole('tab', { name: /Commands/ }).click();
    await until(async () => (await notesOf()) === 'third draft', 'notes saved on tab change');
  });
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});

test('editor drawers outlive a switch of the view; a generated key schedules no sync', { skip: bridgeSkip }, async (t) => {
  const app = await openFilledProfile(t, 'drawers');
  const { page } = app;
  // Every sync the page starts, by the time it was asked for.
  const syncs = [];
  page.on('request', (r) => {
    if ((r.postData() ?? '').startsWith('{"cmd":"sync_now"')) syncs.push(Date.now());
  });
  // Nothing on screen can be clicked past an open drawer; the rail's button
  // is pressed from the page itself, as a change of the view that the page
  // makes would be.
  const switchView = (id) => page.getByTestId(`rail-${id}`).dispatchEvent('click');

  for (const [view, add, testId, field, text, other, otherView, name] of [
    ['vault', 'Add Password', 'login-drawer', 'Name', 'typed before the switch', 'nodes', 'servers-view', 'drawers-01-login-over-servers'],
    ['library', 'Add Command', 'command-drawer', 'Title', 'kept title', 'monitor', 'monitor-view', 'drawers-02-command-over-monitor'],
  ]) {
    await t.test(`the ${testId} stays open, with what was typed, while another view shows`, async () => {
      await page.getByTestId(`rail-${view}`).click();
      await page.getByRole('button', { name: add }).click();
      const drawer = page.getByTestId(testId);
      await drawer.getByLabel(field, { exact: true }).fill(text);
      await switchView(other);
      await page.getByTestId(otherView).waitFor();
      assert.equal(await drawer.getByLabel(field, { exact: true }).inputValue(), text);
      await shotBothSizes(page, name);
      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'detached' });
    });
  }

  await t.test('generating a key starts no background sync; saving a login does', async () => {
    // The sync a few seconds after the unlock comes first.
    await until(() => syncs.length > 0, 'the sync after the unlock');
    await page.getByTestId('rail-vault').click();
    await page.getByRole('button', { name: 'Generate Key' }).click();
    const prompt = page.getByTestId('prompt-dialog');
    await prompt.getByRole('textbox').fill('no-sync-key');
    await prompt.getByRole('button', { name: 'Generate' }).click();
    await page.getByTestId('key-card').filter({ hasText: 'no-sync-key' }).waitFor();
    const generated = Date.now();
    // A change schedules its sync 6 seconds after it.
    await page.waitForTimeout(8000);
    assert.deepEqual(syncs.filter((at) => at > generated), []);
    await page.getByRole('button', { name: 'Add Password' }).click();
    const drawer = page.getByTestId('login-drawer');
    await drawer.getByLabel('Name', { exact: true }).fill('a change');
    await drawer.getByRole('button', { name: 'Save' }).click();
    await drawer.waitFor({ state: 'detached' });
    const saved = Date.now();
    await until(() => syncs.some((at) => at > saved), 'the sync after a saved login');
  });
  assert.deepEqual(app.consoleErrors, []);
});
