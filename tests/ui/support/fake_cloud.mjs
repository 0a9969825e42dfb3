// The stand-in cloud service and release feed (tests/test_support/fake_cloud.py)
// for browser tests: started on free loopback ports over HTTPS with its own
// test CA, stopped when the test ends.
//
//   const cloud = await startFakeCloud(t);
//   const app = await openApp(t, { bridgeArgs: cloud.bridgeArgs });
//   await cloud.control('POST', '/account', { email, password });
//   const mail = await cloud.control('GET', '/mail');
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot } from './harness.mjs';

// Guards against a stand-in that never starts listening; not a measurement.
const START_GUARD_MS = 30_000;

export async function startFakeCloud(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tessaline-fake-cloud-'));
  const script = path.join(repoRoot, 'tests', 'test_support', 'fake_cloud.py');
  const child = spawn('python3', [script, '--dir', dir, '--tls'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const guard = setTimeout(() => reject(new Error('fake cloud printed no FAKE_CLOUD line')), START_GUARD_MS);
    lines.once('line', (first) => {
      clearTimeout(guard);
      lines.on('line', () => {});
      resolve(first);
    });
    child.once('exit', (code) => {
      clearTimeout(guard);
      reject(new Error(`fake cloud exited early with ${code}`));
    });
  });
  const [tag, url, controlUrl, ca] = line.trim().split(' ');
  if (tag !== 'FAKE_CLOUD') throw new Error(`unexpected first line from the fake cloud: ${line}`);
  t.after(async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
    rmSync(dir, { recursive: true, force: true });
  });
  const control = async (method, route, body) => {
    const r = await fetch(`${controlUrl}${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`fake cloud ${method} ${route}: ${r.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return {
    url,
    ca,
    bridgeArgs: ['--cloud-url', url, '--cloud-ca', ca, '--release-url', url],
    control,
    // The newest e-mailed token of a kind ("verify", "login", "reset") for an address.
    async mailToken(email, kind) {
      const mail = (await control('GET', '/mail')).filter((m) => m.email === email && m.kind === kind);
      return mail.at(-1)?.token ?? null;
    },
    // The release feed's reply body; status with ?status=N.
    async setReleases(body, status = 200) {
      const r = await fetch(`${controlUrl}/releases?status=${status}`, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });
      if (!r.ok) throw new Error(await r.text());
    },
  };
}
