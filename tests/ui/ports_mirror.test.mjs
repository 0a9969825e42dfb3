// The Ports tool panel and the file browser's Mirror tab through the shipped
// page, the bridge and the real back end against a loopback OpenSSH with
// forwarding allowed: dynamic, local and remote forwards carrying real HTTP,
// the saved tunnel list, and a mirror from its preview to live watching.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bridgeSkip, shot, shotBothSizes, until } from './support/harness.mjs';
import { freePort, startSshd, TEST_USER } from './support/sshd.mjs';
import { HTTP_BODY, curl, openSavedSession, parsedList, savedServer, startHttp } from './support/tool_panel_steps.mjs';

const panel = (page) => page.getByTestId('tunnel-panel');
const cards = (page) => panel(page).getByTestId('tunnel-card');

async function startForward(page, type, local, target) {
  await panel(page).getByRole('button', { name: 'Add', exact: true }).click();
  const form = panel(page).getByTestId('tunnel-form');
  await form.getByRole('radio', { name: type }).click();
  await form.getByLabel('Listen address').fill(local);
  if (target !== undefined) await form.getByLabel('Target').fill(target);
  await form.getByRole('button', { name: 'Start' }).click();
}

const cardFor = (page, listen) => cards(page).filter({ hasText: listen });

test('the Ports panel forwards real connections', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const http = await startHttp(t);
  const { app, serverId } = await openSavedSession(t, sshd);
  const { page } = app;
  await page.getByRole('button', { name: 'Ports — port forwarding' }).click();
  await panel(page).waitFor();
  await panel(page).getByText('No active tunnels.').waitFor();
  await shotBothSizes(page, 'ports-01-empty');

  await t.test('a bad port is refused in the form with its exact text', async () => {
    await startForward(page, 'Local', '70000', 'intranet:80');
    await panel(page).getByTestId('tunnel-error').getByText('Listen port must be between 1 and 65535 (got "70000")', { exact: true }).waitFor();
    await panel(page).getByLabel('Listen address').fill('8080');
    await panel(page).getByLabel('Target').fill(':80');
    await panel(page).getByRole('button', { name: 'Start' }).click();
    await panel(page).getByText('Target must be host:port with a valid port (got ":80")', { exact: true }).waitFor();
    assert.equal(await cards(page).count(), 0);
  });

  await t.test('a non-loopback bind shows the warning line while it is typed', async () => {
    const form = panel(page).getByTestId('tunnel-form');
    await form.getByRole('radio', { name: 'Dynamic' }).click();
    await form.getByLabel('Listen address').fill('0.0.0.0:1080');
    await form.getByTestId('tunnel-exposed-warning').waitFor();
    await shot(page, 'ports-02-form-warning');
    await form.getByLabel('Listen address').fill('127.0.0.1:1080');
    await form.getByTestId('tunnel-exposed-warning').waitFor({ state: 'detached' });
    await panel(page).getByRole('button', { name: 'Cancel' }).click();
  });

  const socksPort = await freePort();
  await t.test('a dynamic tunnel carries curl through SOCKS and counts the connection', async () => {
    await startForward(page, 'Dynamic', String(socksPort));
    const card = cardFor(page, `127.0.0.1:${socksPort}`);
    await card.getByText('listening').waitFor();
    const body = await curl(`http://127.0.0.1:${http.port}/`, ['--socks5-hostname', `127.0.0.1:${socksPort}`]);
    assert.equal(body, HTTP_BODY);
    await card.getByText('1 total').waitFor();
    await panel(page).getByTestId('tunnel-log').getByText('connect', { exact: true }).first().waitFor();
  });

  await t.test('after a start the server keeps the saved spec', async () => {
    await until(async () => parsedList((await savedServer(app.invoke, serverId)).tunnels).some((s) => s.type === 'D' && s.local === String(socksPort)), 'saved dynamic tunnel');
  });

  const localPort = await freePort();
  await t.test('a local forward reaches the HTTP server', async () => {
    await startForward(page, 'Local', String(localPort), `127.0.0.1:${http.port}`);
    await cardFor(page, `127.0.0.1:${localPort}`).getByText('listening').waitFor();
    assert.equal(await curl(`http://127.0.0.1:${localPort}/`), HTTP_BODY);
  });

  const remotePort = await freePort();
  await t.test('a remote forward with a bare port reaches it from the server side', async () => {
    await startForward(page, 'Remote', String(remotePort), `127.0.0.1:${http.port}`);
    await cardFor(page, String(remotePort)).getByText('listening').waitFor();
    // sshd without GatewayPorts listens on its loopback: the server side is this machine.
    assert.equal(await curl(`http://127.0.0.1:${remotePort}/`), HTTP_BODY);
    await shotBothSizes(page, 'ports-03-three-tunnels');
  });

  await t.test('the log filters to one tunnel', async () => {
    const card = cardFor(page, `127.0.0.1:${socksPort}`);
    await card.getByRole('button', { name: 'Filter log to this tunnel' }).click();
    await panel(page).getByText('filtered', { exact: true }).waitFor();
    await shot(page, 'ports-04-log-filtered');
    await panel(page).getByRole('button', { name: 'Clear filter' }).click();
  });

  await t.test('Stop removes the card once the tunnel is closed', async () => {
    await cardFor(page, `127.0.0.1:${localPort}`).getByRole('button', { name: 'Stop' }).click();
    await cardFor(page, `127.0.0.1:${localPort}`).waitFor({ state: 'detached' });
    assert.equal(await cards(page).count(), 2);
    await panel(page).getByTestId('tunnel-count').getByText('2 tunnels').waitFor();
    await until(async () => !parsedList((await savedServer(app.invoke, serverId)).tunnels).some((s) => s.local === String(localPort)), 'stopped tunnel unsaved');
  });
  assert.deepEqual(app.consoleErrors, []);
});

