// The profile screen's forms and its status line: the error or notice of
// the last action, the name of a profile being imported, and the form that
// creates a new profile.
import { Check, Download, X } from 'lucide-react';
import { Button } from '../shell/controls/Button.jsx';
import { TextField } from '../shell/controls/TextField.jsx';
import { PasswordField } from '../shell/controls/PasswordField.jsx';
import { InlineError } from '../shell/controls/States.jsx';

export function StatusLine({ error, notice, onDismiss }) {
  return error ? (
    <InlineError testId="profile-error">{error}</InlineError>
  ) : (
    notice && (
      <div role="status" data-testid="profile-notice" className="flex items-start gap-2 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-3 py-2 text-sm text-emerald-300">
        <Check size={15} className="mt-0.5 shrink-0" aria-hidden="true" />
        {/* A notice says what to do next: it wraps rather than being cut. */}
        <span className="min-w-0 flex-1 break-words">{notice}</span>
        <button type="button" aria-label="Dismiss" title="Dismiss" className="flex h-6 w-6 shrink-0 items-center justify-center rounded-md hover:bg-white/10" onClick={onDismiss}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
    )
  );
}

export function ImportNameCard({ importForm: f, busy }) {
  if (!f.pendingImport) return null;
  return (
    <div className="flex flex-col gap-3 rounded-xl border border-line bg-surface p-3">
      <p className="text-xs text-muted">Importing a profile. Pick a name (the file&apos;s password is unchanged).</p>
      <TextField
        ref={f.importNameRef}
        aria-label="Imported profile name"
        placeholder="Profile name"
        value={f.pendingImport.name}
        onChange={(e) => f.setPendingImport((p) => ({ ...p, name: e.target.value }))}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (!busy && f.pendingImport.name.trim()) f.save();
          }
        }}
      />
      <div className="flex justify-end gap-2">
        <Button
          variant="ghost"
          size="sm"
          onClick={f.cancel}
        >
          Cancel
        </Button>
        <Button variant="primary" size="sm" disabled={busy || !f.pendingImport.name.trim()} onClick={f.save}>
          {busy ? 'Importing…' : 'Import'}
        </Button>
      </div>
    </div>
  );
}

export function CreateProfileForm({ createForm: f, busy, canCancel, onCreate, onImport }) {
  return (
    <form
      className="flex flex-col gap-3 short:gap-2"
      data-testid="create-profile"
      onSubmit={(e) => {
        e.preventDefault();
        onCreate();
      }}
    >
      <TextField ref={f.nameRef} label="Profile name" value={f.newName} autoComplete="off" spellCheck={false} onChange={(e) => f.setNewName(e.target.value)} />
      <PasswordField label="Password" value={f.newPassword} onChange={(e) => f.setNewPassword(e.target.value)} />
      <PasswordField label="Confirm password" value={f.confirmation} onChange={(e) => f.setConfirmation(e.target.value)} />
      <Button type="submit" variant="primary" size="lg" className="mt-1 w-full short:mt-0.5" disabled={busy}>
        {busy ? 'Creating…' : 'Create profile'}
      </Button>
      <div className="flex justify-center gap-2">
        {canCancel && (
          <Button variant="ghost" size="sm" icon={X} onClick={f.leave}>
            Cancel
          </Button>
        )}
        <Button variant="ghost" size="sm" icon={Download} title="Import an exported .tessaline file" disabled={busy} onClick={onImport}>
          Import
        </Button>
      </div>
      <p className="text-center text-xs text-faint">Profiles are encrypted. If you forget the password, the data is gone for good.</p>
    </form>
  );
}
