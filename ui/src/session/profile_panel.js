// The profile panel's rules and texts, apart from the view so each has a
// table test: sizes, stamp ages, the in-sync summary, the stuck-copy note,
// the invitation address and the panel's sentences.
export { stripAreaTag } from '../shell/record_lists.js';

export const SYNC_INTERVALS = Object.freeze([1, 2, 5, 10, 15, 30]);
export const LARGE_PROFILE_BYTES = 5 * 1024 * 1024;
const NODES_SHOWN = 8;
export const SUCCESS_MS = 4000;

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// The age of an HLC stamp: its first 15 characters are milliseconds.
export function stampAge(stamp, nowMs) {
  const ms = Number(String(stamp ?? '').slice(0, 15));
  if (!Number.isFinite(ms) || ms <= 0) return '';
  const s = Math.floor((nowMs - ms) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

// How far this device is from the cloud copy, or null without a diff.
export function diffSummary(diff) {
  if (!diff) return null;
  const push = Number(diff.needs_push) || 0;
  const pull = Number(diff.needs_pull) || 0;
  if (push + pull === 0) return 'Everything is in sync with the cloud.';
  const parts = [];
  if (push > 0) parts.push(`${push} to send`);
  if (pull > 0) parts.push(`${pull} to receive`);
  return `${parts.join(' · ')} — run Sync now.`;
}

export function nodesLine(names) {
  const list = names ?? [];
  if (list.length === 0) return null;
  const shown = list.slice(0, NODES_SHOWN).join(', ');
  const more = list.length > NODES_SHOWN ? ` +${list.length - NODES_SHOWN} more` : '';
  return `Nodes: ${shown}${more}`;
}

// The stuck flag after a statistics load: on when the count to receive stays
// the same positive number across two loads, off when it is 0.
export function nextStuck({ stuck, previousPull }, diff) {
  const pull = Number(diff?.needs_pull) || 0;
  let next = stuck;
  if (pull > 0 && pull === previousPull) next = true;
  else if (pull === 0) next = false;
  return { stuck: next, previousPull: pull };
}

export function stuckNote(pull) {
  return `Still ${pull} to receive after syncing. These are almost certainly items this device can't read — pushed by another copy of this profile that had its own key. Syncing will never clear them.`;
}

// The address to invite, or null when it holds no at sign.
export function inviteAddress(text) {
  const email = String(text ?? '')
    .trim()
    .toLowerCase();
  return email.includes('@') ? email : null;
}

export function invitedText(email, role) {
  return `Invited ${email} as ${role === 'user' ? 'Viewer' : 'Editor'}.`;
}

export function replacedText(pushed) {
  const n = Number(pushed) || 0;
  return `Cloud copy replaced — uploaded ${n} item${n === 1 ? '' : 's'}.`;
}

export function headline(status) {
  if (!status?.share_id) return 'This profile lives only on your devices.';
  return status.role === 'owner' ? 'You share this profile. Manage who gets in, below.' : 'Shared with you by someone else.';
}

// The people listed: a revoked member has no access any more, and listing
// them with role buttons would offer actions on nobody.
export function shownMembers(members) {
  return members === null || members === undefined ? null : members.filter((m) => m.status !== 'revoked');
}

export function memberLabel(member, signedInEmail) {
  return member.email === signedInEmail ? `${member.email} (you)` : member.email;
}

// The role button of a member row, for the owner: promote a viewer, demote an editor.
export function roleChange(member) {
  if (member.role === 'user') return { role: 'editor', label: '↑ Editor', title: 'Let them make changes' };
  if (member.role === 'editor') return { role: 'user', label: '↓ Viewer', title: 'Make read-only' };
  return null;
}

export function removeQuestion(email, profile) {
  return {
    title: 'Remove access?',
    message: `${email} loses access to "${profile}" immediately. Any copy already on their device stays there — this stops them receiving future changes.`,
    okLabel: 'Remove',
    destructive: true,
  };
}

export function stopQuestion(isOwner, profile) {
  return isOwner
    ? {
        title: 'Stop sharing this profile?',
        message: `Everyone you invited loses access to "${profile}" immediately. Your own copy stays on this device.`,
        okLabel: 'Stop sharing',
        destructive: true,
      }
    : {
        title: 'Leave this shared profile?',
        message: `You stop receiving changes to "${profile}". The copy on this device stays, and becomes yours alone.`,
        okLabel: 'Leave',
        destructive: true,
      };
}

export const REPLACE_QUESTION = Object.freeze({
  title: 'Replace the cloud copy?',
  message:
    'Everything currently in the cloud for this profile is deleted, then this device uploads its own copy in full.\n\nNothing on this device changes. But any item that exists ONLY in the cloud — including the ones this device can\'t read — is gone for good, and other devices will take this copy as the truth the next time they sync.',
  okLabel: 'Replace cloud copy',
  destructive: true,
});

export const UNLOCK_PROMPT = Object.freeze({
  title: 'Unlock sharing',
  message:
    'Sharing has its own passphrase — it protects the key that shared profiles are locked to. Enter yours, or pick one now if this is your first share. It never leaves this device.',
  placeholder: 'Sharing passphrase (min 8)',
  password: true,
  okLabel: 'Continue',
  validate: (v) => (v.length < 8 ? 'At least 8 characters' : null),
});


// A shared round that could not send because the share's key changed while
// the sharing identity was locked.
export function needsIdentityUnlock(error) {
  return String(error ?? '').includes('unlock your sharing identity to sync this shared profile');
}
