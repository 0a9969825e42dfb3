// Sessions through the shipped page, the test bridge and the real back end
// against a loopback OpenSSH: the host-key question and its answers, a real
// terminal, keyboard-interactive login, quick connect and run-on-connect.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, openApp, shot, shotBothSizes, VIEWPORT_LARGE, VIEWPORT_MIN } from './support/harness.mjs';
import { startSshd, TEST_PASSWORD, TEST_USER } from './support/sshd.mjs';
import { serverArgs, unlockProfile } from './support/servers_fixture.mjs';
import {
  acceptHostKey,
  allTerminalRows,
  brightPixels,
  drawnTextBox,
  openQuickConnect,
  sessionOverflow,
  typeInTerminal,
  waitForRow,
} from './support/session_steps.mjs';

const PASSWORD = 'session-test-password';
const PROMPT = (row) => /\$\s*$/.test(row);
// Guards against a page that never gets there; not measurements.
const GUARD_MS = 30_000;

async function openProfile(t, name, { viewport = VIEWPORT_LARGE, servers = [], folders = [] } = {}) {
  const app = await openApp(t, { viewport });
  await app.invoke('create_profile', { name, password: PASSWORD });
  for (const f of folders) await app.invoke('add_folder', { name: f, parentId: null });
  for (const s of servers) {
    const { runOnConnect, ...args } = s;
    await app.invoke('add_server', args);
    if (runOnConnect) {
      const row = (await app.invoke('get_servers', {})).find((r) => r.name === args.name);
      await app.invoke('set_server_run_on_connect', { id: row.id, value: runOnConnect });
    }
  }
  await app.invoke('close_profile', {});
  await app.page.reload();
  await unlockProfile(app.page, name, PASSWORD);
  return app;
}

function sshdServer(name, sshd, extra = {}) {
  return { ...serverArgs(0, null), name, host: sshd.host, port: sshd.port, username: TEST_USER, password: TEST_PASSWORD, ...extra };
}

async function openServer(page, name) {
  await page.getByTestId('server-card').filter({ hasText: name }).click();
  await page.getByTestId('session-view').filter({ visible: true }).first().waitFor({ timeout: GUARD_MS });
}

const connectionState = (page) => page.getByTestId('connection-state');

test('open a server: host key, terminal, echo', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openProfile(t, 'open');
  const { page } = app;

  await t.test('the server is added in the form and opened from the grid', async () => {
    await page.getByTestId('add-first-server').click();
    const form = page.getByTestId('server-form');
    await form.getByLabel('Name', { exact: true }).fill('Loopback');
    await form.getByLabel('Host', { exact: true }).fill(sshd.host);
    await form.getByLabel('Port').first().fill(String(sshd.port));
    await form.getByLabel('Username', { exact: true }).fill(TEST_USER);
    await form.getByLabel('Password', { exact: true }).fill(TEST_PASSWORD);
    await form.getByRole('button', { name: 'Save server' }).click();
    await page.getByTestId('server-card').filter({ hasText: 'Loopback' }).waitFor();
    await page.getByTestId('server-form-layer').waitFor({ state: 'hidden' }).catch(() => {});
    await openServer(page, 'Loopback');
  });

  await t.test('the host-key question shows the offered key', async () => {
    const card = page.getByTestId('host-key-card');
    await card.waitFor({ timeout: GUARD_MS });
    await card.getByText('Unknown host fingerprint').waitFor();
    await card.getByText(`The authenticity of host '${sshd.host}' can't be established.`).waitFor();
    await page.getByTestId('connection-log').getByText('Host fingerprint is unknown. Waiting for user approval...').waitFor();
    assert.equal(await connectionState(page).textContent(), 'Establishing Connection...');
    await shotBothSizes(page, 'session-03-01-host-key');
  });

  await t.test('accepting shows the remote prompt in the terminal', async () => {
    await acceptHostKey(page);
    await waitForRow(page, PROMPT);
    await shotBothSizes(page, 'session-03-02-terminal');
  });

  await t.test('typed input reaches the shell and its output the buffer', async () => {
    await typeInTerminal(page, 'echo hello\n');
    await waitForRow(page, (row) => row.trim() === 'hello');
    await shot(page, 'session-03-03-echo');
  });

  await t.test('underscores are drawn at the default font size', async (st) => {
    const line = '_'.repeat(24);
    // The shell prints them by a count, so that the typed command holds none,
    // and further right than the next prompt and its cursor reach.
    await typeInTerminal(page, "printf '%12s' ''; printf '%.0s_' $(seq 24); echo\n");
    await waitForRow(page, (row) => row.trim() === line);
    const box = await drawnTextBox(page, line);
    if (!box) return st.skip('drawn by the GPU renderer');
    // The row and the top of the next one, where a low underscore reaches.
    // Lit: brighter than the dark terminal background.
    const [lit] = await brightPixels(page, [{ ...box, height: box.height + 2 }], { minSum: 240 });
    assert.ok(lit > 0, 'the underscores left no pixel lit');
    await shot(page, 'session-03-03b-underscores');
  });

  await t.test('the server information panel has its place beside the terminals', async () => {
    await page.getByRole('button', { name: 'Info — server overview' }).click();
    await page.getByTestId('tool-panel-info').getByRole('tab', { name: 'System', exact: true }).waitFor();
    await page.getByTestId('tool-panel-info').getByTestId('card-identity').waitFor();
    for (const size of [VIEWPORT_MIN, VIEWPORT_LARGE]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(300);
      assert.deepEqual(await sessionOverflow(page), [], `at ${size.width}x${size.height}`);
    }
    await shotBothSizes(page, 'session-03-04-panel');
    await page.getByRole('button', { name: 'Info — server overview' }).click();
  });

  assert.deepEqual(app.consoleErrors.filter((e) => !/window resize failed/.test(e)), []);
});

