// The cloud account dialog as a state machine: which screen follows which,
// what each action checks before it calls the service, and which fields an
// outcome clears. The component only draws the current screen and runs the
// command an action names.

// Moves the user makes without calling anything: [from, move] → to. A move
// missing here leaves the screen as it is.
const MOVES = Object.freeze({
  chooser: { signIn: 'sign-in', createAccount: 'sign-up-email', haveVerifyToken: 'sign-up-verify' },
  'sign-in': { back: 'chooser', emailLink: 'link-email', forgot: 'forgot-email' },
  'forgot-email': { back: 'chooser', haveResetToken: 'forgot-reset' },
  'forgot-reset': { back: 'chooser' },
  'link-email': { back: 'chooser', haveLoginToken: 'link-verify' },
  'link-verify': { back: 'chooser' },
  'sign-up-email': { back: 'chooser' },
  'sign-up-verify': { back: 'chooser' },
  'sign-up-password': {},
  'signed-in': {},
});

const EMPTY_FIELDS = Object.freeze({
  email: '',
  password: '',
  confirmation: '',
  verifyToken: '',
  resetToken: '',
  loginToken: '',
  claimToken: null,
});

export function initialAccount() {
  return { screen: 'chooser', ...EMPTY_FIELDS, signedInEmail: null, error: null, success: null };
}

function clearFields(s) {
  return { ...s, ...EMPTY_FIELDS, error: null, success: null };
}

// A move by the user. Choosing sign-in or create clears the fields; going
// back, or to the e-mail link and forgot screens, clears the messages (the
// last two also the password).
export function move(s, name) {
  const to = MOVES[s.screen]?.[name];
  if (!to) return s;
  if (name === 'signIn' || name === 'createAccount') return { ...clearFields(s), screen: to };
  if (name === 'emailLink' || name === 'forgot') return { ...s, screen: to, error: null, success: null, password: '' };
  if (name === 'haveVerifyToken') return { ...s, screen: to };
  return { ...s, screen: to, error: null, success: null };
}

// Opening the dialog with the stored account's status: signed in shows the
// account; signed out keeps a sign-up in progress and otherwise starts over.
export function opened(s, status) {
  if (status?.signed_in) return { ...s, screen: 'signed-in', signedInEmail: status.email ?? null };
  if (s.screen === 'sign-up-verify' || s.screen === 'sign-up-password') return s;
  return { ...s, screen: 'chooser' };
}

// The actions that call the service: the check before the call (first
// failure wins), the command and its arguments. E-mails and tokens are sent
// trimmed, passwords as typed.
const ACTIONS = Object.freeze({
  signIn: {
    check: (s) => (!s.email.trim() || !s.password ? 'Email and password required' : null),
    command: 'cloud_login',
    args: (s) => ({ email: s.email.trim(), password: s.password }),
  },
  requestReset: {
    mail: true,
    check: (s) => (!s.email.trim() ? 'Enter your email' : null),
    command: 'cloud_request_password_reset',
    args: (s) => ({ email: s.email.trim() }),
  },
  resetPassword: {
    check: (s) => {
      if (!s.resetToken.trim()) return 'Paste the reset token from your email';
      if (s.password.length < 8) return 'Password must be at least 8 characters';
      if (s.confirmation !== s.password) return "Passwords don't match";
      return null;
    },
    command: 'cloud_reset_password',
    args: (s) => ({ resetToken: s.resetToken.trim(), password: s.password }),
  },
  requestLink: {
    mail: true,
    check: (s) => (!s.email.trim() ? 'Enter your email' : null),
    command: 'cloud_request_login_link',
    args: (s) => ({ email: s.email.trim() }),
  },
  signInWithLink: {
    check: (s) => (!s.loginToken.trim() ? 'Paste the sign-in token from your email' : null),
    command: 'cloud_login_with_link',
    args: (s) => ({ loginToken: s.loginToken.trim() }),
  },
  signUp: {
    mail: true,
    check: (s) => (!s.email.trim() ? 'Enter your email' : null),
    command: 'cloud_signup',
    args: (s) => ({ email: s.email.trim() }),
  },
  verify: {
    check: (s) => (!s.verifyToken.trim() ? 'Paste the verify token from your email' : null),
    command: 'cloud_consume_verify_link',
    args: (s) => ({ verifyToken: s.verifyToken.trim() }),
  },
  setPassword: {
    check: (s) => {
      if (!s.claimToken) return 'Verify your email first';
      if (s.password.length < 8) return 'Password must be at least 8 characters';
      if (s.confirmation !== s.password) return "Passwords don't match";
      return null;
    },
    command: 'cloud_set_password',
    args: (s) => ({ claimToken: s.claimToken, password: s.password }),
  },
  signOut: { check: () => null, command: 'cloud_logout', args: () => ({}) },
});

