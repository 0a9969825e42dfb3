// A slow link for the benchmarks: the tests' delaying TCP relay
// (tests/test_support/delay_relay.py, Debian's python3) in front of a loopback
// port, so our client and OpenSSH's meet the same round trip. Stopped by its
// own process id.
//
//   const relay = await startRelay(sshd.port, 10);  // 10 ms each way: a 20 ms round trip
//   ... connect to relay.port ...
//   await relay.stop();
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'test_support', 'delay_relay.py');
// Guards against a relay that never starts or never stops; not measurements.
const START_GUARD_MS = 10_000;
const STOP_GUARD_MS = 3_000;

export function startRelay(targetPort, delayMs) {
  const child = spawn('/usr/bin/python3', [SCRIPT, '--target', String(targetPort), '--delay-ms', String(delayMs)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return new Promise((resolve, reject) => {
    const guard = setTimeout(() => reject(new Error('the delaying relay never listened')), START_GUARD_MS);
    child.once('error', reject);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(guard);
      const m = /^RELAY (\d+)$/.exec(line);
      if (!m) return reject(new Error(`the delaying relay said "${line}"`));
      resolve({
        port: Number(m[1]),
        async stop() {
          child.stdin.end();
          const kill = setTimeout(() => child.kill('SIGKILL'), STOP_GUARD_MS);
          await exited;
          clearTimeout(kill);
        },
      });
    });
  });
}