test('a changed host key asks again; rejecting ends the attempt', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openProfile(t, 'mismatch', { servers: [sshdServer('Rotating', sshd)] });
  const { page } = app;
  await openServer(page, 'Rotating');
  await acceptHostKey(page);
  await waitForRow(page, PROMPT);

  await t.test('after new host keys a reconnect shows the mismatch question', async () => {
    await sshd.swapHostKeys();
    const [row] = await app.invoke('get_servers', {});
    await app.invoke('disconnect_session', { sessionId: `session-${row.id}` });
    const banner = page.getByTestId('session-banner');
    await banner.getByText('Session disconnected — User disconnected').waitFor({ timeout: GUARD_MS });
    await banner.getByRole('button', { name: 'Reconnect' }).click();
    const card = page.getByTestId('host-key-card');
    await card.getByText('Host key has CHANGED').waitFor({ timeout: GUARD_MS });
    await card.getByText(/^Previously trusted: /).waitFor();
    await card.getByText(/^New ssh-ed25519 fingerprint: /).waitFor();
    await shotBothSizes(page, 'session-04-01-mismatch');
  });

  await t.test('rejecting fails the connection with its text', async () => {
    await page.getByTestId('host-key-card').getByRole('button', { name: 'Abort' }).click();
    await connectionState(page).getByText('Connection Failed').waitFor({ timeout: GUARD_MS });
    const reason = 'Host key was not approved. Reconnect to see the fingerprint prompt again.';
    await page.getByTestId('connection-log').getByText(`Connection failed: ${reason}`).waitFor();
    await page.getByRole('button', { name: 'Reconnect' }).waitFor();
    // Not an authentication failure: no password field.
    assert.equal(await page.getByPlaceholder('Password...').count(), 0);
    await shotBothSizes(page, 'session-04-02-rejected');
  });
});

test('keyboard-interactive login answers its prompt from the page', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t, { passwordAuth: false });
  const app = await openProfile(t, 'kbi', { servers: [sshdServer('Verify', sshd)] });
  const { page } = app;
  await openServer(page, 'Verify');
  await acceptHostKey(page);

  await t.test('the verification card shows the server prompt, masked', async () => {
    const card = page.getByTestId('kbi-card');
    await card.waitFor({ timeout: GUARD_MS });
    const field = card.locator('input').first();
    assert.equal(await field.getAttribute('type'), 'password');
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await shotBothSizes(page, 'session-05-01-kbi');
  });

  await t.test('the answer logs in', async () => {
    const card = page.getByTestId('kbi-card');
    await card.locator('input').first().fill(TEST_PASSWORD);
    await card.locator('input').first().press('Enter');
    await card.waitFor({ state: 'detached' });
    await waitForRow(page, PROMPT);
    await typeInTerminal(page, 'echo kbi-$((1+1))\n');
    await waitForRow(page, (row) => row.trim() === 'kbi-2');
    await shot(page, 'session-05-02-logged-in');
  });
});

test('quick connect reaches the same sshd', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openProfile(t, 'quickterm', { folders: ['Team'] });
  const { page } = app;
  await openQuickConnect(page, sshd);
  await acceptHostKey(page);
  await waitForRow(page, PROMPT);
  await typeInTerminal(page, 'echo quick-$((2+3))\n');
  await waitForRow(page, (row) => row.trim() === 'quick-5');
  await shotBothSizes(page, 'session-07-01-quick-terminal');
});

test('run-on-connect runs once, after the first terminal opened', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const app = await openProfile(t, 'roc', {
    servers: [sshdServer('Runner', sshd, { runOnConnect: '   \necho ROC-$((40+2))   \n\n' })],
  });
  const { page } = app;
  // The text is typed as soon as the shell is open, before its first prompt
  // is drawn, so the output may follow a "$ " on its row.
  const isOutput = (row) => /(^|\s)ROC-42$/.test(row.trim());
  const ran = async () => (await allTerminalRows(page)).filter(isOutput).length;
  await openServer(page, 'Runner');
  await acceptHostKey(page);

  await t.test('the commands run in the first terminal', async () => {
    await waitForRow(page, isOutput);
    await waitForRow(page, PROMPT);
    assert.equal(await ran(), 1);
    await shot(page, 'session-08-01-ran');
  });

  await t.test('a second terminal does not run them', async () => {
    await page.getByRole('button', { name: 'New terminal' }).click();
    await waitForRow(page, PROMPT);
    assert.equal(await ran(), 1);
  });

  await t.test('a reconnection does not run them again', async () => {
    const [row] = await app.invoke('get_servers', {});
    await app.invoke('disconnect_session', { sessionId: `session-${row.id}` });
    await page.getByTestId('session-banner').getByRole('button', { name: 'Reconnect' }).click();
    await page.getByRole('tab', { name: '1' }).click();
    await waitForRow(page, PROMPT);
    assert.equal(await ran(), 0);
    await shot(page, 'session-08-02-reconnected');
  });
});
