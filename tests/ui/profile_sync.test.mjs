// Profile sync as two machines meet it: two bridges with their own data
// folders and one stand-in cloud service over HTTPS. Machine A makes a
// profile and syncs; machine B gets it onto the device from the profile
// screen; an edit on B reaches A by the automatic schedule. Also: a round
// still running when the user locks and opens another profile leaves that
// profile alone, and the Settings view changes the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, findOverflow, openApp, shot, shotBothSizes, until, VIEWPORT_MIN } from './support/harness.mjs';
import { startFakeCloud } from './support/fake_cloud.mjs';
import { serverArgs } from './support/profile_setup.mjs';
import { unlockProfile } from './support/servers_fixture.mjs';
import { startSshd } from './support/sshd.mjs';
import { openQuickConnect, settleSession, terminalRows, typeKeys, waitForRow } from './support/session_steps.mjs';

const ACCOUNT = { email: 'owner@x.test', password: 'cloud password 1' };
// A vault password that ends in a blank: it must restore exactly as typed.
const VAULT_PASSWORD = 'vault password ';
const ONE_MINUTE_MS = 60_000;
// Minutes passed on A's clock before the scheduled pull counts as missing, and how long each
// one's round may take; guards, not measurements.
const SCHEDULE_TRIES = 3;
const PULL_GUARD_MS = 15_000;