function userIds(name) {
  const uid = Number(execFileSync('/usr/bin/id', ['-u', name]).toString().trim());
  const gid = Number(execFileSync('/usr/bin/id', ['-g', name]).toString().trim());
  return { uid, gid };
}

function mirrorFolders(t) {
  const root = mkdtempSync(path.join(tmpdir(), 'tessaline-mirror-'));
  chmodSync(root, 0o755);
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const local = path.join(root, 'local');
  const remote = path.join(root, 'remote');
  mkdirSync(local);
  mkdirSync(remote);
  writeFileSync(path.join(local, 'only-local.txt'), 'from here\n');
  writeFileSync(path.join(remote, 'only-remote.txt'), 'from there\n');
  writeFileSync(path.join(local, 'both.txt'), 'local side, longer\n');
  writeFileSync(path.join(remote, 'both.txt'), 'remote side\n');
  const { uid, gid } = userIds(TEST_USER);
  for (const name of ['', 'only-remote.txt', 'both.txt']) chownSync(path.join(remote, name), uid, gid);
  return { local, remote };
}

const mirror = (page) => page.getByTestId('mirror-panel');

test('the Mirror tab previews, starts and watches a folder pair', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const dirs = mirrorFolders(t);
  const { app, serverId } = await openSavedSession(t, sshd, { profile: 'mirrors' });
  const { page } = app;
  await page.getByRole('button', { name: 'SFTP — file browser' }).click();
  await page.getByRole('tab', { name: 'Mirror' }).click();
  await mirror(page).getByText('No mirrors yet.').waitFor();
  await shotBothSizes(page, 'mirror-01-empty');

  await t.test('blank paths are refused before anything is sent', async () => {
    await mirror(page).getByRole('button', { name: 'New mirror' }).click();
    await mirror(page).getByLabel('Local folder').fill(dirs.local);
    await mirror(page).getByLabel('Remote folder').fill('   ');
    await mirror(page).getByRole('button', { name: 'Continue' }).click();
    await mirror(page).getByText('Local and remote paths are required.', { exact: true }).waitFor();
  });

  await t.test('the dry run shows one action per differing file', async () => {
    await mirror(page).getByLabel('Remote folder').fill(dirs.remote);
    await mirror(page).getByLabel('Excludes').fill('  *.tmp  \n\n');
    await shot(page, 'mirror-02-form');
    await mirror(page).getByRole('button', { name: 'Continue' }).click();
    const plan = mirror(page).getByTestId('mirror-plan');
    await plan.waitFor();
    const rows = await plan.locator('li[data-action]').evaluateAll((els) => els.map((e) => [e.textContent.includes('only-local') ? 'only-local' : e.textContent.includes('only-remote') ? 'only-remote' : 'both', e.dataset.action]).sort());
    assert.deepEqual(rows, [
      ['both', 'upload-modified'],
      ['only-local', 'upload-new'],
      ['only-remote', 'download-new'],
    ]);
    await mirror(page).getByText('3 files ·', { exact: false }).waitFor();
    await shotBothSizes(page, 'mirror-03-preview');
  });

  await t.test('Start mirror reaches "watching" and saves the pair on the server', async () => {
    await mirror(page).getByRole('button', { name: 'Start mirror' }).click();
    await mirror(page).getByTestId('mirror-saved').getByTestId('mirror-status').and(page.locator('[data-state="watching"]')).waitFor({ timeout: 30_000 });
    assert.ok(existsSync(path.join(dirs.local, 'only-remote.txt')));
    const saved = parsedList((await savedServer(app.invoke, serverId)).mirrors);
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0].excludes, ['*.tmp']);
    await mirror(page).getByTestId('mirror-counts').getByText('1 running · 1 saved').waitFor();
  });

  await t.test('a new local file appears on the server; deleting it moves the copy to the trash', async () => {
    writeFileSync(path.join(dirs.local, 'fresh.txt'), 'new while watching\n');
    await until(() => existsSync(path.join(dirs.remote, 'fresh.txt')), 'fresh.txt on the server');
    await mirror(page).getByTestId('mirror-log').getByText('fresh.txt', { exact: false }).first().waitFor();
    unlinkSync(path.join(dirs.local, 'fresh.txt'));
    const trash = path.join(dirs.remote, '.tessaline-trash');
    await until(() => !existsSync(path.join(dirs.remote, 'fresh.txt')) && existsSync(trash) && readdirSync(trash).some((d) => existsSync(path.join(trash, d, 'fresh.txt'))), 'fresh.txt in the trash');
    // A remote or local name that looks like markup is drawn as its text.
    const marked = '<i>marked<i>.txt';
    writeFileSync(path.join(dirs.local, marked), 'markup in the name\n');
    await mirror(page).getByTestId('mirror-log').getByText(marked, { exact: false }).first().waitFor();
    assert.equal(await mirror(page).getByTestId('mirror-log').locator('i').count(), 0);
    await shotBothSizes(page, 'mirror-04-watching');
  });

  await t.test('starting the same saved mirror again adds no duplicate', async () => {
    await mirror(page).getByRole('button', { name: 'Stop mirror' }).click();
    await mirror(page).getByRole('button', { name: 'Start mirror' }).waitFor();
    await mirror(page).getByTestId('mirror-counts').getByText('0 running · 1 saved').waitFor();
    await mirror(page).getByRole('button', { name: 'Start mirror' }).click();
    await mirror(page).getByTestId('mirror-preview').getByRole('button', { name: 'Start mirror' }).click();
    await mirror(page).getByTestId('mirror-status').and(page.locator('[data-state="watching"]')).waitFor({ timeout: 30_000 });
    const saved = parsedList((await savedServer(app.invoke, serverId)).mirrors);
    assert.equal(saved.length, 1);
    assert.equal(await mirror(page).getByTestId('mirror-saved').count(), 1);
    assert.equal(await mirror(page).getByTestId('mirror-adhoc').count(), 0);
  });
  assert.deepEqual(app.consoleErrors, []);
});

