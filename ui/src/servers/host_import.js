// The host import dialog's logic: the add_server arguments of one parsed
// host entry, the selection, and the import run with its summary.
import { errorText } from '../shell/error_text.js';


export function importArgs(entry) {
  const user = typeof entry.user === 'string' ? entry.user.trim() : '';
  return {
    name: entry.host_alias,
    host: entry.hostname ? entry.hostname : entry.host_alias,
    port: entry.port ? entry.port : 22,
    username: user || 'root',
    password: null,
    credentialId: null,
    folderId: null,
    proxyType: 'none',
    proxyHost: '',
    proxyPort: 1080,
    tunnels: [],
    authType: 'custom_pass',
    keyId: null,
    autostart: false,
    mirrors: [],
    color: null,
  };
}

// Aliases are the selection keys: every entry with that alias follows.
export function toggleAlias(selected, alias) {
  const next = new Set(selected);
  if (next.has(alias)) next.delete(alias);
  else next.add(alias);
  return next;
}

// Entries that share an alias share one selection key, so "every entry is
// selected" is read per entry, not from the number of keys.
export function toggleAll(selected, entries) {
  if (allSelected(selected, entries)) return new Set();
  return new Set(entries.map((e) => e.host_alias));
}

export function allSelected(selected, entries) {
  return entries.length > 0 && entries.every((e) => selected.has(e.host_alias));
}

// One add_server at a time, in list order; a failure does not stop the rest.
export async function importSelected(entries, selected, invoke) {
  let imported = 0;
  let failed = 0;
  let lastError = null;
  const failedAliases = [];
  for (const entry of entries) {
    if (!selected.has(entry.host_alias)) continue;
    try {
      await invoke('add_server', importArgs(entry));
      imported += 1;
    } catch (e) {
      failed += 1;
      lastError = errorText(e);
      failedAliases.push(entry.host_alias);
    }
  }
  return { imported, failed, lastError, failedAliases };
}

// The error text alone seldom says which entry it belongs to, so the
// summary names the entries that failed.
export function importSummary({ imported, failed, lastError, failedAliases = [] }) {
  if (failed === 0) return null;
  const names = failedAliases.length > 0 ? ` (${failedAliases.join(', ')})` : '';
  return `${imported} imported, ${failed} failed${names}${lastError ? `: ${lastError}` : ''}`;
}

export function entryAddress(entry) {
  const user = entry.user ? `${entry.user}@` : '';
  return `${user}${entry.hostname ?? ''}${entry.port ? `:${entry.port}` : ''}`;
}