// Whether `check` holds within `ms`.
async function within(ms, check) {
  const stop = Date.now() + ms;
  while (Date.now() < stop) {
    if (await check()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return check();
}

const panel = (page) => page.getByTestId('profile-panel');
const gridCount = async (page) => Number(await page.getByTestId('server-grid').getAttribute('data-count'));

async function signedInMachine(t, cloud, options = {}) {
  const app = await openApp(t, { bridgeArgs: cloud.bridgeArgs, ...options });
  await app.invoke('cloud_login', ACCOUNT);
  return app;
}

async function activity(page) {
  await page.getByTestId('rail-settings').click();
  await page.getByRole('button', { name: 'View Activity Log' }).click();
  return page.locator('[data-testid=activity-entry]').allTextContents();
}

test('two machines: sync, get on this device, and an edit that arrives by the schedule', { skip: bridgeSkip }, async (t) => {
  const cloud = await startFakeCloud(t);
  await cloud.control('POST', '/account', ACCOUNT);

  // Machine A: a profile with two servers, opened from the profile screen.
  const a = await signedInMachine(t, cloud);
  await a.invoke('create_profile', { name: 'team', password: VAULT_PASSWORD });
  await a.invoke('add_server', serverArgs({ name: 'alpha', port: 22, username: 'root' }));
  await a.invoke('add_server', serverArgs({ name: 'beta', port: 22, username: 'root' }));
  await a.invoke('close_profile', {});
  // A fake clock in A's page: the one-minute interval runs when the test says.
  await a.page.clock.install();
  await a.page.reload();
  await a.page.evaluate(() => localStorage.setItem('tessaline-sync-interval-min', '1'));
  await a.page.reload();
  await unlockProfile(a.page, 'team', VAULT_PASSWORD);

  await a.page.getByTestId('rail-profile').click();
  await panel(a.page).getByText(ACCOUNT.email).waitFor();
  await panel(a.page).getByRole('button', { name: 'Sync now' }).click();
  await panel(a.page).getByTestId('last-sync').getByText(/^Last synced /).waitFor();
  await panel(a.page).getByTestId('sync-diff').getByText('Everything is in sync with the cloud.').waitFor();
  await panel(a.page).getByTestId('panel-activity').getByText('alpha').waitFor();
  await shotBothSizes(a.page, 'sync-01-panel-synced');
  await a.page.setViewportSize(VIEWPORT_MIN);
  assert.deepEqual(await findOverflow(a.page), []);

  // Machine B: the cloud profile is listed and fetched with the password as typed.
  const b = await signedInMachine(t, cloud);
  await b.page.reload();
  const row = b.page.getByTestId('profile-row-team');
  await row.getByText('In cloud').waitFor();
  await shotBothSizes(b.page, 'sync-02-in-cloud');
  if ((await row.getAttribute('aria-expanded')) !== 'true') await row.click();
  await b.page.getByRole('button', { name: 'Get on this device' }).click();
  const prompt = b.page.getByRole('dialog', { name: 'Get "team"' });
  // Blanks alone are no password: the prompt keeps asking and nothing is fetched.
  let restores = 0;
  b.page.on('request', (r) => (r.postData() ?? '').startsWith('{"cmd":"restore_personal_profile"') && restores++);
  await prompt.getByPlaceholder('Profile password').fill('   ');
  await prompt.getByRole('button', { name: 'Get it' }).click();
  await prompt.getByText('Enter the password', { exact: true }).waitFor();
  await shot(b.page, 'sync-03-get-prompt-blank');
  assert.equal(restores, 0);
  await prompt.getByPlaceholder('Profile password').fill(VAULT_PASSWORD);
  await shot(b.page, 'sync-03-get-prompt');
  await prompt.getByRole('button', { name: 'Get it' }).click();
  const notice = b.page.getByTestId('profile-notice').getByText('"team" is now on this device — pulled', { exact: false });
  await notice.waitFor();
  // What to do next is read whole: the notice wraps instead of being cut.
  assert.ok(await notice.evaluate((el) => el.scrollWidth <= el.clientWidth), 'the notice is cut');
  await row.getByText('Synced').waitFor();
  await shot(b.page, 'sync-04-restored');
  await unlockProfile(b.page, 'team', VAULT_PASSWORD);
  await until(async () => (await gridCount(b.page)) === 2, 'both servers on B');

  // An edit on B: a server added in the form is sent by the change trigger.
  const cloudRecords = async () => (await cloud.control('GET', '/state')).copies.reduce((n, c) => n + c.records.length, 0);
  const recordsBefore = await cloudRecords();
  await b.page.getByRole('button', { name: 'Add server' }).click();
  const form = b.page.getByTestId('server-form');
  await form.getByLabel('Name', { exact: true }).fill('gamma from B');
  await form.getByLabel('Host', { exact: true }).fill('127.0.0.1');
  await form.getByLabel('Username', { exact: true }).fill('root');
  await form.getByRole('button', { name: 'Save server' }).click();
  await until(async () => (await gridCount(b.page)) === 3, 'the new server on B');
  await b.page.getByTestId('rail-profile').click();
  await panel(b.page).getByTestId('last-sync').getByText(/^Last synced /).waitFor();
  // The panel may still show the sync of the restore: A's round must find the edit in the cloud.
  await until(async () => (await cloudRecords()) > recordsBefore, 'the edit from B in the cloud');

  // A: a minute later by its own clock, the interval pulls the edit and the grid shows it.
  await a.page.getByTestId('rail-nodes').click();
  assert.equal(await gridCount(a.page), 2);
  // A tick that finds a round of A's own still running passes over, so the minute may pass again.
  let arrived = false;
  for (let minute = 0; minute < SCHEDULE_TRIES && !arrived; minute += 1) {
    await a.page.clock.fastForward(ONE_MINUTE_MS + 1000);
    arrived = await within(PULL_GUARD_MS, async () => (await gridCount(a.page)) === 3);
  }
  assert.ok(arrived, 'the edit from B on A');
  await a.page.getByTestId('server-name').filter({ hasText: 'gamma from B' }).waitFor();
  await shot(a.page, 'sync-05-edit-arrived');

  const entries = (await activity(a.page)).join('\n');
  assert.ok(!entries.includes(VAULT_PASSWORD.trim()) && !entries.includes(ACCOUNT.password), 'no secret in the activity log');
  const stored = await b.page.evaluate(() => JSON.stringify({ ...localStorage }));
  assert.ok(!stored.includes(VAULT_PASSWORD.trim()) && !stored.includes(ACCOUNT.password), 'no secret in the stored settings');
});

test('a round still running when the profile is locked and another opened leaves the other alone', { skip: bridgeSkip }, async (t) => {
  const cloud = await startFakeCloud(t);
  await cloud.control('POST', '/account', ACCOUNT);
  const app = await signedInMachine(t, cloud);
  const { page, invoke } = app;
  await invoke('create_profile', { name: 'other', password: VAULT_PASSWORD });
  await invoke('add_server', serverArgs({ name: 'only-in-other', port: 22, username: 'root' }));
  await invoke('close_profile', {});
  await invoke('create_profile', { name: 'first', password: VAULT_PASSWORD });
  await invoke('add_server', serverArgs({ name: 'in-first', port: 22, username: 'root' }));
  await invoke('close_profile', {});
  await page.reload();
  await unlockProfile(page, 'first', VAULT_PASSWORD);

  // The service holds the round's exchange until the test lets it go.
  // (The panel's statistics read the cloud copy too: let them load first.)
  await page.getByTestId('rail-profile').click();
  await panel(page).getByTestId('sync-diff').waitFor();
  const before = (await cloud.control('GET', '/requests')).length;
  await cloud.control('POST', '/script', { method: 'POST', path: '/sync', gate: 'held', times: 1 });
  await panel(page).getByRole('button', { name: 'Sync now' }).click();
  await panel(page).getByRole('button', { name: 'Syncing…' }).waitFor();
  await until(async () => (await cloud.control('GET', '/requests')).slice(before).some((r) => r.path === '/sync'), 'the held exchange');

  await page.getByTestId('rail-lock').click();
  await unlockProfile(page, 'other', VAULT_PASSWORD);
  await cloud.control('POST', '/release', { gate: 'held' });
  // The old round answers: nothing of it reaches the other profile's view.
  await until(async () => {
    await page.getByTestId('rail-profile').click();
    return (await panel(page).getByRole('button', { name: 'Sync now' }).count()) === 1;
  }, 'the held round to end');
  assert.equal(await panel(page).getByTestId('last-sync').innerText(), 'Not synced yet this session.');
  await page.getByTestId('rail-nodes').click();
  assert.equal(await gridCount(page), 1);
  await page.getByTestId('server-name').filter({ hasText: 'only-in-other' }).waitFor();
  const entries = await activity(page);
  assert.ok(!entries.some((e) => e.includes('Cloud sync complete')), `no round result in the log: ${entries.join(' | ')}`);
  await shot(page, 'sync-06-other-profile-untouched');
});

test('settings: the accent and background change the page, the font size reaches an open terminal, reset keeps sync settings', { skip: bridgeSkip }, async (t) => {
  const app = await openApp(t);
  const { page, invoke } = app;
  await invoke('create_profile', { name: 'look', password: VAULT_PASSWORD });
  await invoke('add_server', serverArgs({ name: 'placeholder', port: 22, username: 'root' }));
  await invoke('close_profile', {});
  await page.reload();
  await unlockProfile(page, 'look', VAULT_PASSWORD);

  // An open terminal, marked so a re-created one would show.
  const sshd = await startSshd(t);
  await openQuickConnect(page, sshd);
  await settleSession(page);
  await typeKeys(page, 'echo "pid:$$"\n');
  const isPid = (row) => /^pid:\d+/.test(row);
  const pidRow = (await waitForRow(page, isPid)).find(isPid).trim();
  const terminalFont = () =>
    page.evaluate(() => {
      const term = [...document.querySelectorAll('[data-terminal-id]')].find((el) => el.getBoundingClientRect().width > 0);
      term.dataset.probe ??= 'first';
      return { probe: term.dataset.probe, size: getComputedStyle(term.querySelector('.xterm-rows')).fontSize };
    });
  assert.deepEqual(await terminalFont(), { probe: 'first', size: '14px' });
  const sessionTab = page.getByRole('tab').first();

  await page.getByTestId('rail-settings').click();
  const view = page.getByTestId('settings-view');

  await view.getByRole('button', { name: 'Rose' }).click();
  await view.getByRole('button', { name: 'Nord' }).click();
  const root = () => page.evaluate(() => [getComputedStyle(document.documentElement).getPropertyValue('--primary').trim(), getComputedStyle(document.documentElement).getPropertyValue('--background').trim()]);
  assert.deepEqual(await root(), ['244 63 94', '#2e3440']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(46, 52, 64)');
  await view.getByLabel('Font Size (px)').fill('50');
  assert.equal(await page.evaluate(() => localStorage.getItem('tessaline-terminal-font-size')), '50');
  await view.getByLabel('Font Size (px)').fill('');
  assert.equal(await page.evaluate(() => localStorage.getItem('tessaline-terminal-font-size')), '14');
  await view.getByLabel('Font Size (px)').fill('18');
  await sessionTab.click();
  await until(async () => (await terminalFont()).size === '18px', 'the new font size in the open terminal');
  assert.equal((await terminalFont()).probe, 'first', 'the terminal was not re-created');
  await typeKeys(page, 'echo "pid:$$"\n');
  await until(async () => (await terminalRows(page)).filter((row) => row.trim() === pidRow).length >= 2, 'the same shell answers');
  await shot(page, 'settings-00-terminal-18px');
  await page.getByTestId('rail-settings').click();

  // Auto-sync off hides the interval line and keeps the stored interval.
  await view.getByRole('switch', { name: 'Auto-sync' }).click({ force: true });
  assert.equal(await view.getByTestId('settings-interval').count(), 0);
  await shotBothSizes(page, 'settings-01-changed');
  await page.setViewportSize(VIEWPORT_MIN);
  assert.deepEqual(await findOverflow(page), []);

  // Reset asks the system dialog; declining changes nothing.
  page.once('dialog', (d) => d.dismiss());
  await view.getByRole('button', { name: 'Reset to Defaults' }).click();
  assert.deepEqual(await root(), ['244 63 94', '#2e3440']);
  page.once('dialog', (d) => {
    assert.equal(d.message(), 'Reset all UI customizations?');
    d.accept();
  });
  await view.getByRole('button', { name: 'Reset to Defaults' }).click();
  await until(async () => (await root())[0] === '96 165 250', 'the default accent');
  const stored = await page.evaluate(() =>
    ['tessaline-primary-color', 'tessaline-bg-color', 'tessaline-terminal-font-size', 'tessaline-auto-sync'].map((k) => localStorage.getItem(k)),
  );
  assert.deepEqual(stored, ['#60a5fa', '#0a0a0c', '14', 'off']);
  await shot(page, 'settings-02-reset');
});
