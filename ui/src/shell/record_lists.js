// The six record lists of the open profile: the command that reloads each
// and the activity code of its failure.
export const RECORD_LISTS = Object.freeze([
  { key: 'servers', command: 'get_servers', code: 'SYNC_SERVERS' },
  { key: 'credentials', command: 'get_credentials', code: 'SYNC_CREDENTIALS' },
  { key: 'sshKeys', command: 'get_ssh_keys', code: 'SYNC_SSH_KEYS' },
  { key: 'folders', command: 'get_folders', code: 'SYNC_FOLDERS' },
  { key: 'commands', command: 'get_commands', code: 'SYNC_COMMANDS' },
  { key: 'notes', command: 'get_notes', code: 'SYNC_NOTES' },
]);

export function emptyRecordLists() {
  return Object.fromEntries(RECORD_LISTS.map((l) => [l.key, []]));
}

// Failures are "CODE: error"; the view code and the text, nothing else.
export function failureEntry(code, error) {
  return `${code}: ${error}`;
}

// "[SHARE] NO_ACCOUNT: …" → "NO_ACCOUNT: …": one leading bracketed area tag
// of capitals and underscores, and the blanks after it.
export function stripAreaTag(error) {
  return String(error ?? '').replace(/^\[[A-Z_]+\]\s*/, '');
}

// The servers to open when a profile is unlocked, in list order; a tab that
// is open already is not opened twice (withTab).
export function autostartServers(servers) {
  return (servers ?? []).filter((s) => Boolean(s.autostart));
}
