// A real OpenSSH sshd on 127.0.0.1 for the browser scenarios, the page-side
// twin of the C++ fixture: its own host keys in a temporary folder, the test
// user "tsltest" with a known password (created with useradd when missing;
// the tests run as root), an optional PAM keyboard-interactive only variant,
// and a restart with new host keys on the same port. Stopped by its own
// process id when the test ends.
//
//   const sshd = await startSshd(t);                        // password + kbd-interactive
//   const kbi = await startSshd(t, { passwordAuth: false }); // only PAM keyboard-interactive
//   await sshd.swapHostKeys();                               // the next connect sees a changed key
//   await sshd.halt(); await sshd.resume();                  // an outage, then the same server back
//   const tools = await startSshd(t, { setEnv: 'PATH=/x:/usr/bin:/bin' }); // sessions see that variable
//   const keyed = await startSshd(t, { authorizedKey });     // also logs in that public key (OpenSSH peers)
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const TEST_USER = 'tsltest';
// The same password as the C++ fixture's: test programs run side by side and
// every one of them sets it.
export const TEST_PASSWORD = 'Tsl-loopback-only-4f9c';

// Guards against an sshd that never listens; not a measurement.
const LISTEN_GUARD_MS = 10_000;
const STOP_GUARD_MS = 3_000;

function ensureTestUser() {
  try {
    execFileSync('/usr/bin/id', [TEST_USER], { stdio: 'ignore' });
  } catch {
    try {
      execFileSync('/usr/sbin/useradd', ['-m', '-s', '/bin/sh', TEST_USER], { stdio: 'ignore' });
    } catch {
      // Another test process may have created it at the same moment.
      execFileSync('/usr/bin/id', [TEST_USER], { stdio: 'ignore' });
    }
  }
  execFileSync('/usr/sbin/chpasswd', { input: `${TEST_USER}:${TEST_PASSWORD}\n` });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitForPort(port, child) {
  const until = Date.now() + LISTEN_GUARD_MS;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`sshd exited with ${child.exitCode}`);
    if (await portAccepts(port)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`sshd did not start listening on port ${port}`);
}

export async function startSshd(t, { passwordAuth = true, kbdInteractive = true, hostKeyTypes = ['ed25519'], setEnv = null, authorizedKey = null } = {}) {
  ensureTestUser();
  const dir = mkdtempSync(path.join(tmpdir(), 'tessaline-sshd-'));
  chmodSync(dir, 0o755);
  mkdirSync('/run/sshd', { recursive: true });
  const port = await freePort();
  let generation = 0;
  let child = null;
  let exited = null;

  const hostKeys = () =>
    hostKeyTypes.map((type) => {
      const file = path.join(dir, `host_${type}_${generation}`);
      const args = ['-q', '-N', '', '-t', type, '-f', file];
      if (type === 'rsa') args.push('-b', '2048');
      execFileSync('/usr/bin/ssh-keygen', args, { stdio: 'ignore' });
      return file;
    });

  const keysOf = new Map();
  const authorizedKeysFile = path.join(dir, 'authorized_keys');
  if (authorizedKey) writeFileSync(authorizedKeysFile, `${authorizedKey.trim()}\n`);
  const start = async () => {
    if (!keysOf.has(generation)) keysOf.set(generation, hostKeys());
    const keys = keysOf.get(generation);
    const config = [
      `Port ${port}`,
      'ListenAddress 127.0.0.1',
      ...keys.map((k) => `HostKey ${k}`),
      `PidFile ${path.join(dir, 'sshd.pid')}`,
      'UsePAM yes',
      `PasswordAuthentication ${passwordAuth ? 'yes' : 'no'}`,
      `KbdInteractiveAuthentication ${kbdInteractive ? 'yes' : 'no'}`,
      'PubkeyAuthentication yes',
      ...(authorizedKey ? [`AuthorizedKeysFile ${authorizedKeysFile}`] : []),
      'StrictModes no',
      'PermitRootLogin no',
      'MaxAuthTries 20',
      'LogLevel VERBOSE',
      'Subsystem sftp internal-sftp',
      // sshd honours only the first SetEnv line.
      ...(setEnv ? [`SetEnv ${setEnv}`] : []),
      '',
    ].join('\n');
    const configFile = path.join(dir, 'sshd_config');
    writeFileSync(configFile, config);
    child = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', configFile], { stdio: ['ignore', 'ignore', 'pipe'] });
    const log = [];
    child.stderr.on('data', (c) => log.push(c.toString()));
    child.log = log;
    exited = new Promise((resolve) => child.once('exit', resolve));
    await waitForPort(port, child);
  };

  const stop = async () => {
    if (!child) return;
    const c = child;
    child = null;
    if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
    const guard = setTimeout(() => c.kill('SIGKILL'), STOP_GUARD_MS);
    await exited;
    clearTimeout(guard);
  };

  await start();
  const handle = {
    host: '127.0.0.1',
    port,
    user: TEST_USER,
    password: TEST_PASSWORD,
    dir,
    log: () => (child ? child.log.join('') : ''),
    // An outage: the listener and every connection it forked end; resume()
    // listens again on the same port with the same host keys.
    async halt() {
      if (child?.pid) {
        try {
          execFileSync('/usr/bin/pkill', ['-TERM', '-P', String(child.pid)], { stdio: 'ignore' });
        } catch {
          // No connection was open.
        }
      }
      await stop();
    },
    async resume() {
      await start();
    },
    // Restarts on the same port with newly generated host keys.
    async swapHostKeys() {
      await stop();
      generation += 1;
      await start();
    },
    async stop() {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  t?.after(() => handle.stop());
  return handle;
}

