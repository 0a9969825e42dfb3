// The options every OpenSSH peer of the bridge benchmarks runs with: no user configuration, the
// bench's own key and known-hosts file in `work`, never a prompt.
import path from 'node:path';

export function opensshOptions(work, key) {
  return [
    '-F', '/dev/null',
    '-o', 'BatchMode=yes',
    '-o', 'StrictHostKeyChecking=accept-new',
    '-o', `UserKnownHostsFile=${path.join(work, 'known_hosts')}`,
    '-o', 'IdentitiesOnly=yes',
    '-i', key,
  ];
}
