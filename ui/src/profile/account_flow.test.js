import { describe, expect, test } from 'vitest';
import { beforeAction, failed, initialAccount, move, opened, setUpReady, sharedWithMe, succeeded } from './account_flow.js';

const at = (screen, fields = {}) => ({ ...initialAccount(), screen, ...fields });

describe('moves', () => {
  test.each([
    ['chooser', 'signIn', 'sign-in'],
    ['chooser', 'createAccount', 'sign-up-email'],
    ['chooser', 'haveVerifyToken', 'sign-up-verify'],
    ['sign-in', 'emailLink', 'link-email'],
    ['sign-in', 'forgot', 'forgot-email'],
    ['forgot-email', 'haveResetToken', 'forgot-reset'],
    ['link-email', 'haveLoginToken', 'link-verify'],
    ['sign-in', 'back', 'chooser'],
    ['forgot-reset', 'back', 'chooser'],
    ['link-verify', 'back', 'chooser'],
    ['sign-up-verify', 'back', 'chooser'],
    ['sign-up-password', 'back', 'sign-up-password'],
    ['signed-in', 'back', 'signed-in'],
    ['chooser', 'forgot', 'chooser'],
  ])('%s --%s--> %s', (from, name, to) => {
    expect(move(at(from), name).screen).toBe(to);
  });

  test('choosing sign-in clears the fields; forgot keeps the e-mail and drops the password', () => {
    const typed = at('chooser', { email: 'a@x', password: 'pw', error: 'e', success: 's' });
    expect(move(typed, 'signIn')).toMatchObject({ email: '', password: '', error: null, success: null });
    const signIn = at('sign-in', { email: 'a@x', password: 'pw', error: 'e' });
    expect(move(signIn, 'forgot')).toMatchObject({ screen: 'forgot-email', email: 'a@x', password: '', error: null });
    // Forgot, then "Already have a reset token?": no call on the way.
    expect(move(move(signIn, 'forgot'), 'haveResetToken').screen).toBe('forgot-reset');
  });
});

describe('opening', () => {
  test.each([
    ['chooser', false, 'chooser'],
    ['sign-in', false, 'chooser'],
    ['link-verify', false, 'chooser'],
    ['sign-up-verify', false, 'sign-up-verify'],
    ['sign-up-password', false, 'sign-up-password'],
    ['sign-up-password', true, 'signed-in'],
    ['chooser', true, 'signed-in'],
  ])('reopened in %s, signed in %s → %s', (screen, signedIn, to) => {
    const s = opened(at(screen, { email: 'a@x' }), { signed_in: signedIn, email: signedIn ? 'a@x' : null });
    expect(s.screen).toBe(to);
    if (signedIn) expect(s.signedInEmail).toBe('a@x');
  });

  test('a sign-up in progress keeps its fields across a reopening', () => {
    const s = at('sign-up-password', { email: 'new@x', claimToken: 'claim-1', password: 'half' });
    expect(opened(s, { signed_in: false, email: null })).toEqual(s);
  });
});