// The body fetched from `url`, or null when nothing answered within a second.
async function fetchOnce(url) {
  try {
    const r = await fetch(url, { signal: AbortSignal.timeout(1000) });
    return await r.text();
  } catch {
    return null;
  }
}

test('a saved forward comes back on the session when its dedicated connection is switched off', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const http = await startHttp(t);
  const localPort = await freePort();
  const { app } = await openSavedSession(t, sshd, {
    profile: 'dedicated',
    extra: { tunnels: [{ type: 'L', local: String(localPort), remote: `127.0.0.1:${http.port}` }] },
    storage: { 'tessaline-separate-fwd': 'true' },
  });
  const { page } = app;
  const url = `http://127.0.0.1:${localPort}/`;
  await page.getByRole('button', { name: 'Ports — port forwarding' }).click();
  await page.getByLabel('Dedicated session ready').waitFor();
  await cardFor(page, `127.0.0.1:${localPort}`).getByText('listening').waitFor();
  assert.equal(await curl(url), HTTP_BODY);
  await shot(page, 'ports-dedicated-01-on');

  await page.getByTestId('session-view').filter({ visible: true }).getByLabel('Dedicated session', { exact: true }).uncheck();
  const switchedOff = Date.now();
  // The session's periodic retry of its saved forwards would bring it back
  // too, but only after up to a minute.
  let body = null;
  while (body !== HTTP_BODY && Date.now() - switchedOff < 5000) {
    body = await fetchOnce(url);
    if (body !== HTTP_BODY) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(body, HTTP_BODY, 'the saved forward answers again within 5 s of the switch-off');
  await cardFor(page, `127.0.0.1:${localPort}`).getByText('listening').waitFor();
  await shot(page, 'ports-dedicated-02-off');
  assert.deepEqual(app.consoleErrors, []);
});
