// Steps shared by the ports, mirror and monitor scenarios and their
// benchmarks: a saved loopback server opened as a session, a small HTTP
// server to forward to, and fetching through a forward with curl.
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { promisify } from 'node:util';
import { openApp, VIEWPORT_LARGE } from './harness.mjs';
import { serverArgs } from './profile_setup.mjs';
import { acceptHostKey, waitForRow } from './session_steps.mjs';
import { unlockProfile } from './servers_fixture.mjs';

const run = promisify(execFile);
export const PANEL_PASSWORD = 'tool-panels-password';
export const HTTP_BODY = 'hello through the tunnel\n';

// An HTTP server on loopback that answers every request with HTTP_BODY.
export async function startHttp(t, body = HTTP_BODY) {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  server.keepAliveTimeout = 100;
  return { server, port: server.address().port };
}

// The body curl fetched through `args` (a proxy option or nothing).
export async function curl(url, args = []) {
  const { stdout } = await run('/usr/bin/curl', ['-sS', '--max-time', '20', ...args, url]);
  return stdout;
}

// A profile with the loopback sshd saved as "Loopback", opened in the page,
// the session connected. Answers the app and the server's id. `storage`
// holds page preferences stored before the page reloads.
// `initScript` runs in the page before its own code from the reload on.
export async function openSavedSession(t, sshd, { viewport = VIEWPORT_LARGE, profile = 'panels', extra = {}, storage = {}, initScript } = {}) {
  const app = await openApp(t, { viewport });
  await app.invoke('create_profile', { name: profile, password: PANEL_PASSWORD });
  const serverId = await app.invoke('add_server', {
    ...serverArgs({ name: 'Loopback', host: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password }),
    ...extra,
  });
  await app.invoke('close_profile', {});
  await app.page.evaluate((pairs) => {
    for (const [k, v] of Object.entries(pairs)) window.localStorage.setItem(k, v);
  }, storage);
  if (initScript) await app.page.context().addInitScript(initScript);
  await app.page.reload();
  await unlockProfile(app.page, profile, PANEL_PASSWORD);
  await app.page.getByTestId('server-card').filter({ hasText: 'Loopback' }).click();
  await acceptHostKey(app.page);
  await waitForRow(app.page, (row) => /\$\s*$/.test(row));
  return { app, serverId };
}

export async function savedServer(invoke, id) {
  const rows = await invoke('get_servers', {});
  return rows.find((r) => r.id === id);
}

export function parsedList(v) {
  if (Array.isArray(v)) return v;
  try {
    return JSON.parse(v ?? '[]');
  } catch {
    return [];
  }
}
