// Data through the back end as the window drives it: the test bridge runs
// the real dispatcher, and every command goes over its command path (POST
// /__ipc, events over its event stream), never in-process. Against OpenSSH
// on the same loopback sshd, with the same compression (`ssh -C`, `sftp -C`)
// and without it, so the price of compression stays visible. Each case is
// run once for every peer in turn (ours, then OpenSSH with and without -C)
// before the next case starts, so a change in the machine's load touches all
// three alike.
//
//   node bench/data_path_bench.mjs [MiB] [tree-files] [only]
//     MiB         bytes per tunnel and single-file case (default 256; 64 for "far")
//     tree-files  files in the small-file tree (default 1000; 10000 for the full figure:
//                 `node bench/data_path_bench.mjs 0 10000 tree`)
//     only        "tunnel", "sftp" or "tree" to run one group; "far" runs the tunnel and
//                 single-file cases through a relay that delays each direction by 10 ms (a
//                 20 ms round trip), ours and OpenSSH's through the same relay; "far" runs only
//                 when named
//
// Two payloads on lines of their own: random bytes (nothing to compress) and
// a log-like text (compresses about tenfold). Times are wall-clock seconds;
// ratios are our time over the peer's (below 1.0 is faster), each beside its
// target against the -C peer. Each sftp case of OpenSSH is one `sftp -b`
// process, less the quickest of three that only connect and run `pwd`; ours
// run over the session that is already up, as in the window.
//
// Needs root (the sshd's test user gets the remote files) and build/tessaline-bridge
// (or $TESSALINE_BRIDGE).
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chownSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBridge } from '../tests/ui/support/harness.mjs';
import { openEvents } from './bridge_events.mjs';
import { opensshOptions } from './openssh_options.mjs';
import { startRelay } from './delay_relay.mjs';
import { freePort, portAccepts, startSshd } from '../tests/ui/support/sshd.mjs';

const ONLY = process.argv[4] ?? '';
const MIB = Number(process.argv[2] ?? 0) || (ONLY === 'far' ? 64 : 256);
const TREE_FILES = Number(process.argv[3] ?? 1000) || 1000;
const BYTES = MIB * 1024 * 1024;
const SMALL_FILE_BYTES = 2048;
const FILES_PER_FOLDER = 100;
const SESSION = 'session-data-bench';
const SESSION_FAR = 'session-data-bench-far';
// Each direction of the relay: a 20 ms round trip.
const FAR_DELAY_MS = 10;
// Guards against a run that hangs; not measurements.
const EVENT_GUARD_MS = 30_000;
const LISTEN_GUARD_MS = 10_000;

// ---- payloads ---------------------------------------------------------------------------------

const BLOCK_BYTES = 4 * 1024 * 1024;

function randomBlock() {
  return randomBytes(BLOCK_BYTES);
}

// Log lines with changing numbers: about what a server's log compresses to.
function textBlock() {
  const levels = ['INFO', 'INFO', 'INFO', 'WARN', 'DEBUG'];
  const paths = ['/api/v1/items', '/api/v1/users', '/static/app.js', '/healthz', '/api/v2/orders'];
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  const lines = [];
  let size = 0;
  while (size < BLOCK_BYTES) {
    const ms = String(next() % 1000).padStart(3, '0');
    const line = `2026-12-16T16:${String(next() % 60).padStart(2, '0')}:${String(next() % 60).padStart(2, '0')}.${ms}Z ${levels[next() % 5]} request id=${next() % 1000000} path=${paths[next() % 5]}/${next() % 5000} status=${[200, 200, 200, 304, 404][next() % 5]} bytes=${next() % 100000} ms=${next() % 900}\n`;
    lines.push(line);
    size += line.length;
  }
  return Buffer.from(lines.join('')).subarray(0, BLOCK_BYTES);
}

const PAYLOADS = [
  { name: 'random', block: randomBlock() },
  { name: 'text', block: textBlock() },
];

function writePayloadFile(file, block, bytes) {
  const parts = [];
  for (let left = bytes; left > 0; left -= block.length) parts.push(left >= block.length ? block : block.subarray(0, left));
  writeFileSync(file, Buffer.concat(parts));
}

