// The session's server information panel through the shipped page, the test
// bridge and the real back end against a loopback OpenSSH whose PATH starts
// with the administration and Docker stand-ins of tests/fixtures: every call
// that reaches a stand-in is logged with its words in brackets, so each step
// checks the exact command line the host received.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import path from 'node:path';
import { bridgeSkip, findOverflow, openApp, repoRoot, shot, until, VIEWPORT_LARGE, VIEWPORT_MIN } from './support/harness.mjs';
import { startSshd, TEST_PASSWORD, TEST_USER } from './support/sshd.mjs';
import { serverArgs, unlockProfile } from './support/servers_fixture.mjs';
import { acceptHostKey, terminalRows, typeInTerminal, waitForRow } from './support/session_steps.mjs';

const PROFILE_PASSWORD = 'server-info-password';
const VIEWPORT_MID = { width: 1280, height: 800 };
// Guards against a page that never gets there; not measurements.
const GUARD_MS = 30_000;

// A name the back end must never pass to a shell unquoted, and a name of the
// allowed characters that must still arrive as one word.
const HOSTILE = `evil';$(touch CANARY)"x`;
const ODD = 'ns/app@v1:x_y.z';
const MARKUP = '<img src=x onerror="window.__markup=1">';

function makeTools(t) {
  const root = mkdtempSync(path.join(tmpdir(), 'tessaline-admin-tools-'));
  chmodSync(root, 0o755);
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const admin = path.join(root, 'admin');
  const dockBin = path.join(root, 'dock', 'bin');
  const state = path.join(root, 'dock', 'state');
  const canary = path.join(root, 'CANARY');
  cpSync(path.join(repoRoot, 'tests/fixtures/admin_tools'), admin, { recursive: true });
  mkdirSync(dockBin, { recursive: true });
  for (const tool of ['docker', 'docker-compose']) cpSync(path.join(repoRoot, 'tests/fixtures/docker_tools', tool), path.join(dockBin, tool));
  cpSync(path.join(repoRoot, 'tests/fixtures/docker_tools/outputs'), path.join(dockBin, 'outputs'), { recursive: true });
  mkdirSync(state);
  for (const dir of [root, admin, path.join(admin, 'outputs'), path.join(root, 'dock'), dockBin, path.join(dockBin, 'outputs')]) chmodSync(dir, 0o755);
  chmodSync(state, 0o777);
  for (const tool of ['sudo', 'systemctl', 'iptables', 'nft']) chmodSync(path.join(admin, tool), 0o755);
  for (const tool of ['docker', 'docker-compose']) chmodSync(path.join(dockBin, tool), 0o755);
  // A unit that needs root, and one whose description is markup.
  const units = readFileSync(path.join(admin, 'outputs/systemctl-list-units.txt'), 'utf8');
  writeFileSync(
    path.join(admin, 'outputs/systemctl-list-units.txt'),
    `${units}app-denied.service               loaded active running Application that needs root\nodd.service                      loaded active running ${MARKUP}\n`,
  );
  const logs = [path.join(admin, 'calls.log'), path.join(state, 'calls.log')];
  for (const f of logs) writeFileSync(f, '', { mode: 0o666 });
  for (const f of logs) chmodSync(f, 0o666);
  const ps = readFileSync(path.join(dockBin, 'outputs/ps.txt'), 'utf8');
  const hostile = HOSTILE.replace('CANARY', canary);
  writeFileSync(
    path.join(state, 'out.ps'),
    `${ps}badbadbad001|busybox|${hostile}|Up 1 minute|running|\nodd000000001|alpine|${ODD}|Exited (1) 1 minute ago|exited|\n`,
  );
  writeFileSync(
    path.join(state, 'known_containers'),
    ['web', 'db', 'cache', hostile, ODD].join('\n') + '\n',
  );
  writeFileSync(
    path.join(state, 'out.container-inspect'),
    JSON.stringify([
      {
        Name: '/web',
        Config: { Env: ['PATH=/usr/local/bin:/usr/bin', `GREETING=${MARKUP}`], ExposedPorts: { '80/tcp': {} } },
        HostConfig: { PortBindings: { '80/tcp': [{ HostIp: '', HostPort: '8080' }] } },
        Mounts: [{ Type: 'bind', Source: '/srv/html', Destination: '/usr/share/nginx/html', Mode: 'ro', RW: false }],
        NetworkSettings: { Networks: { bridge: { IPAddress: '172.17.0.2', Gateway: '172.17.0.1' } } },
      },
    ]),
  );
  writeFileSync(path.join(state, 'out.logs'), `2024-05-02T10:00:00Z ${MARKUP}\n2024-05-02T10:00:01Z ready\n`);
  const labels = readFileSync(path.join(dockBin, 'outputs/ps-labels.txt'), 'utf8');
  writeFileSync(path.join(state, 'out.ps-labels'), `${labels}evil-app-1|evil|/srv/x;touch ${canary}/compose.yml|app|running\n`);
  for (const f of ['out.ps', 'known_containers', 'out.container-inspect', 'out.logs', 'out.ps-labels']) chmodSync(path.join(state, f), 0o644);
  return {
    path: `PATH=${admin}:${dockBin}:/usr/bin:/bin:/usr/sbin:/sbin`,
    state,
    canary,
    hostile,
    adminCalls: () => readFileSync(path.join(admin, 'calls.log'), 'utf8').split('\n').filter(Boolean),
    dockerCalls: () => readFileSync(path.join(state, 'calls.log'), 'utf8').split('\n').filter(Boolean),
  };
}