// Before the call: the error cleared (the success too for the three that
// send an e-mail), and the check's message when it refuses.
export function beforeAction(s, name) {
  const a = ACTIONS[name];
  const cleared = { ...s, error: null, success: a.mail ? null : s.success };
  const problem = a.check(cleared);
  return problem ? { state: { ...cleared, error: problem }, call: null } : { state: cleared, call: { command: a.command, args: a.args(cleared) } };
}

function signedIn(s, answer, success = null) {
  if (!answer?.signed_in) return s;
  return { ...clearFields(s), screen: 'signed-in', signedInEmail: answer.email ?? null, success };
}

// What a successful answer does.
export function succeeded(s, name, answer) {
  switch (name) {
    case 'signIn':
    case 'signInWithLink':
      return signedIn(s, answer);
    case 'resetPassword':
      return signedIn(s, answer, 'Password updated and signed in. Other devices have been signed out.');
    case 'setPassword':
      return signedIn(s, answer, 'Account created and signed in.');
    case 'requestReset':
      return { ...s, screen: 'forgot-reset', success: 'If that email is registered, a reset link is on its way. Paste the token below.' };
    case 'requestLink':
      return { ...s, screen: 'link-verify', success: 'If that email is registered, a sign-in link is on its way. Paste the token below.' };
    case 'signUp':
      return { ...s, screen: 'sign-up-verify', success: 'Check your inbox for the verification link. Paste the token below.' };
    case 'verify':
      return {
        ...s,
        claimToken: answer?.claim_token ?? null,
        email: answer?.email ?? s.email,
        screen: 'sign-up-password',
        success: 'Email verified. Now set a password for your account.',
      };
    case 'signOut':
      return { ...clearFields(s), screen: 'chooser', signedInEmail: null };
    default:
      return s;
  }
}

// A failed call shows the service's text unchanged; the screen stays.
export function failed(s, error) {
  return { ...s, error: String(error) };
}

// The shared-with-you list leaves out the profiles the user shares himself.
export function sharedWithMe(list) {
  return (list ?? []).filter((e) => e.role !== 'owner');
}

// With the owner's key fingerprint when the acceptance checked it, so the
// user can compare it with what the owner sees beside their own identity.
export function setUpReady(name, pulled, ownerKey = null) {
  const n = Number(pulled) || 0;
  const ready = `"${name}" is ready — pulled ${n} item(s). Open it from the profile list.`;
  return ownerKey ? `${ready}\nKey of ${ownerKey.email}: ${ownerKey.fingerprint}` : ready;
}

export const SHARE_UNLOCK_PROMPT = Object.freeze({
  title: 'Unlock sharing',
  message:
    'Sharing has its own passphrase — it protects the key these profiles are locked to. Enter yours, or pick one now if this is your first time. It never leaves this device.',
  placeholder: 'Sharing passphrase (min 8)',
  password: true,
  okLabel: 'Continue',
  validate: (v) => (v.length < 8 ? 'At least 8 characters' : null),
});
