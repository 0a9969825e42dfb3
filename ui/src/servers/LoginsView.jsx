// The logins manager: saved logins and SSH keys of the open profile, and
// key generation. Its editors and their state belong to the shell (`v`, see
// use_logins.js), so an open editor outlives a switch of the view.
import { FileKey, KeyRound, Plus, Sparkles, UserRound } from 'lucide-react';
import { Button } from '../shell/controls/index.js';
import { RecordCard, ViewError, ViewHeading } from './RecordCard.jsx';
import { publicKeyPreview } from './logins_rules.js';

function Section({ title, empty, children }) {
  const items = children.filter(Boolean);
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-xs font-semibold uppercase tracking-wider text-faint">{title}</h2>
      {items.length === 0 ? (
        <p className="rounded-xl border border-dashed border-line px-4 py-6 text-center text-sm text-muted">{empty}</p>
      ) : (
        <ul className="grid grid-cols-[repeat(auto-fill,minmax(240px,1fr))] gap-3">{items}</ul>
      )}
    </section>
  );
}

export function LoginsView({ credentials, sshKeys, v }) {
  return (
    <div className="custom-scrollbar h-full overflow-y-auto" data-testid="logins-view">
      <div className="mx-auto flex max-w-6xl flex-col gap-6 p-6">
        <ViewHeading
          title="Logins"
          line="Your saved passwords and SSH keys."
          actions={
            <>
              <Button icon={Plus} onClick={v.addLogin}>
                Add Password
              </Button>
              <Button icon={FileKey} onClick={v.addKey}>
                Add Key
              </Button>
              <Button variant="primary" icon={Sparkles} onClick={v.generateKey}>
                Generate Key
              </Button>
            </>
          }
        />
        <ViewError error={v.viewError} onDismiss={v.clearViewError} testId="logins-error" />
        <Section title="Saved passwords" empty="Nothing here yet.">
          {credentials.map((c) => (
            <RecordCard key={c.id} testId="login-card" title={c.name} icon={UserRound} editLabel="Edit login" deleteLabel="Delete login" onEdit={() => v.editLogin(c)} onDelete={() => v.deleteLogin(c)}>
              <p className="truncate font-mono text-xs text-muted">{c.username}</p>
              <p className="truncate text-xs text-faint">{c.has_password ? '••••••••' : 'Using SSH key'}</p>
            </RecordCard>
          ))}
        </Section>
        <Section title="SSH keys" empty="No keys saved yet.">
          {sshKeys.map((k) => (
            <RecordCard key={k.id} testId="key-card" title={k.name} icon={KeyRound} editLabel="Edit key" deleteLabel="Delete key" onEdit={() => v.editKey(k)} onDelete={() => v.deleteKey(k)}>
              <p className="truncate font-mono text-xs text-muted">{publicKeyPreview(k.public_key)}</p>
              <p className="text-xs text-faint">Private key</p>
            </RecordCard>
          ))}
        </Section>
      </div>
    </div>
  );
}