// A process of the test user that the Processes tab can end.
function startSleeper(t) {
  const uid = execFileSync('/usr/bin/id', ['-u', TEST_USER]).toString().trim();
  const gid = execFileSync('/usr/bin/id', ['-g', TEST_USER]).toString().trim();
  const child = spawn('/usr/bin/setpriv', [`--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', '/bin/sleep', '1000'], { stdio: 'ignore' });
  t.after(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  return child;
}

function logsFollowers() {
  try {
    return execFileSync('/usr/bin/pgrep', ['-u', TEST_USER, '-f', 'docker logs -f']).toString().trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

async function openSession(t, sshd) {
  const app = await openApp(t, { viewport: VIEWPORT_LARGE });
  await app.invoke('create_profile', { name: 'info', password: PROFILE_PASSWORD });
  await app.invoke('add_server', { ...serverArgs(0, null), name: 'Loopback', host: sshd.host, port: sshd.port, username: TEST_USER, password: TEST_PASSWORD });
  await app.invoke('close_profile', {});
  await app.page.reload();
  await unlockProfile(app.page, 'info', PROFILE_PASSWORD);
  await app.page.getByTestId('server-card').filter({ hasText: 'Loopback' }).click();
  await acceptHostKey(app.page);
  await waitForRow(app.page, (row) => /\$\s*$/.test(row));
  return app;
}

const panel = (page) => page.getByTestId('info-panel');

async function selectTab(page, label) {
  await panel(page).getByRole('tab', { name: label, exact: true }).click();
}

// The panel at the three window sizes; at 820 px it covers the terminals.
async function shotSizes(page, name) {
  for (const [size, label] of [
    [VIEWPORT_MIN, '820x600'],
    [VIEWPORT_MID, '1280x800'],
    [VIEWPORT_LARGE, '1920x1080'],
  ]) {
    await page.setViewportSize(size);
    await page.waitForTimeout(100);
    await shot(page, `info-${name}-${label}`);
    assert.deepEqual(await findOverflow(page), [], `${name} at ${label}`);
  }
  await page.setViewportSize(VIEWPORT_LARGE);
}

async function confirmDialog(page, button) {
  const dialog = page.getByTestId('confirm-dialog');
  await dialog.waitFor({ timeout: GUARD_MS });
  const text = await dialog.innerText();
  await dialog.getByRole('button', { name: button, exact: true }).click();
  await dialog.waitFor({ state: 'detached', timeout: GUARD_MS });
  return text;
}

test('server information panel against the loopback host', { skip: bridgeSkip }, async (t) => {
  const tools = makeTools(t);
  const sshd = await startSshd(t, { setEnv: tools.path });
  const sleeper = startSleeper(t);
  const app = await openSession(t, sshd);
  const { page } = app;
  await page.getByRole('button', { name: 'Info — server overview' }).click();
  await panel(page).waitFor({ timeout: GUARD_MS });

  await t.test('System shows the host name and CPU count', async () => {
    const identity = page.getByTestId('card-identity');
    await identity.getByText(hostname(), { exact: true }).waitFor({ timeout: GUARD_MS });
    const cores = Number(execFileSync('/usr/bin/nproc').toString().trim());
    await page.getByTestId('card-runtime').getByText(cores === 1 ? '1 core' : `${cores} cores`, { exact: true }).waitFor();
    assert.match(await page.getByTestId('info-status').innerText(), /^Probed in \d+ ms/);
    await shotSizes(page, 'system');
  });

  await t.test('Network lists lo after the other active interfaces; an iptables chain shows its listing', async () => {
    await selectTab(page, 'Network');
    const nics = page.getByTestId('nic');
    await nics.first().waitFor({ timeout: GUARD_MS });
    const names = await nics.evaluateAll((els) => els.map((e) => e.querySelector('span').textContent));
    const states = await nics.evaluateAll((els) => els.map((e) => e.querySelectorAll('span')[1].textContent));
    const active = names.filter((_, i) => ['UP', 'UNKNOWN'].includes(states[i]));
    assert.ok(active.length >= 2, `active interfaces: ${names}`);
    assert.equal(active.at(-1), 'lo');
    const card = page.getByTestId('card-firewall');
    await card.getByText('sudo', { exact: true }).waitFor();
    // INPUT drops with rules, so it opens with its listing.
    const input = card.getByTestId('fw-chain').filter({ hasText: 'INPUT' });
    const listing = input.getByTestId('fw-listing');
    await listing.waitFor({ timeout: GUARD_MS });
    assert.match(await listing.innerText(), /Chain INPUT/);
    assert.ok(tools.adminCalls().includes('root: iptables [-t] [filter] [-n] [-v] [-L] [INPUT] [--line-numbers]'), tools.adminCalls().join('\n'));
    await shotSizes(page, 'network');
  });

  await t.test("Ports lists sshd's listening port", async () => {
    await selectTab(page, 'Ports');
    const rows = page.getByTestId('port-row');
    await rows.first().waitFor({ timeout: GUARD_MS });
    await rows.filter({ hasText: String(sshd.port) }).first().waitFor();
    await shotSizes(page, 'ports');
  });

  await t.test('Processes: kill a sleep of the test user; PID 1 is refused', async () => {
    await selectTab(page, 'Processes');
    // The host may run more processes than the list shows; a sleep is near the bottom by CPU.
    await panel(page).getByLabel('Filter process / user / pid').fill(String(sleeper.pid));
    const row = page.locator(`[data-testid=process-row][data-pid="${sleeper.pid}"]`);
    await row.waitFor({ timeout: GUARD_MS });
    assert.match(await row.innerText(), /sleep/);
    await shotSizes(page, 'processes');
    await row.getByRole('button', { name: `Kill PID ${sleeper.pid} (SIGTERM)` }).click();
    const question = await confirmDialog(page, 'Kill');
    assert.match(question, new RegExp(`Kill PID ${sleeper.pid}\\?`));
    await until(() => sleeper.signalCode === 'SIGTERM', 'the sleep ends');
    await row.waitFor({ state: 'detached', timeout: GUARD_MS });

    await panel(page).getByLabel('Filter process / user / pid').fill('1');
    const one = page.locator('[data-testid=process-row][data-pid="1"]');
    await one.waitFor({ timeout: GUARD_MS });
    await one.getByRole('button', { name: 'Kill PID 1 (SIGTERM)' }).click();
    await confirmDialog(page, 'Kill');
    const refusal = page.getByTestId('process-kill-error').getByText('PID 1: refusing to signal PID <= 1');
    await refusal.waitFor({ timeout: GUARD_MS });
    // The refusal outlives the fetches after it: a process started now shows only in a later list.
    const later = startSleeper(t);
    await panel(page).getByLabel('Filter process / user / pid').fill(String(later.pid));
    await page.locator(`[data-testid=process-row][data-pid="${later.pid}"]`).waitFor({ timeout: GUARD_MS });
    assert.ok(await refusal.isVisible());
    assert.equal(await page.getByTestId('process-error').count(), 0);
    await panel(page).getByLabel('Filter process / user / pid').fill('');
  });

  await t.test('Services: a restart that needs sudo; markup in a description stays text', async () => {
    await selectTab(page, 'Services');
    const card = page.getByTestId('card-services');
    await card.waitFor({ timeout: GUARD_MS });
    // The host has a failed unit, so the list opens on "failed".
    assert.equal(await card.getByRole('button', { name: /^failed/ }).getAttribute('aria-pressed'), 'true');
    await card.getByRole('button', { name: /^all/ }).click();
    await card.getByText(MARKUP, { exact: true }).waitFor();
    assert.equal(await card.locator('img').count(), 0);
    await shotSizes(page, 'services');
    const unit = card.locator('[data-testid=service-row][data-unit="app-denied.service"]');
    await unit.getByRole('button', { name: 'Restart', exact: true }).click();
    await confirmDialog(page, 'Restart');
    await unit.getByText('restart succeeded (via sudo)').waitFor({ timeout: GUARD_MS });
    const calls = tools.adminCalls();
    assert.ok(calls.includes('systemctl [restart] [--] [app-denied.service]'), calls.join('\n'));
    assert.ok(calls.includes('root: systemctl [restart] [--] [app-denied.service]'), calls.join('\n'));
  });

  await t.test('Docker: list, stop asks first, details, live logs, terminal', async () => {
    await selectTab(page, 'Docker');
    const docker = page.getByTestId('docker-panel');
    await docker.getByRole('button', { name: /^all/ }).click();
    const rows = docker.getByTestId('container-row');
    await rows.filter({ hasText: 'cache' }).waitFor({ timeout: GUARD_MS });
    assert.equal(await rows.count(), 5);
    await docker.getByText(tools.hostile, { exact: true }).waitFor();
    await shotSizes(page, 'docker');

    const web = docker.locator('[data-testid=container-row][data-name="web"]');
    const before = tools.dockerCalls().length;
    await web.getByRole('button', { name: 'Stop', exact: true }).click();
    const q = await confirmDialog(page, 'Cancel');
    assert.match(q, /STOP web\?/);
    assert.equal(tools.dockerCalls().length, before, 'declining sends nothing');
    await web.getByRole('button', { name: 'Stop', exact: true }).click();
    await confirmDialog(page, 'Delete');
    await web.getByText('stop ok').waitFor({ timeout: GUARD_MS });
    assert.ok(tools.dockerCalls().includes('docker [stop] [web]'));

    // The odd but allowed name reaches docker as one word; the hostile one
    // is refused before anything runs.
    const odd = docker.locator(`[data-testid=container-row][data-name="${ODD}"]`);
    await odd.getByRole('button', { name: 'Start', exact: true }).click();
    await odd.getByText('start ok').waitFor({ timeout: GUARD_MS });
    assert.ok(tools.dockerCalls().includes(`docker [start] [${ODD}]`), tools.dockerCalls().join('\n'));
    const evil = docker.locator('[data-testid=container-row]').filter({ hasText: 'busybox' });
    await evil.getByRole('button', { name: 'Restart', exact: true }).click();
    await confirmDialog(page, 'Delete');
    await evil.getByText('invalid container name').waitFor({ timeout: GUARD_MS });
    assert.deepEqual(tools.dockerCalls().filter((c) => c.includes('evil')), []);
    assert.equal(existsSync(tools.canary), false);

    // Details: inspect, environment, logs and a live stream.
    await web.getByTitle('Open container details').click();
    const dialog = page.getByTestId('container-dialog');
    await dialog.waitFor();
    const log = dialog.getByTestId('container-log');
    await until(async () => (await log.innerText()).includes('ready'), 'the log snapshot');
    assert.ok((await log.innerText()).includes(MARKUP));
    assert.equal(await dialog.locator('img').count(), 0);
    writeFileSync(path.join(tools.state, 'follow_forever'), '');
    chmodSync(path.join(tools.state, 'follow_forever'), 0o644);
    await dialog.getByRole('button', { name: 'Go live' }).click();
    await dialog.getByTestId('log-streaming').waitFor({ timeout: GUARD_MS });
    await until(async () => /line \d+/.test(await log.innerText()), 'streamed lines');
    assert.ok(logsFollowers().length >= 1, 'the stream runs on the host');
    await shot(page, 'info-docker-details-logs-1920x1080');
    await dialog.getByRole('button', { name: 'Env · Mounts · Ports' }).click();
    await dialog.getByTestId('env-entry').filter({ hasText: 'GREETING' }).getByText(MARKUP).waitFor({ timeout: GUARD_MS });
    await dialog.getByText('80/tcp → 0.0.0.0:8080').waitFor();
    await shot(page, 'info-docker-details-config-1920x1080');
    await dialog.getByRole('button', { name: 'Inspect', exact: true }).click();
    assert.match(await dialog.getByTestId('container-inspect').innerText(), /"Name": "\/web"/);
    await page.setViewportSize(VIEWPORT_MIN);
    await shot(page, 'info-docker-details-inspect-820x600');
    await page.setViewportSize(VIEWPORT_LARGE);
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await dialog.waitFor({ state: 'detached' });
    await until(() => logsFollowers().length === 0, 'no docker logs -f left on the host');
    rmSync(path.join(tools.state, 'follow_forever'));

    // A terminal inside the container: the stand-in runs the shell script
    // of docker exec on the host.
    await docker.locator('[data-testid=container-row][data-name="db"]').getByRole('button', { name: 'Open terminal in container' }).click();
    await page.getByRole('tab', { name: /^db/ }).waitFor({ timeout: GUARD_MS });
    await waitForRow(page, (r) => /\$\s*$/.test(r));
    await typeInTerminal(page, 'echo inside-$((6*7))\n');
    await waitForRow(page, (r) => r.includes('inside-42'));
    assert.ok(tools.dockerCalls().some((c) => c.startsWith('docker [exec] [-it] [db] [sh] [-c]')), tools.dockerCalls().join('\n'));
    // The panel was only hidden: reopening it shows the Docker tab again.
    await page.getByRole('button', { name: 'Info — server overview' }).click();
    await docker.waitFor();
  });

  await t.test('Docker resources and every prune scope', async () => {
    const docker = page.getByTestId('docker-panel');
    await docker.getByRole('button', { name: 'Resources' }).click();
    await docker.getByText(/\d+ images/).waitFor({ timeout: GUARD_MS });
    await shotSizes(page, 'docker-resources');
    await docker.getByRole('button', { name: 'Prune', exact: true }).first().click();
    await docker.getByTestId('prune-containers').waitFor();
    await shotSizes(page, 'docker-prune');
    const want = {
      containers: 'docker [container] [prune] [-f]',
      images: 'docker [image] [prune] [-f]',
      networks: 'docker [network] [prune] [-f]',
      builder: 'docker [builder] [prune] [-f]',
      system: 'docker [system] [prune] [-f]',
    };
    for (const [scope, line] of Object.entries(want)) {
      const card = docker.getByTestId(`prune-${scope}`);
      const n = tools.dockerCalls().length;
      await card.getByRole('button', { name: 'Prune' }).click();
      await confirmDialog(page, 'Delete');
      await card.getByTestId('action-result').waitFor({ timeout: GUARD_MS });
      assert.deepEqual(tools.dockerCalls().slice(n), [line]);
    }
  });

  await t.test('Compose: grouped by project; a path with ";" is refused before the host', async () => {
    const docker = page.getByTestId('docker-panel');
    await docker.getByRole('button', { name: 'Compose' }).click();
    const projects = docker.getByTestId('compose-project');
    await projects.first().waitFor({ timeout: GUARD_MS });
    assert.deepEqual(await projects.evaluateAll((els) => els.map((e) => e.dataset.project)), ['evil', 'shop']);
    assert.equal(await docker.locator('[data-project=shop] li').count(), 2);
    await shotSizes(page, 'docker-compose');
    const n = tools.dockerCalls().length;
    await docker.locator('[data-project=evil]').getByRole('button', { name: /evil-app-1/ }).click();
    const dialog = page.getByTestId('compose-dialog');
    await dialog.getByTestId('error-box').getByText('invalid compose file path').waitFor({ timeout: GUARD_MS });
    await shot(page, 'info-docker-compose-refused-1920x1080');
    assert.equal(tools.dockerCalls().length, n);
    assert.equal(existsSync(tools.canary), false);
    await dialog.getByRole('button', { name: 'Close' }).first().click();
  });

  assert.equal(await page.evaluate(() => window.__markup ?? 0), 0);
  assert.deepEqual(app.consoleErrors.filter((e) => !/favicon/.test(e)), []);
});

test('a container terminal that cannot be opened, or opened again after a reconnection, says so', { skip: bridgeSkip }, async (t) => {
  const tools = makeTools(t);
  const sshd = await startSshd(t, { setEnv: tools.path });
  const app = await openSession(t, sshd);
  const { page } = app;
  await page.getByRole('button', { name: 'Info — server overview' }).click();
  await selectTab(page, 'Docker');
  const docker = page.getByTestId('docker-panel');
  await docker.getByRole('button', { name: /^all/ }).click();
  // The back end refuses to exec into a container of that name.
  await docker.locator('[data-testid=container-row]').filter({ hasText: 'busybox' }).getByRole('button', { name: 'Open terminal in container' }).click();
  await waitForRow(page, (r) => r.includes('Failed to attach to container: invalid container name'));
  await shot(page, 'info-container-terminal-01-refused');

  // A lost connection reconnects by itself and every terminal opens its
  // shell again under the same id.
  await sshd.halt();
  await page.getByText(/^Auto-reconnect in \ds/).waitFor({ timeout: GUARD_MS });
  await sshd.resume();
  await waitForRow(page, (r) => r.includes('Reconnect into container failed: invalid container name'));
  const rows = await terminalRows(page);
  assert.ok(rows.some((r) => r.includes('reconnected')), rows.join('\n'));
  assert.ok(!rows.some((r) => /Failed to open terminal|Reconnect failed/.test(r)), rows.join('\n'));
  await shot(page, 'info-container-terminal-02-reopen-refused');
  assert.deepEqual(app.consoleErrors.filter((e) => !/favicon/.test(e)), []);
});