// ---- the bridge: commands and events as the page sees them -------------------------------------

async function connectSession(bridge, events, sessionId, port) {
  const quickAuth = { host: sshd.host, port, username: sshd.user, password: sshd.password };
  await bridge.invoke('initiate_connection', { sessionId, serverId: 0, quickAuth });
  const prompt = JSON.parse(await events.wait(`fingerprint-prompt-${sessionId}`));
  await bridge.invoke('verify_fingerprint_response', { nonce: prompt.nonce, accepted: true });
  await events.wait(`connection-success-${sessionId}`);
}

// ---- OpenSSH peers ----------------------------------------------------------------------------

async function waitForPort(port, what) {
  const until = Date.now() + LISTEN_GUARD_MS;
  while (Date.now() < until) {
    if (await portAccepts(port)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} never listened on ${port}`);
}

// One `ssh -N` with a local forward and a SOCKS5 proxy; stopped by its own process id.
async function startOpensshTunnels(work, key, sshd, target, compress) {
  const local = await freePort();
  const socks = await freePort();
  const args = [...opensshOptions(work, key), ...(compress ? ['-C'] : []), '-N', '-p', String(sshd.port),
    '-L', `${local}:127.0.0.1:${target}`, '-D', `127.0.0.1:${socks}`, `${sshd.user}@127.0.0.1`];
  const child = spawn('/usr/bin/ssh', args, { stdio: 'ignore' });
  await waitForPort(local, 'ssh -L');
  await waitForPort(socks, 'ssh -D');
  return { local, socks, stop: () => child.kill('SIGTERM') };
}

function runSftp(work, key, sshd, batch, compress) {
  const file = path.join(work, 'batch');
  writeFileSync(file, batch);
  const args = ['-q', ...opensshOptions(work, key), ...(compress ? ['-C'] : []), '-P', String(sshd.port), '-b', file,
    `${sshd.user}@127.0.0.1`];
  const t0 = performance.now();
  execFileSync('/usr/bin/sftp', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  return (performance.now() - t0) / 1000;
}

// Seconds for the batch without the process's own connection setup: ours run over a session that
// is already up, so the quickest of three batches of one `pwd` on the same route is taken off
// (through a slow link the setup's round trips would otherwise count against OpenSSH). The
// quickest, so a setup slowed by the machine's load still counts for OpenSSH, not against it.
const SETUP_RUNS = 3;
const setupSecs = new Map();
function sftpBatch(work, key, sshd, batch, compress) {
  const route = `${sshd.port}:${compress}`;
  if (!setupSecs.has(route)) {
    const runs = Array.from({ length: SETUP_RUNS }, () => runSftp(work, key, sshd, 'pwd\n', compress));
    setupSecs.set(route, Math.min(...runs));
  }
  return Math.max(0, runSftp(work, key, sshd, batch, compress) - setupSecs.get(route));
}

// ---- the far end of the tunnels ---------------------------------------------------------------

// One port on the server's side: a connection that starts with "U" is read to its end and
// answered with the byte count; one that starts with "D<kind>" gets BYTES of that payload.
function startFarEnd() {
  const server = createServer((s) => {
    let mode = null;
    let total = 0;
    s.on('data', (chunk) => {
      if (mode === null) {
        mode = String.fromCharCode(chunk[0]);
        if (mode === 'D') {
          const block = PAYLOADS[chunk[1] - 48].block;
          let left = BYTES;
          const more = () => {
            while (left > 0) {
              const piece = left >= block.length ? block : block.subarray(0, left);
              left -= piece.length;
              if (!s.write(piece)) return s.once('drain', more);
            }
            s.end();
          };
          more();
          return;
        }
        total += chunk.length - 1;
        return;
      }
      if (mode === 'U') total += chunk.length;
    });
    s.on('end', () => {
      if (mode === 'U') s.end(String(total));
    });
    s.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, close: () => server.close() })));
}

function dial(port) {
  return new Promise((resolve, reject) => {
    const s = connect({ host: '127.0.0.1', port, noDelay: true });
    s.once('connect', () => resolve(s));
    s.once('error', reject);
  });
}

function readSome(s, n) {
  return new Promise((resolve, reject) => {
    let got = Buffer.alloc(0);
    const on = (chunk) => {
      got = Buffer.concat([got, chunk]);
      if (got.length >= n) {
        s.off('data', on);
        s.pause();
        if (got.length > n) s.unshift(got.subarray(n));
        resolve(got.subarray(0, n));
      }
    };
    s.on('data', on);
    s.once('error', reject);
    s.resume();
  });
}

async function socks5(s, target) {
  s.write(Buffer.from([5, 1, 0]));
  const ack = await readSome(s, 2);
  if (ack[1] !== 0) throw new Error('SOCKS5 refused the method');
  s.write(Buffer.from([5, 1, 0, 1, 127, 0, 0, 1, target >> 8, target & 0xff]));
  const reply = await readSome(s, 10);
  if (reply[1] !== 0) throw new Error(`SOCKS5 CONNECT failed (${reply[1]})`);
}

// Seconds for BYTES of the payload through the port, up to the far end or down from it.
async function throughTunnel(port, socksTarget, direction, payload) {
  const t0 = performance.now();
  const s = await dial(port);
  if (socksTarget) await socks5(s, socksTarget);
  if (direction === 'up') {
    const answer = new Promise((resolve, reject) => {
      let text = '';
      s.on('data', (c) => (text += c));
      s.on('end', () => resolve(text));
      s.on('error', reject);
    });
    s.resume();
    s.write('U');
    for (let left = BYTES; left > 0; ) {
      const piece = left >= payload.block.length ? payload.block : payload.block.subarray(0, left);
      left -= piece.length;
      if (!s.write(piece)) await new Promise((r) => s.once('drain', r));
    }
    s.end();
    const text = await answer;
    if (text !== String(BYTES)) throw new Error(`far end counted ${text} of ${BYTES} bytes`);
  } else {
    let total = 0;
    const done = new Promise((resolve, reject) => {
      s.on('data', (c) => (total += c.length));
      s.on('end', resolve);
      s.on('error', reject);
    });
    s.resume();
    s.write(`D${PAYLOADS.indexOf(payload)}`);
    await done;
    s.destroy();
    if (total !== BYTES) throw new Error(`got ${total} of ${BYTES} bytes`);
  }
  return (performance.now() - t0) / 1000;
}

// ---- the runs ---------------------------------------------------------------------------------

// The targets, as time ratios against the -C peer: a tunnel's throughput at least 0.9× (its time
// at most 1/0.9), a single file in no more time, a tree in at most 1.5× the time.
const TUNNEL_TARGET = 1 / 0.9;
const FILE_TARGET = 1.0;
const TREE_TARGET = 1.5;

const rows = [];
function report(label, ours, compressed, plain, peerName, target) {
  const r = (a, b) => (b > 0 ? (a / b).toFixed(2) : '-');
  const verdict = compressed > 0 && ours / compressed <= target ? 'met' : 'missed';
  const line = `${label.padEnd(38)} tessaline ${ours.toFixed(2).padStart(6)} s | ${peerName} -C ${compressed.toFixed(2).padStart(6)} s (ratio ${r(ours, compressed)}, target ≤ ${target.toFixed(2)}: ${verdict}) | ${peerName} ${plain.toFixed(2).padStart(6)} s (ratio ${r(ours, plain)})`;
  rows.push(line);
  console.log(line);
}

function treeOf(root, files, block) {
  for (let i = 0; i < files; i++) {
    const dir = path.join(root, `d${Math.floor(i / FILES_PER_FOLDER)}`);
    if (i % FILES_PER_FOLDER === 0) mkdirSync(dir, { recursive: true });
    const at = (i * 977) % (block.length - SMALL_FILE_BYTES);
    writeFileSync(path.join(dir, `f${i}`), block.subarray(at, at + SMALL_FILE_BYTES));
  }
}

function countFiles(root) {
  let n = 0;
  for (const e of readdirSync(root, { withFileTypes: true })) n += e.isDirectory() ? countFiles(path.join(root, e.name)) : 1;
  return n;
}

function chownTree(root, uid, gid) {
  chownSync(root, uid, gid);
  for (const e of readdirSync(root, { withFileTypes: true })) {
    const p = path.join(root, e.name);
    if (e.isDirectory()) chownTree(p, uid, gid);
    else chownSync(p, uid, gid);
  }
}

const work = mkdtempSync(path.join(tmpdir(), 'tessaline-data-bench-'));
const key = path.join(work, 'id_ed25519');
execFileSync('/usr/bin/ssh-keygen', ['-q', '-N', '', '-t', 'ed25519', '-f', key], { stdio: 'ignore' });
const sshd = await startSshd(null, { authorizedKey: readFileSync(`${key}.pub`, 'utf8') });
const uid = Number(execFileSync('/usr/bin/id', ['-u', sshd.user], { encoding: 'utf8' }));
const gid = Number(execFileSync('/usr/bin/id', ['-g', sshd.user], { encoding: 'utf8' }));
const home = execFileSync('/usr/bin/getent', ['passwd', sshd.user], { encoding: 'utf8' }).split(':')[5];
const remote = path.join(home, `data-bench-${process.pid}`);
const dataDir = mkdtempSync(path.join(tmpdir(), 'tessaline-bench-data-'));
const bridge = await startBridge(dataDir);
const events = openEvents(bridge, EVENT_GUARD_MS);
const far = await startFarEnd();
const stops = [];

// Every tunnel case for one route: ours through the session's forward and proxy, then OpenSSH's
// with and without -C through the same port of the server (the sshd itself, or the relay).
async function tunnelCases(sessionId, port, prefix) {
  const local = await freePort();
  const socks = await freePort();
  await bridge.invoke('start_tunnel', { sessionId, spec: { type: 'L', local: String(local), remote: `127.0.0.1:${far.port}` } });
  await bridge.invoke('start_tunnel', { sessionId, spec: { type: 'D', local: String(socks), remote: '' } });
  await waitForPort(local, 'our local forward');
  await waitForPort(socks, 'our SOCKS5 proxy');
  const route = { ...sshd, port };
  const withC = await startOpensshTunnels(work, key, route, far.port, true);
  stops.push(withC.stop);
  const plain = await startOpensshTunnels(work, key, route, far.port, false);
  stops.push(plain.stop);
  for (const kind of ['L', 'D']) {
    for (const direction of ['up', 'down']) {
      for (const payload of PAYLOADS) {
        const target = kind === 'D' ? far.port : null;
        const ours = await throughTunnel(kind === 'L' ? local : socks, target, direction, payload);
        const c = await throughTunnel(kind === 'L' ? withC.local : withC.socks, target, direction, payload);
        const p = await throughTunnel(kind === 'L' ? plain.local : plain.socks, target, direction, payload);
        report(`${prefix}tunnel -${kind} ${direction === 'up' ? 'upload  ' : 'download'} ${payload.name}`, ours, c, p, `ssh -${kind}`, TUNNEL_TARGET);
      }
    }
  }
}

function fresh(name) {
  const dir = path.join(work, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return dir;
}

function freshRemote(name) {
  const dir = path.join(remote, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  chownSync(dir, uid, gid);
  return dir;
}

async function sftpTimed(sessionId, cmd, args) {
  const t0 = performance.now();
  await bridge.invoke(cmd, { sessionId, ...args });
  return (performance.now() - t0) / 1000;
}

// One file each way per payload: ours through the bridge's transfer commands, then OpenSSH's
// sftp with and without -C through the same port.
async function fileCases(sessionId, port, prefix) {
  const route = { ...sshd, port };
  for (const payload of PAYLOADS) {
    const src = path.join(work, `${payload.name}.bin`);
    writePayloadFile(src, payload.block, BYTES);
    const remoteSrc = path.join(remote, `${payload.name}.bin`);
    writePayloadFile(remoteSrc, payload.block, BYTES);
    chownSync(remoteSrc, uid, gid);
    const downPeer = (compress) => sftpBatch(work, key, route, `get ${remoteSrc} ${fresh('peer-down')}/f\n`, compress);
    const down = await sftpTimed(sessionId, 'sftp_download_file', { remotePath: remoteSrc, localPath: path.join(fresh('ours-down'), 'f') });
    if (statSync(path.join(work, 'ours-down', 'f')).size !== BYTES) throw new Error('download incomplete');
    report(`${prefix}sftp download file ${payload.name}`, down, downPeer(true), downPeer(false), 'sftp', FILE_TARGET);
    const up = await sftpTimed(sessionId, 'sftp_upload_file', { localPath: src, remotePath: path.join(freshRemote('ours-up'), 'f') });
    const upPeer = (compress) => sftpBatch(work, key, route, `put ${src} ${freshRemote('peer-up')}/f\n`, compress);
    report(`${prefix}sftp upload file ${payload.name}`, up, upPeer(true), upPeer(false), 'sftp', FILE_TARGET);
    rmSync(remoteSrc, { force: true });
    rmSync(src, { force: true });
  }
}

// The small-file tree both ways, against `sftp -r` (recursive get and put) with and without -C.
async function treeCases(sessionId) {
  const tree = path.join(work, 'tree');
  treeOf(tree, TREE_FILES, PAYLOADS[1].block);
  const remoteTree = path.join(remote, 'tree');
  treeOf(remoteTree, TREE_FILES, PAYLOADS[1].block);
  chownTree(remoteTree, uid, gid);
  const down = await sftpTimed(sessionId, 'sftp_download_dir', { remotePath: remoteTree, localPath: fresh('ours-tree-down') });
  const got = countFiles(path.join(work, 'ours-tree-down'));
  if (got !== TREE_FILES) throw new Error(`tree download brought ${got} of ${TREE_FILES} files`);
  const downPeer = (compress) => sftpBatch(work, key, sshd, `get -r ${remoteTree} ${fresh('peer-tree-down')}\n`, compress);
  report(`sftp download tree (${TREE_FILES} files)`, down, downPeer(true), downPeer(false), 'sftp -r', TREE_TARGET);
  const up = await sftpTimed(sessionId, 'sftp_upload_dir', { localPath: tree, remotePath: freshRemote('ours-tree-up') });
  const upPeer = (compress) => sftpBatch(work, key, sshd, `put -r ${tree} ${freshRemote('peer-tree-up')}\n`, compress);
  report(`sftp upload tree (${TREE_FILES} files)`, up, upPeer(true), upPeer(false), 'sftp -r', TREE_TARGET);
}

try {
  await bridge.invoke('create_profile', { name: 'bench', password: 'bench-password-1' });
  mkdirSync(remote, { recursive: true });
  chownSync(remote, uid, gid);
  const near = !ONLY || ['tunnel', 'sftp', 'tree'].includes(ONLY);
  if (near) {
    await connectSession(bridge, events, SESSION, sshd.port);
    await bridge.invoke('sftp_list_dir', { sessionId: SESSION, path: '' });
    console.log(`data path through the bridge's command path: ${MIB} MiB per tunnel and file case, trees of ${TREE_FILES} files of ${SMALL_FILE_BYTES} bytes`);
    if (!ONLY || ONLY === 'tunnel') await tunnelCases(SESSION, sshd.port, '');
    if (!ONLY || ONLY === 'sftp') await fileCases(SESSION, sshd.port, '');
    if (!ONLY || ONLY === 'tree') await treeCases(SESSION);
  }
  if (ONLY === 'far') {
    const relay = await startRelay(sshd.port, FAR_DELAY_MS);
    stops.push(relay.stop);
    await connectSession(bridge, events, SESSION_FAR, relay.port);
    await bridge.invoke('sftp_list_dir', { sessionId: SESSION_FAR, path: '' });
    console.log(`data path through a relay of ${2 * FAR_DELAY_MS} ms round trip (every peer through the same relay): ${MIB} MiB per case`);
    await tunnelCases(SESSION_FAR, relay.port, 'far ');
    await fileCases(SESSION_FAR, relay.port, 'far ');
  }
} finally {
  for (const stop of stops.reverse()) await stop();
  events.close();
  far.close();
  await bridge.stop();
  await sshd.stop();
  rmSync(remote, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
  rmSync(dataDir, { recursive: true, force: true });
}
