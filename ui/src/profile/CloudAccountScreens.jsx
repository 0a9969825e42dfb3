// The screens of the cloud account dialog, one a state of account_flow.js:
// the chooser, sign in, password reset, sign in by e-mail token, account
// creation with its verification and password, and the signed-in account
// with the profiles other accounts share with the user.
import { useState } from 'react';
import { ArrowLeft, ArrowRight, Check, CheckCircle2, Cloud, Download, KeyRound, LogIn, LogOut, Mail, UserPlus, Users, X } from 'lucide-react';
import { Button } from '../shell/controls/Button.jsx';
import { TextField } from '../shell/controls/TextField.jsx';
import { PasswordField } from '../shell/controls/PasswordField.jsx';
import { InlineError } from '../shell/controls/States.jsx';
import { NoticeBox } from '../shell/controls/NoticeBox.jsx';
import { RoleBadge } from '../shell/RoleBadge.jsx';
import { useSharedWithMe } from './use_shared_with_me.js';

const EMAIL_PLACEHOLDER = 'you@example.com';

function onEnter(action) {
  return (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      action();
    }
  };
}

export function SuccessBox({ text, onClose, testId }) {
  return (
    <NoticeBox tone="green" icon={CheckCircle2} testId={testId} onDismiss={onClose}>
      {text}
    </NoticeBox>
  );
}

