// Titles and hints of the administration views' error boxes, by what the
// error text says, and the probe status line beside the Refresh button.
const PROBE_RULES = [
  [['session is not connected', 'session not connected'], 'Session is disconnected', 'Reconnect to fetch fresh data.'],
  [['timed out', 'timeout'], "Server didn't respond in time", 'It may be under load. Try again, or run the command in the terminal.'],
  [['permission denied', 'not authorized', 'interactive authentication'], 'Permission denied', 'This action needs root. Configure NOPASSWD sudo or run as root.'],
];

const DOCKER_RULES = [
  [['session is not connected', 'session not connected'], 'Session is disconnected', 'Reconnect to fetch fresh data.'],
  [['timed out', 'timeout'], "Server didn't respond in time", 'Docker may be hung. Try again or check the daemon.'],
  [['cannot connect to the docker daemon'], 'Cannot reach the Docker daemon', 'Add the SSH user to the `docker` group or grant NOPASSWD sudo.'],
  [['permission denied'], 'Permission denied', 'Configure NOPASSWD sudo on the host for `docker`.'],
  [['no such container'], 'Container no longer exists', 'It may have been removed since the list was fetched. Refresh.'],
  [['no such image'], 'Image not found', null],
  [['no shell found in container'], 'No shell in container', 'Distroless or scratch image — interactive exec not possible.'],
];

function classify(rules, text, fallback) {
  const t = String(text ?? '');
  const lower = t.toLowerCase();
  for (const [needles, title, hint] of rules) if (needles.some((n) => lower.includes(n))) return { title, hint };
  return { title: t || fallback, hint: null };
}

export function probeError(text) {
  return classify(PROBE_RULES, text, 'Probe failed');
}

export function dockerError(text) {
  return classify(DOCKER_RULES, text, 'Action failed');
}

export function statusLine(state) {
  if (!state) return '';
  if (state.meta?.exec_ms !== undefined && state.meta?.exec_ms !== null) {
    return `Probed in ${state.meta.exec_ms} ms${state.meta.truncated ? ' · output truncated' : ''}`;
  }
  if (state.loading) return 'Probing…';
  return state.loaded ? '' : 'Pending';
}
