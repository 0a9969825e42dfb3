// The two editors of the logins manager: a login (a password or a saved
// key) and an SSH key. Both show the shell's shared form error at the top.
import { KeyRound, UserRound } from 'lucide-react';
import { Drawer, InlineError, PasswordField, Select, TextArea, TextField } from '../shell/controls/index.js';
import { DrawerFooter } from './RecordCard.jsx';
import { loginSaveBlocked } from './logins_rules.js';

const PRIVATE_KEY_MARKER = '-----BEGIN OPENSSH PRIVATE KEY-----';

function SignInChoice({ value, onChange }) {
  const option = (v, label) => (
    <label className={`flex h-9 flex-1 cursor-pointer items-center justify-center rounded-lg border text-sm ${value === v ? 'border-primary bg-primary/10 text-primary' : 'border-line text-muted hover:text-fg'}`}>
      <input type="radio" name="sign-in-with" aria-label={`Sign in with ${label}`} className="sr-only" value={v} checked={value === v} onChange={() => onChange(v)} />
      {label}
    </label>
  );
  return (
    <fieldset className="flex flex-col gap-1.5">
      <legend className="mb-1.5 text-xs font-medium text-muted">Sign in with</legend>
      <div className="flex gap-2">
        {option('password', 'Password')}
        {option('key', 'SSH key')}
      </div>
    </fieldset>
  );
}

export function LoginDrawer({ form, setForm, sshKeys, formError, saving, onSave, onClose }) {
  const set = (field) => (e) => setForm({ ...form, [field]: e.target.value });
  const blocked = form ? loginSaveBlocked(form) : false;
  return (
    <Drawer
      open={Boolean(form)}
      onClose={onClose}
      title={form?.id !== null && form?.id !== undefined ? 'Edit login' : 'New login'}
      icon={UserRound}
      width={400}
      testId="login-drawer"
      footer={<DrawerFooter saving={saving} disabled={blocked} title={blocked ? 'Type a new password first' : undefined} onSave={onSave} onClose={onClose} />}
    >
      {form && (
        <form
          className="flex flex-col gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            onSave();
          }}
        >
          <InlineError testId="form-error">{formError}</InlineError>
          <TextField label="Name" placeholder="e.g. Work server" value={form.name} onChange={set('name')} autoFocus />
          <TextField label="Username" placeholder="root" value={form.username} onChange={set('username')} />
          <SignInChoice value={form.auth_type || 'password'} onChange={(v) => setForm({ ...form, auth_type: v })} />
          {form.auth_type === 'key' ? (
            <Select label="Pick a key" value={form.key_id ?? ''} onChange={(e) => setForm({ ...form, key_id: e.target.value === '' ? null : e.target.value })}>
              <option value="">-- Pick a key --</option>
              {sshKeys.map((k) => (
                <option key={k.id} value={k.id}>
                  {k.name}
                </option>
              ))}
            </Select>
          ) : (
            <>
              {form.revealFailed && (
                <InlineError testId="reveal-error">
                  {`The stored password could not be read (${form.revealError}). Type a new password to save; until then the stored one is kept.`}
                </InlineError>
              )}
              <PasswordField label="Password" value={form.password} onChange={set('password')} />
            </>
          )}
          <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
        </form>
      )}
    </Drawer>
  );
}

export function KeyDrawer({ form, setForm, formError, saving, onSave, onClose }) {
  const set = (field) => (e) => setForm({ ...form, [field]: e.target.value });
  return (
    <Drawer
      open={Boolean(form)}
      onClose={onClose}
      title={form?.id !== null && form?.id !== undefined ? 'Edit SSH key' : 'New SSH key'}
      icon={KeyRound}
      width={450}
      testId="key-drawer"
      footer={<DrawerFooter saving={saving} onSave={onSave} onClose={onClose} />}
    >
      {form && (
        <div className="flex flex-col gap-4">
          <InlineError testId="form-error">{formError}</InlineError>
          <TextField label="Name" placeholder="e.g. My laptop key" value={form.name} onChange={set('name')} autoFocus />
          <TextArea label="Public key" rows={3} inputClassName="font-mono text-xs" placeholder="ssh-ed25519 ..." spellCheck={false} value={form.public_key} onChange={set('public_key')} />
          <TextArea label="Private key" rows={8} inputClassName="font-mono text-xs" placeholder={PRIVATE_KEY_MARKER} spellCheck={false} value={form.private_key} onChange={set('private_key')} />
          <PasswordField label="Passphrase (if any)" value={form.passphrase} onChange={set('passphrase')} />
        </div>
      )}
    </Drawer>
  );
}
