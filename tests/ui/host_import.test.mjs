// The host import dialog through the shipped page and the real back end:
// an OpenSSH client configuration under a temporary home folder of the
// bridge, and a pasted export; the chosen entries land in the server grid
// and a failing one (a host the save refuses, an insert that fails) is named
// in the summary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bridgeSkip, findOverflow, shotBothSizes, until } from './support/harness.mjs';
import { openFilledProfile } from './support/inventory_steps.mjs';

const CONFIG = `Host alpha
  HostName 127.0.0.1
  Port 2201
  User deploy

Host beta
  HostName bad!host

Host gamma
  User ops
  IdentityFile ~/.ssh/id_gamma
  ProxyJump alpha
`;

test('host import: ~/.ssh/config and a pasted export', { skip: bridgeSkip }, async (t) => {
  const home = mkdtempSync(path.join(tmpdir(), 'tessaline-home-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  mkdirSync(path.join(home, '.ssh'));
  writeFileSync(path.join(home, '.ssh', 'config'), CONFIG);
  const app = await openFilledProfile(t, 'imports', { env: { HOME: home } });
  const { page } = app;
  const names = async () => (await app.invoke('get_servers', {})).map((s) => s.name);

  await page.getByTestId('add-first-server').click();
  await page.getByTestId('server-form').getByRole('button', { name: 'Import from ~/.ssh/config' }).click();
  const dialog = page.getByTestId('host-import-dialog');

  await t.test('the configuration lists its hosts and imports the chosen ones', async () => {
    await dialog.getByText('alpha', { exact: true }).waitFor();
    await dialog.getByText('deploy@127.0.0.1:2201').waitFor();
    await dialog.getByText('key: ~/.ssh/id_gamma', { exact: false }).waitFor();
    // An entry whose address is not a host name is proposed as written; the
    // save refuses it and the summary names it.
    await dialog.getByText('beta', { exact: true }).waitFor();
    await dialog.getByText('0 selected', { exact: true }).waitFor();
    await dialog.getByLabel('Select all (3)').check();
    await dialog.getByText('3 selected', { exact: true }).waitFor();
    await shotBothSizes(page, 'host-import-01-config');
    await dialog.getByRole('button', { name: 'Import 3 selected' }).click();
    await dialog.getByRole('alert').filter({ hasText: '2 imported, 1 failed (beta): Invalid host name: "bad!host"' }).waitFor();
    await shotBothSizes(page, 'host-import-01b-refused');
    assert.deepEqual((await names()).sort(), ['alpha', 'gamma']);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    const gamma = (await app.invoke('get_servers', {})).find((s) => s.name === 'gamma');
    assert.deepEqual([gamma.host, gamma.port, gamma.username, gamma.auth_type], ['gamma', 22, 'ops', 'custom_pass']);
  });

  await t.test('a pasted export is parsed; a failing entry is named in the summary', async () => {
    await page.getByTestId('server-form').getByRole('button', { name: 'Import from ~/.ssh/config' }).click();
    await dialog.getByText('alpha', { exact: true }).waitFor();
    await dialog.getByRole('tab', { name: 'Paste PuTTY / MobaXterm / JSON' }).click();
    const parse = dialog.getByRole('button', { name: 'Parse pasted text' });
    await dialog.getByLabel('Pasted export').fill('   ');
    assert.equal(await parse.isDisabled(), true);
    await dialog
      .getByLabel('Pasted export')
      .fill('[{"name": "pasted-one", "host": "10.1.1.1", "port": 2022, "user": "x"}, {"name": "pasted-two", "host": "10.1.1.2"}]');
    await shotBothSizes(page, 'host-import-02-paste');
    await parse.click();
    await dialog.getByText('x@10.1.1.1:2022').waitFor();
    await dialog.getByLabel('Select all (2)').check();
    // Every entry the readers answer is one the back end stores, so the
    // failure of one insert is answered for it here.
    await page.route('**/__ipc', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== 'add_server' || body.args?.name !== 'pasted-two') return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: '[DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=database is locked' }) });
    });
    await dialog.getByRole('button', { name: 'Import 2 selected' }).click();
    const summary = dialog.getByRole('alert').filter({ hasText: '1 imported, 1 failed (pasted-two): [DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=database is locked' });
    await summary.waitFor();
    await page.unroute('**/__ipc');
    // Only the failed entry stays selected: a second import retries it and adds no copy.
    await dialog.getByRole('button', { name: 'Import 1 selected' }).waitFor();
    await shotBothSizes(page, 'host-import-03-summary');
    assert.deepEqual((await names()).sort(), ['alpha', 'gamma', 'pasted-one']);
    await dialog.getByRole('button', { name: 'Import 1 selected' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await names()).sort(), ['alpha', 'gamma', 'pasted-one', 'pasted-two']);
  });

  await t.test('the imported servers are in the grid', async () => {
    await page.keyboard.press('Escape');
    await page.getByTestId('server-form').waitFor({ state: 'hidden' }).catch(() => {});
    for (const name of ['alpha', 'gamma', 'pasted-one', 'pasted-two']) await page.getByTestId('server-card').filter({ hasText: name }).waitFor();
    assert.equal(await page.getByTestId('server-card').count(), 4);
    assert.deepEqual(await findOverflow(page), []);
  });
});
