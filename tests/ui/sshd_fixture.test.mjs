// The loopback sshd the browser scenarios log in to: it listens, offers the
// auth methods it was started with, and a swap of host keys is visible to a
// client on the same port.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startSshd } from './support/sshd.mjs';

function hostKey(port) {
  return execFileSync('/usr/bin/ssh-keyscan', ['-p', String(port), '-t', 'ed25519', '127.0.0.1'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
    .trim()
    .split(/\s+/)
    .pop();
}

// The methods the server lists after "none": what `ssh -v` reports as
// "Authentications that can continue".
function offeredMethods(port) {
  let out = '';
  try {
    execFileSync(
      '/usr/bin/ssh',
      ['-v', '-p', String(port), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', 'tsltest@127.0.0.1', 'true'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] },
    );
  } catch (e) {
    out = String(e.stderr);
  }
  const m = /Authentications that can continue: (\S+)/.exec(out);
  return m ? m[1].split(',').sort() : [];
}

test('sshd fixture: methods per variant and a host-key swap', async (t) => {
  const sshd = await startSshd(t);
  assert.deepEqual(offeredMethods(sshd.port), ['keyboard-interactive', 'password', 'publickey']);
  const before = hostKey(sshd.port);
  await sshd.swapHostKeys();
  const after = hostKey(sshd.port);
  assert.ok(before && after);
  assert.notEqual(after, before);

  const kbi = await startSshd(t, { passwordAuth: false });
  assert.deepEqual(offeredMethods(kbi.port), ['keyboard-interactive', 'publickey']);
});
