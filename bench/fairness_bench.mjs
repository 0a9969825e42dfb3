// File work beside a busy terminal on the same session, against the same work on a quiet session,
// through the test bridge's command path (POST /__ipc, events over its event stream) as the
// window drives it, and the same through OpenSSH on the same sshd as the peer.
//
// Each round connects a new session to the loopback sshd twice: once quiet, once with a terminal
// running `yes`, whose output the event stream carries to this script as it would to the page.
// On each it times the session's first `sftp_list_dir` (which opens the session's SFTP client)
// and then a download of a file of random data. OpenSSH does the same over one connection
// shared by its commands (a `ssh -C -M` master, `-N` when quiet, a `-tt` terminal running the
// same command when busy, whose output this script reads), with `sftp -C` batches through that
// master: an `ls`, then the `get`. Ours and OpenSSH's, quiet and busy, alternate within each
// round. Prints each round and the busy / quiet ratios, median and spread over the rounds, for
// both clients.
//
//   node bench/fairness_bench.mjs [rounds] [MiB] [yes|cat]    (defaults 5, 64 and yes)
//
// Needs root (the sshd's test user gets the remote file) and build/tessaline-bridge
// (or $TESSALINE_BRIDGE).
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chownSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { startBridge } from '../tests/ui/support/harness.mjs';
import { openEvents } from './bridge_events.mjs';
import { opensshOptions } from './openssh_options.mjs';
import { startSshd } from '../tests/ui/support/sshd.mjs';

const ROUNDS = Number(process.argv[2] ?? 5) || 5;
const MIB = Number(process.argv[3] ?? 64) || 64;
// What the busy terminal runs: `yes` (compresses to almost nothing on the wire) or a loop that
// prints 32 KiB of random bytes over and over (nothing to compress).
const BUSY = process.argv[4] === 'cat' ? 'cat' : 'yes';
const BUSY_LINE = BUSY === 'cat'
  ? 'stty raw -echo; f=$(mktemp); head -c 32768 /dev/urandom > "$f"; while :; do cat "$f"; done\n'
  : 'yes\n';
// The terminal has streamed this much before the file work starts.
const STREAMED_BEFORE = 16 * 1024 * 1024;
// Guards against a run that hangs; not measurements.
const EVENT_GUARD_MS = 60_000;

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const spread = (v) => `${Math.min(...v).toFixed(2)}-${Math.max(...v).toFixed(2)}`;

const work = mkdtempSync(path.join(tmpdir(), 'tessaline-fairness-bench-'));
const key = path.join(work, 'id_ed25519');
execFileSync('/usr/bin/ssh-keygen', ['-q', '-N', '', '-t', 'ed25519', '-f', key], { stdio: 'ignore' });
const sshd = await startSshd(null, { authorizedKey: readFileSync(`${key}.pub`, 'utf8') });
const uid = Number(execFileSync('/usr/bin/id', ['-u', sshd.user], { encoding: 'utf8' }));
const gid = Number(execFileSync('/usr/bin/id', ['-g', sshd.user], { encoding: 'utf8' }));
const home = execFileSync('/usr/bin/getent', ['passwd', sshd.user], { encoding: 'utf8' }).split(':')[5];
const remoteFile = path.join(home, `fairness-bench-${process.pid}.bin`);
writeFileSync(remoteFile, randomBytes(MIB * 1024 * 1024));
chownSync(remoteFile, uid, gid);
const dataDir = mkdtempSync(path.join(tmpdir(), 'tessaline-bench-data-'));
const bridge = await startBridge(dataDir);
const events = openEvents(bridge, EVENT_GUARD_MS);

async function session(sessionId, busy) {
  const quickAuth = { host: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password };
  await bridge.invoke('initiate_connection', { sessionId, serverId: 0, quickAuth });
  // Only the first session asks: the profile keeps the host key from then on.
  const first = await events.waitAny([`fingerprint-prompt-${sessionId}`, `connection-success-${sessionId}`]);
  if (first.name.startsWith('fingerprint-prompt-')) {
    await bridge.invoke('verify_fingerprint_response', { nonce: JSON.parse(first.data).nonce, accepted: true });
    await events.wait(`connection-success-${sessionId}`);
  }
  const term = `${sessionId}-term-0`;
  if (busy) {
    await bridge.invoke('open_terminal', { sessionId, terminalId: term, cols: 200, rows: 50 });
    await bridge.invoke('write_terminal_data', { terminalId: term, data: [...Buffer.from(BUSY_LINE)] });
    await events.streamed(term, STREAMED_BEFORE);
  }
  let t0 = performance.now();
  await bridge.invoke('sftp_list_dir', { sessionId, path: '' });
  const list = (performance.now() - t0) / 1000;
  const local = path.join(work, `${sessionId}.bin`);
  t0 = performance.now();
  await bridge.invoke('sftp_download_file', { sessionId, remotePath: remoteFile, localPath: local });
  const secs = (performance.now() - t0) / 1000;
  if (statSync(local).size !== MIB * 1024 * 1024) throw new Error('download incomplete');
  rmSync(local);
  await bridge.invoke('disconnect_session', { sessionId });
  return { list, speed: MIB / secs };
}

