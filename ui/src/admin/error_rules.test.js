import { expect, test } from 'vitest';
import { dockerError, probeError, statusLine } from './error_rules.js';

test.each([
  ['Session not connected', 'Session is disconnected'],
  ['probe timed out after 10s', "Server didn't respond in time"],
  ['Interactive authentication required.', 'Permission denied'],
  ['channel open failed', 'channel open failed'],
  ['', 'Probe failed'],
])('probe %j', (text, title) => expect(probeError(text).title).toBe(title));

test.each([
  ['docker command timed out after 15s', "Server didn't respond in time"],
  ['Cannot connect to the Docker daemon at unix:///var/run/docker.sock', 'Cannot reach the Docker daemon'],
  ['dial unix /var/run/docker.sock: connect: permission denied', 'Permission denied'],
  ['Error response from daemon: No such container: web', 'Container no longer exists'],
  ['Error: No such image: x', 'Image not found'],
  ['invalid compose file path', 'invalid compose file path'],
  ['', 'Action failed'],
])('docker %j', (text, title) => expect(dockerError(text).title).toBe(title));

test.each([
  [{ loaded: true, loading: false, meta: { exec_ms: 812, truncated: true } }, 'Probed in 812 ms · output truncated'],
  [{ loaded: true, loading: true, meta: { exec_ms: 40, truncated: false } }, 'Probed in 40 ms'],
  [{ loaded: false, loading: true, meta: null }, 'Probing…'],
  [{ loaded: false, loading: false, meta: null }, 'Pending'],
  [null, ''],
])('status line %#', (state, want) => expect(statusLine(state)).toBe(want));
