// The profile screen's rules: the merged list of local and cloud profiles,
// the checks before creating one, and the screen's sentences.

// Local rows first, then cloud-only rows; each group by name in the
// locale-aware order. A cloud profile joins the local row of the same name
// compared in lower case, which keeps its local spelling.
export function mergeProfiles(localNames, cloudProfiles, compare = (a, b) => a.localeCompare(b)) {
  const rows = new Map();
  for (const name of localNames ?? []) rows.set(String(name).toLowerCase(), { name, local: true, cloud: null });
  for (const cloud of cloudProfiles ?? []) {
    const key = String(cloud.name).toLowerCase();
    const row = rows.get(key);
    if (row) row.cloud = cloud;
    else rows.set(key, { name: cloud.name, local: false, cloud });
  }
  const all = [...rows.values()];
  const byName = (a, b) => compare(a.name, b.name);
  return [...all.filter((r) => r.local).sort(byName), ...all.filter((r) => !r.local).sort(byName)];
}

// The cloud list keeps the profiles that still hold records.
export function liveCloudProfiles(list) {
  return (list ?? []).filter((p) => Number(p.live_records) > 0);
}

export function badgeOf(row) {
  if (row.local && row.cloud) return 'synced';
  return row.local ? 'device' : 'cloud';
}

export function isCreateMode({ createFlag, loading, localNames, cloudProfiles }) {
  return createFlag || (!loading && (localNames ?? []).length === 0 && (cloudProfiles ?? []).length === 0);
}

export function subtitle({ loading, createMode, mergedEmpty }) {
  if (loading) return ' ';
  if (createMode) return mergedEmpty ? "Let's set up your first profile." : 'Create a new profile.';
  return '';
}

// After a reload the selection stays when the name is still listed, else
// moves to the first name (or none).
export function nextSelection(names, selected) {
  if (names.includes(selected)) return selected;
  return names[0] ?? '';
}

const MIN_PASSWORD_LENGTH = 8;

export function checkUnlock(selected, password) {
  if (!selected) return 'Pick a profile first.';
  if (!password) return 'Type your password.';
  return null;
}

// The password asked for to get a cloud profile onto this device: kept as
// typed, but one of blanks only is no answer.
export function restorePasswordProblem(password) {
  return String(password ?? '').trim() ? null : 'Enter the password';
}

export function checkCreate(name, password, confirmation) {
  if (!String(name).trim()) return 'Pick a name.';
  if (!password) return 'Set a password.';
  if (password.length < MIN_PASSWORD_LENGTH) return 'Use at least 8 characters — this password protects every saved credential.';
  if (confirmation !== password) return "Passwords don't match.";
  return null;
}

// Unlock and create show the back end's text, except a failed decryption.
export function unlockFailureText(error) {
  return String(error).toLowerCase().includes('decrypt') ? 'Wrong password.' : String(error);
}

// "[CLOUD] INVALID_EMAIL" gives "INVALID_EMAIL".
export { stripAreaTag } from '../shell/record_lists.js';

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export const texts = {
  exported: (path) => `Exported to ${path}`,
  imported: (name) => `Imported as "${name}". Open it with the original password.`,
  cloudDeleted: (name, count) => `Removed "${name}" from the cloud (${plural(count, 'record')}).`,
  restored: (name, pulled) => `"${name}" is now on this device — pulled ${plural(pulled, 'item')}. Open it below with the same password.`,
  cloudOnly: (count) => `Not on this device yet · ${plural(count, 'item')}. Get it with this profile's password.`,
  removeLocal: (name, inCloud) =>
    `Remove "${name}" from this device?\n\n${
      inCloud
        ? 'The encrypted file here is deleted. It stays in your cloud — you can Get it again anytime with its password.'
        : 'The encrypted file here is deleted. This profile is not in your cloud, so it will be gone for good.'
    }`,
  deleteCloud: (name) =>
    `Delete "${name}" from your cloud?\n\nThis erases its synced copy and its restore key from the cloud. Copies already on your devices are NOT touched. This can't be undone.`,
  newVersion: (latest) => `New version v${latest} available`,
};

export function hasCloudTwin(cloudProfiles, name) {
  const key = String(name).toLowerCase();
  return (cloudProfiles ?? []).some((p) => String(p.name).toLowerCase() === key);
}
