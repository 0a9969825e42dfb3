// Steps of the session scenarios and the terminal draw benchmark: from a
// fresh page to a session, and reading what the terminal widget drew.
import assert from 'node:assert/strict';

// Guards against a page that never gets there; not measurements.
const STEP_GUARD_MS = 30_000;
const POLL_MS = 50;

// The visible rows of the active terminal of the shown session, as text.
export async function terminalRows(page) {
  return page.evaluate(() => {
    const views = [...document.querySelectorAll('[data-testid=session-view]')].filter((v) => v.offsetParent !== null);
    for (const view of views) {
      for (const term of view.querySelectorAll('[data-terminal-id]')) {
        const box = term.getBoundingClientRect();
        if (box.width === 0 || getComputedStyle(term.parentElement).visibility === 'hidden') continue;
        const rows = term.querySelector('.xterm-rows');
        if (rows) return [...rows.children].map((r) => r.textContent.replace(/\u00a0/g, ' '));
      }
    }
    return [];
  });
}

// All rows of every terminal of the page, for counting output lines.
export async function allTerminalRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.xterm-rows')].flatMap((rows) =>
      [...rows.children].map((r) => r.textContent.replace(/\u00a0/g, ' ')),
    ),
  );
}

export async function waitForRow(page, match, guardMs = STEP_GUARD_MS) {
  const until = Date.now() + guardMs;
  let rows = [];
  while (Date.now() < until) {
    rows = await terminalRows(page);
    if (rows.some(match)) return rows;
    await page.waitForTimeout(POLL_MS);
  }
  assert.fail(`no terminal row matched; last rows:\n${rows.join('\n')}`);
}

// Keyboard input goes to the focused widget, as a user types it.
export async function typeInTerminal(page, text) {
  const views = page.locator('[data-testid=session-view]:visible [data-terminal-id]');
  const count = await views.count();
  for (let i = 0; i < count; i++) {
    const v = views.nth(i);
    if (await v.evaluate((el) => getComputedStyle(el.parentElement).visibility !== 'hidden')) {
      await v.click();
      break;
    }
  }
  for (const part of text.split(/(\n)/)) {
    if (part === '\n') await page.keyboard.press('Enter');
    else if (part) await page.keyboard.type(part);
  }
}

export async function acceptHostKey(page, button = 'Accept & save') {
  const card = page.getByTestId('host-key-card');
  await card.waitFor({ timeout: STEP_GUARD_MS });
  await card.getByRole('button', { name: button }).click();
  await card.waitFor({ state: 'detached', timeout: STEP_GUARD_MS });
}

// First run: the profile screen in create mode, then the shell.
export async function createProfile(page, name, password) {
  await page.getByLabel('Profile name').fill(name);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByLabel('Confirm password').fill(password);
  await page.getByRole('button', { name: 'Create profile' }).click();
  await page.getByRole('button', { name: 'Servers' }).first().waitFor({ timeout: STEP_GUARD_MS });
}

// The quick-connect form with a password login to the loopback sshd.
export async function openQuickConnect(page, sshd) {
  await page.getByRole('button', { name: 'Quick connect' }).click();
  const dialog = page.getByTestId('quick-connect-form');
  await dialog.waitFor({ timeout: STEP_GUARD_MS });
  await dialog.getByLabel('Host').fill(sshd.host);
  await dialog.getByLabel('Port').fill(String(sshd.port));
  await dialog.getByLabel('Username').fill(sshd.user);
  await dialog.getByLabel('Password').fill(sshd.password);
  await dialog.getByRole('button', { name: 'Connect' }).click();
  await dialog.waitFor({ state: 'detached', timeout: STEP_GUARD_MS });
}
