// The logins manager's rules: the blank forms, what Save checks and sends
// for each kind of login and for a key, the card texts and the questions.
export function blankLoginForm() {
  return { id: null, name: '', auth_type: 'password', username: '', password: '', key_id: null, revealFailed: false };
}

export function blankKeyForm() {
  return { id: null, name: '', public_key: '', private_key: '', passphrase: '' };
}

// The editor's form for a saved login and the password its reveal gave
// (or the reveal's error, which leaves the password empty).
export function loginFormOf(login, password, revealError = null) {
  return {
    id: login.id,
    name: login.name ?? '',
    auth_type: login.auth_type || 'password',
    username: login.username ?? '',
    password: revealError ? '' : (password ?? ''),
    key_id: login.key_id ?? null,
    revealFailed: Boolean(revealError),
    revealError,
  };
}

export function keyFormOf(key, secrets) {
  return {
    id: key.id,
    name: key.name ?? '',
    public_key: key.public_key ?? '',
    private_key: secrets?.private_key ?? '',
    passphrase: secrets?.passphrase ?? '',
  };
}

// edit_credential replaces the stored password with what it is given, so
// after a failed reveal a password login may only be saved once a new
// password was typed: saving the empty field would wipe the stored one.
export function loginSaveBlocked(form) {
  return Boolean(form.revealFailed) && (form.auth_type || 'password') === 'password' && form.password === '';
}

export function loginValidation(form) {
  if (!form.name) return 'Name is required.';
  if (form.auth_type === 'key' && (form.key_id === null || form.key_id === undefined || form.key_id === '')) {
    return 'Please select a linked SSH Private Key.';
  }
  return null;
}

export function loginSaveArgs(form) {
  const authType = form.auth_type || 'password';
  const isKey = authType === 'key';
  return {
    name: form.name,
    authType,
    username: (form.username ?? '').trim() || 'root',
    password: isKey ? null : form.password ? form.password : null,
    keyId: isKey ? Number.parseInt(form.key_id, 10) : null,
  };
}

export function keyValidation(form) {
  if (!form.name || !form.private_key) return 'Name and Private Key are required.';
  return null;
}

export function keySaveArgs(form) {
  return {
    name: form.name,
    publicKey: form.public_key,
    privateKey: form.private_key,
    passphrase: form.passphrase ? form.passphrase : null,
  };
}

export function publicKeyPreview(publicKey) {
  return `${(publicKey ?? '').slice(0, 24)}...`;
}

export function deleteLoginQuestion(login) {
  return {
    title: 'Delete saved password?',
    message: `\u201c${login.name}\u201d will be removed. Servers using this login will lose it.`,
    destructive: true,
  };
}

export function deleteKeyQuestion(key) {
  return {
    title: 'Delete SSH key?',
    message: `\u201c${key.name}\u201d will be removed. This key cannot be recovered.`,
    destructive: true,
  };
}

export const GENERATE_KEY_PROMPT = Object.freeze({
  title: 'Generate SSH key',
  message: "Give this key a name — it's just for your reference here in Tessaline.",
  placeholder: 'e.g. laptop-2026',
  okLabel: 'Generate',
  validate: (name) => (name ? null : 'Name is required'),
});
