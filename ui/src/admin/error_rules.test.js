import { expect, test } from 'vitest';
import { dockerError, probeError } from './error_rules.js';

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
