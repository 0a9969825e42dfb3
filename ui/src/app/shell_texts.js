// The shell's own sentences that depend on a count or a name.
function plural(n) {
  return n === 1 ? '' : 's';
}

export function lockQuestion(n) {
  return {
    title: 'Switch profile?',
    message: `You have ${n} open SSH session${plural(n)}. Switching will disconnect ${n === 1 ? 'it' : 'them all'} and take you back to the profile picker.`,
    okLabel: 'Switch',
    cancelLabel: 'Stay',
    destructive: true,
  };
}

export function closeWindowQuestion(n) {
  return {
    title: 'Close Tessaline?',
    message: `${n} SSH session${plural(n)} ${n === 1 ? 'is' : 'are'} still connected. Closing now disconnects ${n === 1 ? 'it' : 'them all'} and aborts any in-flight transfers.`,
    okLabel: 'Close anyway',
    cancelLabel: 'Stay',
    destructive: true,
  };
}

export const CLOSE_SESSION_QUESTION = Object.freeze({
  title: 'Close this session?',
  message: 'The SSH connection will be dropped.',
  okLabel: 'Close',
  destructive: true,
});

export function unlockedEntry(name) {
  return `Profile "${name}" unlocked.`;
}

export function autostartEntry(count) {
  return `Autostart: opened ${count} node${plural(count)}.`;
}

export function folderRenamedEntry(name) {
  return `Folder renamed to "${name}".`;
}

export function profileButtonTitle(name) {
  return name ? `Profile — ${name}` : 'Profile';
}

export function splitTabTitle(name, inSplit) {
  return inSplit ? `${name} · split beside current view (Ctrl-click to unpair)` : name;
}
