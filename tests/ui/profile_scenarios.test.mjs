// First run and lock / unlock, driven through the shipped page against the
// real back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_VERSION, VIEWPORT_LARGE, VIEWPORT_MIN, bridgeSkip, findOverflow, openApp, shot, shotBothSizes } from './support/harness.mjs';
import { PROFILE_PASSWORD as PASSWORD, createProfileInPage } from './support/profile_setup.mjs';

test('first run: create a profile, the shell appears, the settings keys are written', { skip: bridgeSkip }, async (t) => {
  const app = await openApp(t);
  const { page } = app;

  await page.getByText("Let's set up your first profile.").waitFor();
  assert.equal(await page.getByRole('button', { name: 'Cancel' }).count(), 0, 'no Cancel on first run');
  await shotBothSizes(page, 'first-run-01-create');
  assert.deepEqual(await findOverflow(page), []);
  // At the minimum window size the whole column shows without scrolling,
  // down to the About button and the version line.
  await page.setViewportSize(VIEWPORT_MIN);
  for (const below of [page.getByRole('button', { name: 'About' }), page.getByTestId('app-version')]) {
    const box = await below.boundingBox();
    assert.ok(box && box.y + box.height <= VIEWPORT_MIN.height, `cut at 820x600: ${JSON.stringify(box)}`);
  }
  await page.setViewportSize(VIEWPORT_LARGE);

  const form = page.getByTestId('create-profile');
  // The name field has the focus; Tab from a password field skips its toggle.
  assert.equal(await page.evaluate(() => document.activeElement?.id), await form.getByLabel('Profile name').getAttribute('id'));
  await form.getByLabel('Password', { exact: true }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.id), await form.getByLabel('Confirm password').getAttribute('id'));

  // Checks run before any call.
  await form.getByLabel('Profile name').fill('  work  ');
  await form.getByLabel('Password', { exact: true }).fill('1234567');
  await form.getByLabel('Confirm password').fill('1234567');
  await form.getByRole('button', { name: 'Create profile' }).click();
  await page.getByTestId('profile-error').getByText('Use at least 8 characters — this password protects every saved credential.').waitFor();
  await form.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'Show password' }).first().click();
  assert.equal(await form.getByLabel('Password', { exact: true }).getAttribute('type'), 'text');
  await shot(page, 'first-run-02-checks');
  await form.getByLabel('Confirm password').fill(PASSWORD);
  await form.getByRole('button', { name: 'Create profile' }).click();

  // The shell: rail, servers view, the unlock entry; the name was trimmed.
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  assert.equal(await page.getByTestId('rail-profile').getAttribute('title'), 'Profile — work');
  assert.deepEqual(await app.invoke('list_profiles'), ['work']);
  await shotBothSizes(page, 'first-run-03-shell');
  assert.deepEqual(await findOverflow(page), []);

  const stored = await page.evaluate(() =>
    ['tessaline-primary-color', 'tessaline-bg-color', 'tessaline-terminal-font-size', 'tessaline-auto-sync', 'tessaline-sync-interval-min'].map((k) =>
      localStorage.getItem(k),
    ),
  );
  assert.deepEqual(stored, ['#60a5fa', '#0a0a0c', '14', 'on', '5']);

  // Every rail button shows its view.
  for (const [rail, view, text] of [
    ['rail-vault', 'logins-view', 'Nothing here yet.'],
    ['rail-library', 'library-view', 'No commands yet.'],
  ]) {
    await page.getByTestId(rail).click();
    await page.getByTestId(view).getByText(text).waitFor();
  }
  // The monitor has its own view, empty in a new profile.
  await page.getByTestId('rail-monitor').click();
  await page.getByTestId('monitor-view').getByText('No monitored nodes yet.').waitFor();
  await page.getByTestId('rail-profile').click();
  await page.getByTestId('profile-panel').getByText('Not signed in — lock this profile and sign in from the Cloud button on the picker.').waitFor();
  await page.getByTestId('rail-settings').click();
  await page.getByTestId('settings-view').waitFor();
  await shotBothSizes(page, 'first-run-04-settings');
  assert.deepEqual(await findOverflow(page), []);
  await page.getByRole('button', { name: 'View Activity Log' }).click();
  await page.getByText('Profile "work" unlocked.').waitFor();
  await shotBothSizes(page, 'first-run-05-activity');
  assert.deepEqual(app.consoleErrors.filter((e) => !/Content Security Policy/i.test(e)), []);
});

test('lock and unlock; a wrong password shows its exact text', { skip: bridgeSkip }, async (t) => {
  const app = await openApp(t);
  const { page } = app;
  await createProfileInPage(page, 'work');

  await page.getByTestId('rail-lock').click();
  await page.getByTestId('profile-screen').waitFor();
  // The only profile is selected, its row expanded and its field focused.
  const field = page.getByLabel('Password for work');
  await field.waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Password for work');
  await shotBothSizes(page, 'lock-01-locked');

  // About and the cloud account's place open over the screen; Escape closes.
  await page.getByRole('button', { name: 'About' }).click();
  const about = page.getByTestId('about-dialog');
  await about.getByText(`v${APP_VERSION}`).waitFor();
  await shot(page, 'lock-01-about');
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Connect cloud sync' }).click();
  await page.getByTestId('cloud-dialog').getByText('Sync encrypted profiles across devices.').waitFor();
  await shot(page, 'lock-01-cloud');
  await page.keyboard.press('Escape');
  await page.getByTestId('cloud-dialog').waitFor({ state: 'detached' });
  await field.click();

  await page.keyboard.type('not the password');
  await page.keyboard.press('Enter');
  const error = page.getByTestId('profile-error');
  await error.waitFor();
  assert.equal((await error.innerText()).trim(), 'Wrong password.');
  await shotBothSizes(page, 'lock-02-wrong-password');

  await field.fill(PASSWORD);
  await page.getByRole('button', { name: 'Open', exact: true }).click();
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  await page.getByTestId('rail-settings').click();
  await page.getByRole('button', { name: 'View Activity Log' }).click();
  // Newest first: unlocked again, locked, unlocked.
  const entries = await page.locator('[data-testid=activity-entry]').allTextContents();
  assert.deepEqual(
    entries.map((e) => e.replace(/^.*?\[/, '[')),
    ['[success]Profile "work" unlocked.', '[info]Profile locked.', '[success]Profile "work" unlocked.'],
  );
  await shot(page, 'lock-03-unlocked-activity');
});
