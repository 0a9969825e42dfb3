// The cloud account dialog and the About dialog's update check through the
// shipped page, the test bridge and the stand-in cloud service over HTTPS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_VERSION, bridgeSkip, findOverflow, openApp, shot, shotBothSizes, VIEWPORT_MIN } from './support/harness.mjs';
import { startFakeCloud } from './support/fake_cloud.mjs';
import { createProfileInPage } from './support/profile_setup.mjs';

const dialog = (page) => page.getByTestId('cloud-dialog');

async function openCloudDialog(page) {
  await page.getByTestId('cloud-line').getByRole('button').click();
  await dialog(page).waitFor();
}

async function dialogError(page) {
  const box = dialog(page).getByTestId('cloud-error');
  await box.waitFor();
  return (await box.innerText()).trim();
}

async function closeDialog(page) {
  await page.keyboard.press('Escape');
  await dialog(page).waitFor({ state: 'detached' });
}

async function toProfileScreen(page) {
  await createProfileInPage(page, 'work');
  await page.getByTestId('rail-lock').click();
  await page.getByTestId('profile-screen').waitFor();
}

test('sign up, verify, set a password, sign out, sign in and reset, each error where it belongs', { skip: bridgeSkip }, async (t) => {
  const cloud = await startFakeCloud(t);
  const app = await openApp(t, { bridgeArgs: cloud.bridgeArgs });
  const { page } = app;
  await toProfileScreen(page);
  const d = dialog(page);
  const email = 'new.user@x.test';
  const password = ' pass with blanks ';

  await openCloudDialog(page);
  await d.getByText('Sync encrypted profiles across devices.').waitFor();
  await shotBothSizes(page, 'cloud-01-chooser');

  // Create account: an empty address is refused before any call.
  await d.getByRole('button', { name: 'Create account' }).click();
  // The first field of each screen takes the focus.
  await page.waitForFunction(() => document.activeElement?.type === 'email');
  await d.getByRole('button', { name: 'Send verification email' }).click();
  assert.equal(await dialogError(page), 'Enter your email');
  await d.getByLabel('Email').fill(email);
  await d.getByLabel('Email').press('Enter');
  await d.getByText('Check your inbox for the verification link. Paste the token below.').waitFor();
  await d.getByText(`sent to ${email}`, { exact: false }).waitFor();
  await shot(page, 'cloud-02-verify');

  // Reopening during sign-up keeps the step.
  await closeDialog(page);
  await openCloudDialog(page);
  await d.getByPlaceholder('verify token').waitFor();
  const verifyToken = await cloud.mailToken(email, 'verify');
  assert.ok(verifyToken, 'the service mailed a verify token');
  await d.getByPlaceholder('verify token').fill(` ${verifyToken} `);
  await d.getByRole('button', { name: 'Verify' }).click();
  await d.getByText('Email verified. Now set a password for your account.').waitFor();
  assert.equal(await d.getByRole('button', { name: 'Back' }).count(), 0);

  // A 7-character password is refused before any call; a mismatch too.
  await d.getByPlaceholder('Password (min 8 chars)').fill('7 chars');
  await d.getByPlaceholder('Confirm password').fill('7 chars');
  await d.getByRole('button', { name: 'Set password & sign in' }).click();
  assert.equal(await dialogError(page), 'Password must be at least 8 characters');
  await d.getByPlaceholder('Password (min 8 chars)').fill(password);
  await d.getByPlaceholder('Confirm password').fill(`${password}x`);
  await d.getByRole('button', { name: 'Set password & sign in' }).click();
  assert.equal(await dialogError(page), "Passwords don't match");
  await d.getByPlaceholder('Confirm password').fill(password);
  await d.getByPlaceholder('Confirm password').press('Enter');
  await d.getByText('Account created and signed in.').waitFor();
  await d.getByText(email).first().waitFor();
  await shotBothSizes(page, 'cloud-03-signed-in');

  // Sign out, then sign in with the password exactly as typed (blanks kept).
  await d.getByRole('button', { name: 'Sign out' }).click();
  await d.getByText('Sync encrypted profiles across devices.').waitFor();
  await d.getByRole('button', { name: 'Sign in' }).click();
  await d.getByRole('button', { name: /^Sign in/ }).last().click();
  assert.equal(await dialogError(page), 'Email and password required');
  await d.getByLabel('Email').fill(` ${email} `);
  await d.getByPlaceholder('Password').fill(password.trim());
  await d.getByPlaceholder('Password').press('Enter');
  const wrong = await dialogError(page);
  assert.match(wrong, /^\[CLOUD\] /, 'the service refused the trimmed password');
  await shot(page, 'cloud-04-sign-in-error');
  await d.getByPlaceholder('Password').fill(password);
  await d.getByPlaceholder('Password').press('Enter');
  await d.getByRole('button', { name: 'Sign out' }).waitFor();
  const logins = (await cloud.control('GET', '/requests')).filter((r) => r.path === '/auth/login');
  assert.equal(JSON.parse(logins.at(-1).body).email, email, 'the e-mail went trimmed');
  assert.equal(JSON.parse(logins.at(-1).body).password, password, 'the password went as typed');

  // The screen shows the account once the dialog closes.
  await closeDialog(page);
  await page.getByTestId('cloud-line').getByText(email).waitFor();
  await page.getByTestId('cloud-line').getByText('Connected').waitFor();

  // Reset: forgot → send → token and a new password.
  await openCloudDialog(page);
  await d.getByRole('button', { name: 'Sign out' }).click();
  await d.getByRole('button', { name: 'Sign in' }).click();
  await d.getByLabel('Email').fill(email);
  await d.getByRole('button', { name: 'Forgot password?' }).click();
  await d.getByRole('button', { name: 'Send reset email' }).click();
  await d.getByText('If that email is registered, a reset link is on its way. Paste the token below.').waitFor();
  await d.getByPlaceholder('reset token').fill(await cloud.mailToken(email, 'reset'));
  await d.getByPlaceholder('New password (min 8 chars)').fill('brand new password');
  await d.getByPlaceholder('Confirm new password').fill('brand new password');
  await d.getByRole('button', { name: 'Set new password & sign in' }).click();
  await d.getByText('Password updated and signed in. Other devices have been signed out.').waitFor();
  await shot(page, 'cloud-05-reset');

  // A bad sign-in token shows the service's text unchanged.
  await d.getByRole('button', { name: 'Sign out' }).click();
  await d.getByRole('button', { name: 'Sign in' }).click();
  await d.getByRole('button', { name: 'Email me a sign-in link' }).click();
  await d.getByRole('button', { name: 'Already have a sign-in token? Continue →' }).click();
  await d.getByPlaceholder('sign-in token').fill('not-a-token');
  await d.getByPlaceholder('sign-in token').press('Enter');
  assert.match(await dialogError(page), /^\[CLOUD\] /);
  await page.setViewportSize(VIEWPORT_MIN);
  assert.deepEqual(await findOverflow(page), []);
  await shot(page, 'cloud-06-token-error-820x600');
  const texts = app.consoleErrors.join('\n');
  assert.ok(!texts.includes(password) && !texts.includes('brand new password'), 'no password reaches the console');
});

