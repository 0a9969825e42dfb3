// The monitor view through the shipped page, the bridge and the real monitor
// against a loopback OpenSSH: settings that clamp and save, a node added and
// resumed at one sample a second, custom commands, an outage of the server
// and its recovery noticed while the view is hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, shot, shotBothSizes, until } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { openSavedSession } from './support/tool_panel_steps.mjs';

const card = (page) => page.getByTestId('monitor-card').first();
const metric = (page, key) => card(page).locator(`[data-metric="${key}"]`);

async function settingsValue(page, label) {
  return page.getByTestId('monitor-settings').getByLabel(label, { exact: true }).inputValue();
}

test('the monitor view against a loopback server', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  // A session first: the monitor accepts only host keys the profile knows.
  const { app } = await openSavedSession(t, sshd, { profile: 'monitor' });
  const { page } = app;
  // The monitor keeps its own connection; the session's tab is closed.
  await page.getByRole('button', { name: 'Close session' }).click();
  await page.getByTestId('confirm-dialog').getByText('Close', { exact: true }).click();
  await page.getByRole('tab').first().waitFor({ state: 'detached' });
  await page.getByTestId('rail-monitor').click();
  const view = page.getByTestId('monitor-view');
  await view.getByText('No monitored nodes yet.').waitFor();
  assert.equal(await view.getByRole('button', { name: 'Start All' }).isDisabled(), true);
  await shotBothSizes(page, 'monitor-01-empty');

  await t.test('the settings dialog clamps what is typed and saves it', async () => {
    await view.getByRole('button', { name: 'Monitor settings' }).click();
    const dialog = page.getByTestId('monitor-settings');
    await dialog.getByLabel('Poll Interval', { exact: true }).waitFor();
    await dialog.getByLabel('Poll Interval', { exact: true }).fill('0');
    assert.equal(await settingsValue(page, 'Poll Interval'), '1');
    await dialog.getByLabel('Connect Timeout', { exact: true }).fill('1');
    assert.equal(await settingsValue(page, 'Connect Timeout'), '2');
    await dialog.getByLabel('Poll Timeout', { exact: true }).fill('3.9');
    assert.equal(await settingsValue(page, 'Poll Timeout'), '3');
    await dialog.getByLabel('Outage Threshold', { exact: true }).fill('700');
    assert.equal(await settingsValue(page, 'Outage Threshold'), '100');
    await dialog.getByLabel('Outage Threshold', { exact: true }).fill('2');
    await dialog.getByLabel('Beep Cooldown', { exact: true }).fill('-5');
    assert.equal(await settingsValue(page, 'Beep Cooldown'), '0');
    const toast = dialog.getByLabel('Toast on Outage');
    if (!(await toast.isChecked())) await toast.check();
    const beep = dialog.getByLabel('Beep on Outage');
    const beepBefore = await beep.isChecked();
    await dialog.getByRole('button', { name: 'Test' }).click();
    assert.equal(await beep.isChecked(), beepBefore);
    await shotBothSizes(page, 'monitor-02-settings');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    const stored = await app.invoke('monitor_get_settings', {});
    assert.equal(stored.interval_secs, 1);
    assert.equal(stored.connect_timeout_secs, 2);
    assert.equal(stored.poll_timeout_secs, 3);
    assert.equal(stored.outage_threshold, 2);
    assert.equal(stored.beep_cooldown_secs, 0);
    assert.equal(stored.notify_on_outage, true);
  });

  await t.test('an added node starts paused; resumed it samples with figures and charts', async () => {
    await view.getByRole('button', { name: 'Add Node' }).click();
    const picker = page.getByTestId('monitor-picker');
    await picker.getByRole('button', { name: /Loopback/ }).click();
    await picker.waitFor({ state: 'detached' });
    await card(page).getByTestId('monitor-chip').getByText('paused').waitFor();
    await view.getByRole('button', { name: 'Resume All' }).waitFor();
    await view.getByRole('button', { name: 'Add Node' }).click();
    await page.getByTestId('monitor-picker').getByText('All saved nodes are already being monitored.').waitFor();
    await page.getByTestId('monitor-picker').getByRole('button', { name: 'Close' }).click();
    await card(page).getByRole('button', { name: 'Resume' }).click();
    await card(page).getByTestId('monitor-chip').getByText('live').waitFor();
    await until(async () => /^\d+\.\d%$/.test(await metric(page, 'mem').getByTestId('metric-value').textContent()), 'a memory figure');
    await until(async () => Number(await metric(page, 'mem').locator('svg').getAttribute('data-points')) >= 3, 'a memory chart');
    await until(async () => /^\d+\.\d%$/.test(await metric(page, 'cpu').getByTestId('metric-value').textContent()), 'a CPU figure');
    assert.match(await metric(page, 'load').getByTestId('metric-value').textContent(), /^\d+\.\d\d$/);
    assert.ok((await metric(page, 'mem').locator('path').count()) === 2);
    await shotBothSizes(page, 'monitor-03-live');
  });

  await t.test('custom metrics: a number, and a bad pattern with the monitor\'s text', async () => {
    await card(page).getByRole('button', { name: 'Configure' }).click();
    const drawer = page.getByTestId('monitor-config');
    await drawer.getByTestId('custom-command-notice').waitFor();
    await drawer.getByRole('button', { name: 'Network' }).click();
    await until(async () => (await metric(page, 'net_in').count()) === 1, 'network rows');
    await drawer.getByRole('button', { name: 'Add' }).click();
    let entry = drawer.getByTestId('custom-metric').nth(0);
    await entry.getByLabel('Display name').fill('Answer');
    await entry.getByLabel('Command').fill('echo 42');
    await drawer.getByRole('button', { name: 'Add' }).click();
    entry = drawer.getByTestId('custom-metric').nth(1);
    await entry.getByLabel('Display name').fill('Broken');
    await entry.getByLabel('Command').fill('echo load 1');
    await entry.getByLabel('Parse').selectOption('regex');
    await entry.getByLabel('Pattern').fill('(');
    await shotBothSizes(page, 'monitor-04-drawer');
    await drawer.getByRole('button', { name: 'Apply Custom Commands' }).click();
    await drawer.getByRole('button', { name: 'Apply Custom Commands' }).waitFor({ state: 'detached' });
    await drawer.getByRole('button', { name: 'Close' }).click();
    await card(page).getByText('42.00', { exact: true }).waitFor();
    const broken = await card(page).locator('li').filter({ hasText: 'Broken' }).getByTestId('metric-value').textContent();
    assert.match(broken, /^⚠ bad regex: /);
    const row = await app.invoke('monitor_list', {});
    assert.deepEqual(row[0].enabled_metrics, ['cpu', 'mem', 'disk', 'load', 'net']);
  });

  await t.test('an outage of the server is noticed while the view is hidden, then its recovery', async () => {
    await page.getByTestId('rail-nodes').click();
    assert.equal(await view.isHidden(), true);
    await sshd.halt();
    await page.getByTestId('monitor-toast').getByText(/^Loopback offline · /).waitFor({ timeout: 30_000 });
    await page.getByTestId('rail-monitor').click();
    await card(page).getByTestId('monitor-outage').getByText(/^Offline \d+s · /).waitFor();
    assert.equal(await card(page).getAttribute('data-chip'), 'outage');
    await shotBothSizes(page, 'monitor-05-outage');
    await sshd.resume();
    await page.getByTestId('monitor-toast').getByText(/^Loopback back online · was down \d+s$/).waitFor({ timeout: 30_000 });
    await card(page).getByTestId('monitor-chip').getByText('live').waitFor();
    // The activity log holds both lines.
    await page.getByTestId('rail-settings').click();
    await page.getByRole('button', { name: 'View Activity Log' }).click();
    const entries = page.getByTestId('activity-entry');
    await entries.filter({ hasText: /\[Monitor\] Loopback is OFFLINE — / }).first().waitFor();
    await entries.filter({ hasText: /\[Monitor\] Loopback recovered after \d+s/ }).first().waitFor();
    await shot(page, 'monitor-06-activity');
  });

  await t.test('remove asks first and drops the card', async () => {
    await page.getByTestId('rail-monitor').click();
    await card(page).getByRole('button', { name: 'Remove' }).click();
    await page.getByRole('dialog').getByText('Custom metrics on this node will be lost.').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove', exact: true }).click();
    await page.getByTestId('monitor-view').getByText('No monitored nodes yet.').waitFor();
  });
  assert.deepEqual(app.consoleErrors, []);
});

