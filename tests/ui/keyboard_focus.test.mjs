// Where the keyboard is after the actions whose control goes away, through
// the shipped page, the test bridge and a loopback OpenSSH: it goes to the
// active terminal of the session on screen, else back to what had it before,
// never to the page body; and the server form starts in its first field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, shot } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { typeKeys, waitForRow } from './support/session_steps.mjs';
import { openFilledProfile, openSession, serverId, sshdServer } from './support/inventory_steps.mjs';

// What has the keyboard: the terminal it lies in, else a short description.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const term = el.closest('[data-terminal-id]');
    if (term && el.classList.contains('xterm-helper-textarea')) return `terminal ${term.getAttribute('data-terminal-id')}`;
    return `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 40)}`;
  });
}

// The terminal that the shown session marks active.
function activeTerminal(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('[data-testid=session-view]')].find((v) => !v.closest('[inert]'));
    const visible = [...(shown?.querySelectorAll('[data-terminal-id]') ?? [])].filter((t) => getComputedStyle(t).visibility !== 'hidden' && t.getBoundingClientRect().width > 0);
    return visible.length === 1 ? visible[0].getAttribute('data-terminal-id') : `${visible.length} visible terminals`;
  });
}

// Typing without a click reaches the shell of the active terminal.
async function typedLands(page, word) {
  await typeKeys(page, `echo ${word}-$((40+2))\n`);
  await waitForRow(page, (r) => r.trim() === `${word}-42`);
}

test('the keyboard goes to the active terminal, or back where it was', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openFilledProfile(t, 'focus', {
    fill: async (invoke) => {
      for (const name of ['Alpha', 'Bravo']) await invoke('add_server', sshdServer(name, sshd));
      await invoke('add_command', { title: 'Greeting', content: 'echo from-library' });
    },
  });
  const { page } = app;
  await openSession(page, 'Alpha');
  const alpha = `session-${await serverId(app.invoke, 'Alpha')}`;

  await t.test('after "Exit split (keep terminals)"', async () => {
    const plus = page.getByRole('button', { name: 'New terminal' });
    await plus.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Split with new pane' }).click();
    await waitForRow(page, (r) => /\$\s*$/.test(r));
    await plus.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Exit split (keep terminals)' }).click();
    await page.getByRole('menuitem').first().waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
    assert.equal(await focused(page), `terminal ${await activeTerminal(page)}`);
    await typedLands(page, 'after-split');
    await shot(page, 'focus-01-exit-split');
  });

  await t.test('after closing the broadcast panel with Escape', async () => {
    await openSession(page, 'Bravo', { hostKey: false });
    await page.getByTestId('broadcast-button').click();
    const panel = page.getByTestId('broadcast-panel');
    await panel.getByLabel('Broadcast input').check();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
    assert.equal(await focused(page), `terminal ${await activeTerminal(page)}`);
    await page.getByTestId('broadcast-button').click();
    await panel.getByLabel('Broadcast input').uncheck();
    await panel.getByRole('button', { name: 'Close' }).click();
    await panel.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
    await typedLands(page, 'after-broadcast');
    await shot(page, 'focus-02-broadcast-closed');
  });

  await t.test('after "Run" in the session library panel', async () => {
    await page.getByTestId(`tab-${alpha}`).locator('button').first().click();
    await page.getByRole('button', { name: 'Library — commands & notes' }).click();
    const card = page.locator('li, div').filter({ hasText: 'Greeting' }).getByRole('button', { name: 'Run', exact: true }).first();
    await card.click();
    await waitForRow(page, (r) => r.trim() === 'from-library');
    assert.equal(await focused(page), `terminal ${await activeTerminal(page)}`);
    await typedLands(page, 'after-run');
    await shot(page, 'focus-03-library-run');
    await page.getByRole('button', { name: 'Library — commands & notes' }).click();
  });

  await t.test('after closing a Logins or Library drawer with Escape', async () => {
    for (const [view, add, title] of [
      ['vault', 'Add Password', 'New login'],
      ['library', 'Add Command', 'New command'],
    ]) {
      await page.getByTestId(`rail-${view}`).click();
      await page.getByRole('button', { name: add }).click();
      const drawer = page.getByRole('dialog', { name: title });
      await drawer.waitFor();
      await page.keyboard.press('Escape');
      await drawer.waitFor({ state: 'detached' });
      assert.equal(await focused(page), `button ${add}`);
      await shot(page, `focus-04-${view}-drawer-closed`);
    }
  });

  await t.test('the server form opens with the keyboard in its first field', async () => {
    await page.getByTestId('rail-nodes').click();
    await page.getByRole('button', { name: 'Add server' }).click();
    const form = page.getByTestId('server-form');
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid=server-form]'));
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('[data-testid=server-form] input')), true, await focused(page));
    await page.keyboard.type('Typed first');
    assert.equal(await form.getByLabel('Name', { exact: true }).inputValue(), 'Typed first');
    await shot(page, 'focus-05-server-form');
  });
  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed|Content Security Policy/.test(e)), []);
});