test('About: each outcome of the update check against the release feed', { skip: bridgeSkip }, async (t) => {
  const cloud = await startFakeCloud(t);
  const app = await openApp(t, { bridgeArgs: cloud.bridgeArgs });
  const { page } = app;
  await toProfileScreen(page);
  const about = page.getByTestId('about-dialog');
  const box = about.getByTestId('update-box');
  const check = async () => {
    await about.getByRole('button', { name: 'Check for updates' }).click();
  };
  const openAbout = async () => {
    await page.getByRole('button', { name: 'About' }).click();
    await about.getByText(`v${APP_VERSION}`).waitFor();
  };

  await openAbout();
  await cloud.setReleases([]);
  await check();
  await box.getByText('No releases published yet.').waitFor();
  await shot(page, 'about-01-no-releases');

  // Closing and reopening keeps the answer; "Later" is only for an update.
  await page.keyboard.press('Escape');
  await openAbout();
  await box.getByText('No releases published yet.').waitFor();

  // Reopened: the screen is left and entered again to forget the answer.
  await cloud.setReleases([{ tag_name: `v${APP_VERSION}`, html_url: `https://example.org/r/${APP_VERSION}`, draft: false, prerelease: false }]);
  await page.reload();
  await page.getByTestId('profile-screen').waitFor();
  await openAbout();
  await check();
  await box.getByText("You're on the latest version.").waitFor();
  await shot(page, 'about-02-latest');

  await cloud.setReleases([{ tag_name: 'v9.1.0', html_url: 'https://example.org/r/9.1.0', draft: false, prerelease: false }]);
  await page.reload();
  await page.getByTestId('profile-screen').waitFor();
  // The screen's own check tells of the new release too.
  await page.getByTestId('update-line').getByText('New version v9.1.0 available →').waitFor();
  await openAbout();
  await check();
  await box.getByText('Update available:').waitFor();
  await box.getByText('v9.1.0').waitFor();
  await shot(page, 'about-03-available');
  await box.getByRole('button', { name: 'Later' }).click();
  await about.getByRole('button', { name: 'Check for updates' }).waitFor();

  await cloud.setReleases('{"not": "a list"', 200);
  await check();
  const error = about.getByRole('alert');
  await error.waitFor();
  assert.match(await error.innerText(), /^\[UPDATE\] /);
  await about.getByRole('button', { name: 'Check for updates' }).waitFor();
  await shot(page, 'about-04-error');
});
