// The window-close guard: with no session tab the window closes at once;
// while a tab is open the user is asked first, and only "Close anyway"
// destroys the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, openApp, shotBothSizes, until } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { createProfileInPage, lockAndUnlock, serverArgs } from './support/profile_setup.mjs';

const destroys = async (bridge) => (await bridge.windowCalls()).filter((c) => c === 'destroy').length;

test('the window-close guard asks while a session tab is open', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openApp(t);
  const { page, bridge } = app;
  await createProfileInPage(page);

  // No tab: a close request closes.
  await bridge.emit('window-close-requested', {});
  await until(async () => (await destroys(bridge)) === 1, 'destroy without tabs');

  // An autostart server opens its tab when the profile is unlocked.
  await app.invoke('add_server', serverArgs({ name: 'loopback', port: sshd.port, username: sshd.user, password: sshd.password, autostart: true }));
  await lockAndUnlock(page);
  await page.getByTestId('tab-session-1').waitFor();

  await bridge.emit('window-close-requested', {});
  const dialog = page.getByTestId('confirm-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('heading').innerText(), 'Close Tessaline?');
  assert.equal(
    await dialog.locator('p').innerText(),
    '1 SSH session is still connected. Closing now disconnects it and aborts any in-flight transfers.',
  );
  await shotBothSizes(page, 'close-guard-01-asks');
  await dialog.getByRole('button', { name: 'Stay' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await destroys(bridge), 1, 'Stay keeps the window');

  await bridge.emit('window-close-requested', {});
  await dialog.getByRole('button', { name: 'Close anyway' }).click();
  await until(async () => (await destroys(bridge)) === 2, 'destroy after Close anyway');
});
