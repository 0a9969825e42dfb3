// Unlocking reads the server list once: the grid and the autostart tabs
// both come from that one answer, and when it fails the activity log names
// both the failed list and the skipped autostart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, openApp, until } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { createProfileInPage, lockAndUnlock, PROFILE_PASSWORD, serverArgs } from './support/profile_setup.mjs';

const LIST_FAILURE = '[DATABASE] ROW_FETCH_FAILED: disk I/O error';

// Counts the page's get_servers calls from now on, and how many answered.
function countListCalls(page) {
  const counts = { asked: 0, answered: 0 };
  page.on('request', (r) => {
    if ((r.postData() ?? '').startsWith('{"cmd":"get_servers"')) counts.asked += 1;
  });
  page.on('requestfinished', (r) => {
    if ((r.postData() ?? '').startsWith('{"cmd":"get_servers"')) counts.answered += 1;
  });
  return counts;
}

async function activity(page) {
  await page.getByTestId('rail-settings').click();
  await page.getByRole('button', { name: 'View Activity Log' }).click();
  return (await page.locator('[data-testid=activity-entry]').allTextContents()).map((e) => e.replace(/^.*?\[/, '['));
}

test('unlock: autostart from the one server list, and a failed list logs both entries', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openApp(t);
  const { page } = app;
  await createProfileInPage(page);
  await app.invoke('add_server', serverArgs({ name: 'alpha', port: sshd.port, username: sshd.user, password: sshd.password, autostart: true }));
  await app.invoke('add_server', serverArgs({ name: 'plain', port: sshd.port, username: sshd.user, password: sshd.password }));
  await app.invoke('add_server', serverArgs({ name: 'beta', port: sshd.port, username: sshd.user, password: sshd.password, autostart: true }));

  await t.test('the autostart servers open from the list the unlock loads', async () => {
    const calls = countListCalls(page);
    await lockAndUnlock(page);
    await page.getByTestId('tab-session-3').waitFor();
    await until(() => calls.answered >= 1, 'the server list');
    assert.equal(calls.asked, 1, 'one get_servers call per unlock');
    assert.equal(await page.locator('[role=tab]').count(), 2);
    assert.equal(await page.getByTestId('tab-session-1').getAttribute('aria-selected'), 'true');
    assert.ok((await activity(page)).includes('[info]Autostart: opened 2 nodes.'));
  });

  await t.test('a failed list keeps the list failure and the autostart failure', async () => {
    await page.getByTestId('rail-lock').click();
    const dialog = page.getByTestId('confirm-dialog');
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Switch' }).click();
    await page.getByTestId('profile-screen').waitFor();
    await page.route('**/__ipc', (route) => {
      if (route.request().postDataJSON()?.cmd !== 'get_servers') return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: LIST_FAILURE }) });
    });
    const calls = countListCalls(page);
    await page.getByLabel('Password for work').fill(PROFILE_PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await until(async () => (await activity(page)).some((e) => e.startsWith('[error]AUTOSTART_LOAD_FAILED: ')), 'the autostart failure');
    const entries = await activity(page);
    assert.deepEqual(entries.slice(0, 2), [`[error]AUTOSTART_LOAD_FAILED: ${LIST_FAILURE}`, `[error]SYNC_SERVERS: ${LIST_FAILURE}`]);
    assert.equal(calls.asked, 1);
    assert.equal(await page.locator('[role=tab]').count(), 0);
    await page.unroute('**/__ipc');
  });
});