export function ErrorBox({ text, onClose, testId }) {
  return (
    <div className="relative">
      <InlineError testId={testId} className="pr-9">
        {text}
      </InlineError>
      <button type="button" aria-label="Dismiss error" className="absolute right-2 top-2 rounded p-0.5 text-red-300 hover:bg-red-500/10" onClick={onClose}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

function Heading({ children, onBack }) {
  return (
    <div className="flex items-center gap-2">
      <button type="button" aria-label="Back" title="Back" className="flex h-7 w-7 items-center justify-center rounded-md text-faint hover:bg-white/5 hover:text-fg" onClick={onBack}>
        <ArrowLeft size={16} aria-hidden="true" />
      </button>
      <h3 className="text-xs font-semibold uppercase tracking-wider text-muted">{children}</h3>
    </div>
  );
}

function LinkButton({ children, onClick }) {
  return (
    <button type="button" className="self-start text-xs text-primary hover:underline" onClick={onClick}>
      {children}
    </button>
  );
}

function SharedCard({ entry, busy, onSetUp }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState(entry.name);
  const [password, setPassword] = useState('');
  const submit = async () => {
    if (await onSetUp(entry, name, password)) {
      setOpen(false);
      setPassword('');
    }
  };
  return (
    <li className="rounded-lg border border-line bg-overlay p-3" data-testid="shared-card">
      <div className="flex min-w-0 items-center gap-2">
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-medium text-fg">{entry.name}</p>
          <p className="truncate text-xs text-muted">from {entry.owner_email}</p>
        </div>
        <RoleBadge role={entry.role} />
        <Button size="sm" variant={entry.status === 'pending' ? 'primary' : 'secondary'} icon={entry.status === 'pending' ? Check : Download} onClick={() => setOpen((o) => !o)}>
          {entry.status === 'pending' ? 'Accept' : 'Set up here'}
        </Button>
      </div>
      {open && (
        <div className="mt-3 flex flex-col gap-3 border-t border-line pt-3">
          <p className="text-xs text-muted">
            This makes a copy on this device. The password below is yours alone — it locks the copy on this machine and has nothing to do with {entry.owner_email}&apos;s
            password.
          </p>
          <TextField label="Name it on this device" value={name} onChange={(e) => setName(e.target.value)} />
          <PasswordField label="Password for this copy (min 8)" value={password} onChange={(e) => setPassword(e.target.value)} onKeyDown={onEnter(submit)} />
          <div className="flex justify-end gap-2">
            <Button size="sm" variant="ghost" onClick={() => setOpen(false)}>
              Cancel
            </Button>
            <Button size="sm" variant="primary" icon={Download} busy={busy} onClick={submit}>
              Set up
            </Button>
          </div>
        </div>
      )}
    </li>
  );
}

function SharedWithMe({ onProfilesChanged }) {
  const shared = useSharedWithMe({ onProfilesChanged });
  const { entries, message } = shared;
  if (entries.length === 0 && !message.error && !message.success) return null;
  return (
    <section className="flex flex-col gap-3" data-testid="shared-with-me">
      <h3 className="flex items-center gap-2 text-xs font-semibold uppercase tracking-wider text-muted">
        <Users size={14} aria-hidden="true" /> Shared with you
      </h3>
      {message.error && <ErrorBox text={message.error} onClose={shared.clearError} testId="shared-error" />}
      {!message.error && message.success && <SuccessBox text={message.success} onClose={shared.clearSuccess} testId="shared-success" />}
      <ul className="flex flex-col gap-2">
        {entries.map((e) => (
          <SharedCard key={e.share_id} entry={e} busy={shared.busyId === e.share_id} onSetUp={shared.setUp} />
        ))}
      </ul>
    </section>
  );
}

// One screen of the flow: its fields and buttons. `f` reads and sets a field
// of the flow's state; `run` runs an action; `go` makes a move.
export function Screen({ s, f, run, go, busy, firstRef, onProfilesChanged }) {
  const main = (label, action, icon) => (
    <Button variant="primary" className="w-full" icon={icon} busy={busy} onClick={() => run(action)}>
      {busy ? '…' : label}
    </Button>
  );
  const email = (action) => (
    <TextField ref={firstRef} label="Email" type="email" placeholder={EMAIL_PLACEHOLDER} value={s.email} onChange={f('email')} onKeyDown={onEnter(() => run(action))} />
  );
  switch (s.screen) {
    case 'chooser':
      return (
        <div className="flex flex-col gap-3">
          <p className="text-sm text-muted">Sync encrypted profiles across devices.</p>
          <Button ref={firstRef} variant="primary" className="w-full" icon={LogIn} onClick={() => go('signIn')}>
            Sign in
          </Button>
          <Button className="w-full" icon={UserPlus} onClick={() => go('createAccount')}>
            Create account
          </Button>
          <LinkButton onClick={() => go('haveVerifyToken')}>Have a verify token? Continue verifying →</LinkButton>
        </div>
      );
    case 'sign-in':
      return (
        <div className="flex flex-col gap-3">
          <Heading onBack={() => go('back')}>Sign in</Heading>
          <TextField ref={firstRef} label="Email" type="email" placeholder={EMAIL_PLACEHOLDER} value={s.email} onChange={f('email')} />
          <PasswordField label="Password" placeholder="Password" value={s.password} onChange={f('password')} onKeyDown={onEnter(() => run('signIn'))} />
          <Button variant="primary" className="w-full" busy={busy} onClick={() => run('signIn')}>
            {busy ? '…' : 'Sign in '}
            {!busy && <ArrowRight size={15} aria-hidden="true" />}
          </Button>
          <div className="flex flex-wrap justify-between gap-2">
            <Button size="sm" variant="ghost" icon={Mail} onClick={() => go('emailLink')}>
              Email me a sign-in link
            </Button>
            <Button size="sm" variant="ghost" onClick={() => go('forgot')}>
              Forgot password?
            </Button>
          </div>
        </div>
      );
    case 'forgot-email':
      return (
        <div className="flex flex-col gap-3">
          <Heading onBack={() => go('back')}>Reset password</Heading>
          <p className="text-sm text-muted">
            Enter the email you signed up with. If it&apos;s registered, we&apos;ll send a reset token. Your local vault and saved servers are not affected — only the cloud-sync
            password.
          </p>
          {email('requestReset')}
          {main('Send reset email', 'requestReset', Mail)}
          <LinkButton onClick={() => go('haveResetToken')}>Already have a reset token? Continue →</LinkButton>
        </div>
      );
    case 'forgot-reset':
      return (
        <div className="flex flex-col gap-3">
          <Heading onBack={() => go('back')}>New password</Heading>
          <p className="text-sm text-muted">Paste the reset token from your email, then set a new password.</p>
          <TextField ref={firstRef} aria-label="Reset token" placeholder="reset token" inputClassName="font-mono" value={s.resetToken} onChange={f('resetToken')} />
          <PasswordField aria-label="New password" placeholder="New password (min 8 chars)" value={s.password} onChange={f('password')} />
          <PasswordField aria-label="Confirm new password" placeholder="Confirm new password" value={s.confirmation} onChange={f('confirmation')} onKeyDown={onEnter(() => run('resetPassword'))} />
          {main('Set new password & sign in', 'resetPassword')}
          <p className="text-xs text-faint">Heads up: changing the password signs out any other devices currently signed in to this account.</p>
        </div>
      );
    case 'link-email':
      return (
        <div className="flex flex-col gap-3">
          <Heading onBack={() => go('back')}>Sign in by email</Heading>
          <p className="text-sm text-muted">We&apos;ll email you a one-time sign-in code. No password needed this time — your existing password stays as it is.</p>
          {email('requestLink')}
          {main('Send sign-in link', 'requestLink', Mail)}
          <LinkButton onClick={() => go('haveLoginToken')}>Already have a sign-in token? Continue →</LinkButton>
        </div>
      );
    case 'link-verify':
      return (
        <div className="flex flex-col gap-3">
          <Heading onBack={() => go('back')}>Sign in by email</Heading>
          <p className="text-sm text-muted">Paste the sign-in token from the email.</p>
          <TextField
            ref={firstRef}
            aria-label="Sign-in token"
            placeholder="sign-in token"
            inputClassName="font-mono"
            value={s.loginToken}
            onChange={f('loginToken')}
            onKeyDown={onEnter(() => run('signInWithLink'))}
          />
          {main('Sign in', 'signInWithLink')}
        </div>
      );
    case 'sign-up-email':
      return (
        <div className="flex flex-col gap-3">
          <Heading onBack={() => go('back')}>Create account</Heading>
          <p className="text-sm text-muted">We&apos;ll email you a verification link. You then set a password from inside the app.</p>
          {email('signUp')}
          {main('Send verification email', 'signUp', Mail)}
        </div>
      );
    case 'sign-up-verify':
      return (
        <div className="flex flex-col gap-3">
          <Heading onBack={() => go('back')}>Verify email</Heading>
          <p className="text-sm text-muted">
            Paste the token from the email
            {s.email.trim() && (
              <>
                {' sent to '}
                <span className="text-primary">{s.email.trim()}</span>
              </>
            )}
            .
          </p>
          <TextField
            ref={firstRef}
            aria-label="Verify token"
            placeholder="verify token"
            inputClassName="font-mono"
            value={s.verifyToken}
            onChange={f('verifyToken')}
            onKeyDown={onEnter(() => run('verify'))}
          />
          {main('Verify', 'verify')}
        </div>
      );
    case 'sign-up-password':
      return (
        <div className="flex flex-col gap-3">
          <p className="flex flex-wrap items-center gap-1 text-sm text-muted">
            <KeyRound size={15} className="text-primary" aria-hidden="true" /> Choose a password for <span className="text-primary">{s.email}</span>.
          </p>
          <PasswordField ref={firstRef} aria-label="Password" placeholder="Password (min 8 chars)" value={s.password} onChange={f('password')} />
          <PasswordField aria-label="Confirm password" placeholder="Confirm password" value={s.confirmation} onChange={f('confirmation')} onKeyDown={onEnter(() => run('setPassword'))} />
          {main('Set password & sign in', 'setPassword')}
        </div>
      );
    case 'signed-in':
      return (
        <div className="flex flex-col gap-4">
          <p className="flex min-w-0 items-center gap-2 text-sm text-fg">
            <Cloud size={16} className="shrink-0 text-primary" aria-hidden="true" />
            <span className="truncate font-mono">{s.signedInEmail}</span>
          </p>
          <p className="text-sm text-muted">
            Your profiles sync automatically once open — manage sync and sharing for a profile from its <strong className="text-fg">Profile</strong> panel inside the app.
          </p>
          <SharedWithMe onProfilesChanged={onProfilesChanged} />
          <div>
            <Button ref={firstRef} variant="destructive-ghost" icon={LogOut} disabled={busy} onClick={() => run('signOut')}>
              Sign out
            </Button>
          </div>
        </div>
      );
    default:
      return null;
  }
}