test('an outage card keeps the values last read, marked with their time', { skip: bridgeSkip }, async (t) => {
  const sshd = await startSshd(t);
  const { app, serverId } = await openSavedSession(t, sshd, { profile: 'outage' });
  const { page } = app;
  await page.getByRole('button', { name: 'Close session' }).click();
  await page.getByTestId('confirm-dialog').getByText('Close', { exact: true }).click();
  await page.getByRole('tab').first().waitFor({ state: 'detached' });
  const settings = await app.invoke('monitor_get_settings', {});
  await app.invoke('monitor_set_settings', { newSettings: { ...settings, interval_secs: 1, connect_timeout_secs: 2, outage_threshold: 2 } });
  await page.getByTestId('rail-monitor').click();
  await page.getByTestId('monitor-view').getByRole('button', { name: 'Add Node' }).click();
  await page.getByTestId('monitor-picker').getByRole('button', { name: /Loopback/ }).click();
  await card(page).getByRole('button', { name: 'Resume' }).click();
  await card(page).getByTestId('monitor-chip').getByText('live').waitFor();
  const loadPoints = async () => Number(await metric(page, 'load').locator('svg').getAttribute('data-points'));
  await until(async () => (await loadPoints()) >= 3, 'a load chart');
  await shot(page, 'monitor-outage-01-live');

  await sshd.halt();
  // Once a poll has failed the connection is gone: no sample read before the
  // halt can still arrive.
  await until(async () => (await card(page).getAttribute('data-chip')) !== 'live', 'a failed poll');
  const shown = await metric(page, 'load').getByTestId('metric-value').textContent();
  const mem = await metric(page, 'mem').getByTestId('metric-value').textContent();
  const points = await loadPoints();
  // A probe whose read ended as the server went away answers with every
  // reading at 0; when it is cut off is not the test's to time, so the page
  // gets that sample as the monitor sends it.
  await app.bridge.emit(`monitor-sample-${serverId}`, {
    node_id: serverId,
    ts: Date.now(),
    values: { swap: 0, load: 0, net_in: 0, net_out: 0 },
    errors: { mem: 'memtotal=0' },
    texts: {},
  });
  await card(page).getByTestId('monitor-outage').waitFor({ timeout: 30_000 });
  assert.equal(await metric(page, 'load').getByTestId('metric-value').textContent(), shown);
  assert.equal(await metric(page, 'mem').getByTestId('metric-value').textContent(), mem);
  assert.match(mem, /^\d+\.\d%$/);
  assert.equal(await loadPoints(), points);
  await card(page).getByTestId('monitor-last-seen').getByText(/^Last seen /).waitFor();
  await shotBothSizes(page, 'monitor-outage-02-last-seen');
  await sshd.resume();
  await card(page).getByTestId('monitor-chip').getByText('live').waitFor({ timeout: 30_000 });
  await card(page).getByTestId('monitor-last-seen').waitFor({ state: 'detached' });
  assert.deepEqual(app.consoleErrors, []);
});
