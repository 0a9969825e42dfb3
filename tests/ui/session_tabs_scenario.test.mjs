// Session tabs in the title bar: autostart opens one tab per flagged server,
// Ctrl-click pairs two tabs side by side, the tab menu offers the split and
// closes a tab, and locking asks about the open sessions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, findOverflow, openApp, shot, shotBothSizes } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { createProfileInPage, lockAndUnlock, serverArgs } from './support/profile_setup.mjs';

test('tabs, split view, tab menu and the lock question', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openApp(t);
  const { page } = app;
  await createProfileInPage(page);
  for (const name of ['alpha', 'beta']) {
    await app.invoke('add_server', serverArgs({ name, port: sshd.port, username: sshd.user, password: sshd.password, autostart: true }));
  }
  await lockAndUnlock(page);
  const tabA = page.getByTestId('tab-session-1');
  const tabB = page.getByTestId('tab-session-2');
  await tabB.waitFor();
  // The first autostarted server is the active view.
  assert.equal(await tabA.getAttribute('aria-selected'), 'true');

  await t.test('Ctrl-click pairs the tabs; the other pane is chromeless with its own header', async () => {
    await tabB.locator('button').first().click({ modifiers: ['Control'] });
    const paneB = page.getByTestId('session-pane-session-2');
    await paneB.getByRole('button', { name: 'Remove this pane from the split view' }).waitFor();
    assert.equal(await tabA.getAttribute('aria-selected'), 'true');
    await shotBothSizes(page, 'tabs-01-split');
    assert.deepEqual(await findOverflow(page), []);
    await paneB.getByRole('button', { name: 'Remove this pane from the split view' }).click();
    await paneB.waitFor({ state: 'hidden' });
    assert.equal(await tabA.getAttribute('aria-selected'), 'true', 'the remaining tab stays active alone');
  });

  await t.test('the tab menu offers the split and closes a tab', async () => {
    await tabB.click({ button: 'right' });
    const menu = page.getByTestId('tab-menu');
    await menu.waitFor();
    for (const item of ['Reconnect', 'Disconnect', 'Close tab']) await menu.getByRole('menuitem', { name: item }).waitFor();
    await menu.getByText('Split view with').waitFor();
    await shot(page, 'tabs-02-menu');
    await menu.getByRole('menuitem', { name: 'Close tab' }).click();
    await tabB.waitFor({ state: 'detached' });
  });

  await t.test('locking with one tab open asks about 1 open SSH session', async () => {
    await page.getByTestId('rail-lock').click();
    const dialog = page.getByTestId('confirm-dialog');
    await dialog.waitFor();
    assert.equal(
      await dialog.locator('p').innerText(),
      'You have 1 open SSH session. Switching will disconnect it and take you back to the profile picker.',
    );
    await shot(page, 'tabs-03-lock-question');
    await dialog.getByRole('button', { name: 'Switch' }).click();
    await page.getByTestId('profile-screen').waitFor();
    assert.equal(await page.locator('[role=tab]').count(), 0);
  });
});
