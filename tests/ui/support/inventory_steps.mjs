// Shared steps of the logins, library, history, broadcast and wall
// scenarios: a profile with servers on the loopback sshd, opened in the page,
// and a session opened from the grid up to its shell prompt.
import { openApp } from './harness.mjs';
import { serverArgs } from './profile_setup.mjs';
import { unlockProfile } from './servers_fixture.mjs';
import { acceptHostKey, waitForRow } from './session_steps.mjs';

export const PROFILE_PASSWORD = 'inventory-test-password';
export const PROMPT = (row) => /\$\s*$/.test(row);
// Guards against a page that never gets there; not measurements.
export const GUARD_MS = 30_000;

export function sshdServer(name, sshd, extra = {}) {
  return { ...serverArgs({ name, host: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password }), ...extra };
}

// A fresh profile, filled through `fill(invoke)`, then unlocked in the page.
export async function openFilledProfile(t, name, { viewport, fill, env } = {}) {
  const app = await openApp(t, { viewport, env });
  await app.invoke('create_profile', { name, password: PROFILE_PASSWORD });
  if (fill) await fill(app.invoke);
  await app.invoke('close_profile', {});
  await app.page.reload();
  await unlockProfile(app.page, name, PROFILE_PASSWORD);
  return app;
}

// Opens the server card `name` and waits for its shell prompt; the first
// connection to the sshd asks about its host key.
export async function openSession(page, name, { hostKey = true } = {}) {
  await page.getByTestId('rail-nodes').click();
  await page.getByTestId('server-card').filter({ hasText: name }).click();
  await page.getByTestId('session-view').filter({ visible: true }).first().waitFor({ timeout: GUARD_MS });
  if (hostKey) await acceptHostKey(page);
  await waitForRow(page, PROMPT);
}

export async function serverId(invoke, name) {
  return (await invoke('get_servers', {})).find((s) => s.name === name).id;
}