describe('checks before a call', () => {
  test.each([
    ['signIn', { email: '  ', password: 'x' }, 'Email and password required'],
    ['signIn', { email: 'a@x', password: '' }, 'Email and password required'],
    ['requestReset', { email: ' ' }, 'Enter your email'],
    ['requestLink', { email: '' }, 'Enter your email'],
    ['signUp', { email: '' }, 'Enter your email'],
    ['resetPassword', { resetToken: ' ', password: 'longenough', confirmation: 'longenough' }, 'Paste the reset token from your email'],
    ['resetPassword', { resetToken: 't', password: '7chars!', confirmation: '7chars!' }, 'Password must be at least 8 characters'],
    ['resetPassword', { resetToken: 't', password: 'longenough', confirmation: 'different' }, "Passwords don't match"],
    ['signInWithLink', { loginToken: '  ' }, 'Paste the sign-in token from your email'],
    ['verify', { verifyToken: '' }, 'Paste the verify token from your email'],
    ['setPassword', { claimToken: null, password: 'longenough', confirmation: 'longenough' }, 'Verify your email first'],
    ['setPassword', { claimToken: 'c', password: 'short', confirmation: 'short' }, 'Password must be at least 8 characters'],
    ['setPassword', { claimToken: 'c', password: 'longenough', confirmation: 'longenougH' }, "Passwords don't match"],
  ])('%s with %j refuses: %s', (name, fields, problem) => {
    const { state, call } = beforeAction(at('chooser', fields), name);
    expect(call).toBe(null);
    expect(state.error).toBe(problem);
  });

  test.each([
    ['signIn', { email: '  Bob@X.test ', password: ' pw with blanks ' }, 'cloud_login', { email: 'Bob@X.test', password: ' pw with blanks ' }],
    ['resetPassword', { resetToken: ' tok ', password: ' longenough', confirmation: ' longenough' }, 'cloud_reset_password', { resetToken: 'tok', password: ' longenough' }],
    ['signInWithLink', { loginToken: ' lt ' }, 'cloud_login_with_link', { loginToken: 'lt' }],
    ['verify', { verifyToken: ' vt\n' }, 'cloud_consume_verify_link', { verifyToken: 'vt' }],
    ['setPassword', { claimToken: 'c', password: 'longenough', confirmation: 'longenough' }, 'cloud_set_password', { claimToken: 'c', password: 'longenough' }],
    ['signOut', {}, 'cloud_logout', {}],
  ])('%s sends %s trimmed where it should', (name, fields, command, args) => {
    expect(beforeAction(at('chooser', fields), name).call).toEqual({ command, args });
  });

  test('the mailing actions clear the success text, the others keep it', () => {
    const s = at('sign-up-verify', { success: 'old', error: 'e', email: 'a@x', verifyToken: 'v' });
    expect(beforeAction(s, 'signUp').state).toMatchObject({ success: null, error: null });
    expect(beforeAction(s, 'verify').state).toMatchObject({ success: 'old', error: null });
  });
});

describe('outcomes', () => {
  test('verify keeps the claim token and the answered e-mail, then asks for a password', () => {
    const s = succeeded(at('sign-up-verify', { verifyToken: 'v' }), 'verify', { claim_token: 'claim', email: 'new@x' });
    expect(s).toMatchObject({ screen: 'sign-up-password', claimToken: 'claim', email: 'new@x', success: 'Email verified. Now set a password for your account.' });
  });

  test.each([
    ['resetPassword', 'Password updated and signed in. Other devices have been signed out.'],
    ['setPassword', 'Account created and signed in.'],
    ['signIn', null],
    ['signInWithLink', null],
  ])('%s signed in: the account screen with %j', (name, success) => {
    const s = succeeded(at('sign-in', { email: 'a@x', password: 'secret123' }), name, { signed_in: true, email: 'a@x' });
    expect(s).toMatchObject({ screen: 'signed-in', signedInEmail: 'a@x', password: '', success });
  });

  test('an answer that does not say signed in leaves the screen', () => {
    const s = at('sign-in', { email: 'a@x' });
    expect(succeeded(s, 'signIn', { signed_in: false })).toBe(s);
  });

  test.each([
    ['requestReset', 'forgot-reset'],
    ['requestLink', 'link-verify'],
    ['signUp', 'sign-up-verify'],
  ])('%s goes on to %s with its notice', (name, screen) => {
    const s = succeeded(at('chooser'), name, null);
    expect(s.screen).toBe(screen);
    expect(s.success).toMatch(/Paste the token below\.$/);
  });

  test('sign out forgets the account and clears the fields', () => {
    const s = succeeded(at('signed-in', { signedInEmail: 'a@x', email: 'a@x' }), 'signOut', null);
    expect(s).toMatchObject({ screen: 'chooser', signedInEmail: null, email: '' });
  });

  test('a failure shows the text unchanged and keeps the screen', () => {
    expect(failed(at('sign-in'), '[CLOUD] INVALID_CREDENTIALS: bad\nline')).toMatchObject({ screen: 'sign-in', error: '[CLOUD] INVALID_CREDENTIALS: bad\nline' });
  });
});

test('shared with me leaves out own shares', () => {
  expect(sharedWithMe([{ role: 'owner' }, { role: 'editor' }, { role: 'user' }, { role: 'odd' }]).map((e) => e.role)).toEqual(['editor', 'user', 'odd']);
  expect(setUpReady('Team', 3)).toBe('"Team" is ready — pulled 3 item(s). Open it from the profile list.');
  expect(setUpReady('Team', 1, { email: 'o@x', fingerprint: 'abcd 0123 4567 89ef' })).toBe(
    '"Team" is ready — pulled 1 item(s). Open it from the profile list.\nKey of o@x: abcd 0123 4567 89ef',
  );
});