// Compression as our sessions have it.
const opensshArgs = [...opensshOptions(work, key), '-C'];
const target = `${sshd.user}@127.0.0.1`;

// Seconds for one `sftp -b` batch through the master's connection. Not a synchronous child: this
// script goes on reading the busy terminal meanwhile.
async function sftpBatch(control, batch) {
  const file = path.join(work, 'batch');
  writeFileSync(file, batch);
  const args = ['-q', ...opensshArgs, '-o', `ControlPath=${control}`, '-o', 'ControlMaster=no',
    '-P', String(sshd.port), '-b', file, target];
  const t0 = performance.now();
  const child = spawn('/usr/bin/sftp', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const errors = [];
  child.stderr.on('data', (c) => errors.push(c));
  const code = await new Promise((resolve) => child.once('exit', resolve));
  if (code !== 0) throw new Error(`sftp failed: ${Buffer.concat(errors).toString()}`);
  return (performance.now() - t0) / 1000;
}

// The same work through OpenSSH: one master connection, with the busy terminal on it when asked.
async function opensshSession(name, busy) {
  const control = path.join(work, `${name}.ctl`);
  const args = [...opensshArgs, '-M', '-S', control, '-o', 'ControlPersist=no', '-p', String(sshd.port)];
  const command = busy ? (BUSY === 'cat' ? BUSY_LINE.trim() : 'yes') : null;
  const master = spawn('/usr/bin/ssh', busy ? [...args, '-tt', target, command] : [...args, '-N', target],
    { stdio: ['pipe', busy ? 'pipe' : 'ignore', 'ignore'] });
  const exited = new Promise((resolve) => master.once('exit', resolve));
  let printed = 0;
  let enough = null;
  if (busy) {
    const streamed = new Promise((resolve) => { enough = resolve; });
    master.stdout.on('data', (chunk) => {
      printed += chunk.length;
      if (printed >= STREAMED_BEFORE) enough();
    });
    const guard = setTimeout(() => enough(), EVENT_GUARD_MS);
    await streamed;
    clearTimeout(guard);
    if (printed < STREAMED_BEFORE) throw new Error('the OpenSSH terminal printed too little');
  } else {
    const until = Date.now() + EVENT_GUARD_MS;
    while (!existsSync(control)) {
      if (Date.now() > until || master.exitCode !== null) throw new Error('the OpenSSH master did not start');
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  try {
    const local = path.join(work, `${name}.bin`);
    const list = await sftpBatch(control, 'ls\n');
    const secs = await sftpBatch(control, `get ${remoteFile} ${local}\n`);
    if (statSync(local).size !== MIB * 1024 * 1024) throw new Error('OpenSSH download incomplete');
    rmSync(local);
    return { list, speed: MIB / secs };
  } finally {
    master.kill('SIGTERM');
    await exited;
  }
}

try {
  await bridge.invoke('create_profile', { name: 'bench', password: 'bench-password-1' });
  const load = loadavg()[0].toFixed(1);
  const rows = [];
  for (let r = 0; r < ROUNDS; r++) {
    const quiet = await session(`session-quiet-${r}`, false);
    const busy = await session(`session-busy-${r}`, true);
    const peerQuiet = await opensshSession(`openssh-quiet-${r}`, false);
    const peerBusy = await opensshSession(`openssh-busy-${r}`, true);
    rows.push({ quiet, busy, peerQuiet, peerBusy });
    console.log(`  round ${r}: first listing quiet ${quiet.list.toFixed(3)} s busy ${busy.list.toFixed(3)} s ` +
      `(OpenSSH ${peerQuiet.list.toFixed(3)} s, ${peerBusy.list.toFixed(3)} s) | download quiet ${quiet.speed.toFixed(1)} ` +
      `MiB/s busy ${busy.speed.toFixed(1)} MiB/s (OpenSSH ${peerQuiet.speed.toFixed(1)}, ${peerBusy.speed.toFixed(1)} MiB/s)`);
  }
  const ratios = (pick) => ({
    ours: rows.map((x) => pick(x.busy) / pick(x.quiet)),
    peer: rows.map((x) => pick(x.peerBusy) / pick(x.peerQuiet)),
  });
  const list = ratios((x) => x.list);
  const speed = ratios((x) => x.speed);
  const line = (v) => `median ${median(v).toFixed(2)} (${spread(v)})`;
  console.log(`file work beside a terminal running \`${BUSY}\` vs a quiet session through the bridge, and through ` +
    `OpenSSH (ssh -C master, sftp -C) on the same sshd (${ROUNDS} alternating rounds, ${MIB} MiB; load ${load} at ` +
    `the start, ${loadavg()[0].toFixed(1)} at the end)`);
  console.log(`  first listing busy/quiet:  ours ${line(list.ours)}; goal <= 1.5 | OpenSSH ${line(list.peer)}`);
  console.log(`  download speed busy/quiet: ours ${line(speed.ours)}; goal >= 0.8 | OpenSSH ${line(speed.peer)}`);
} finally {
  events.close();
  await bridge.stop();
  await sshd.stop();
  rmSync(remoteFile, { force: true });
  rmSync(work, { recursive: true, force: true });
  rmSync(dataDir, { recursive: true, force: true });
}
