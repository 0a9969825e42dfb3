// The open profile's life in the cloud: sign-in state, manual and automatic
// sync, how far this device is from the cloud copy, recent edits, and who the
// profile is shared with.
import { CheckCircle2, Cloud, History, Loader2, RefreshCw, Share2, ShieldCheck, UserMinus, Users, X } from 'lucide-react';
import { Button } from '../shell/controls/Button.jsx';
import { InlineError } from '../shell/controls/States.jsx';
import { NoticeBox } from '../shell/controls/NoticeBox.jsx';
import { Toggle } from '../shell/controls/Toggle.jsx';
import { FIELD_CLASS, FIELD_HEIGHT } from '../shell/controls/field_frame.js';
import { RoleBadge } from '../shell/RoleBadge.jsx';
import { ROLE_DESCRIPTIONS } from '../shell/share_roles.js';
import { groupFingerprint } from '../shell/share_keys.js';
import {
  diffSummary,
  formatSize,
  headline,
  LARGE_PROFILE_BYTES,
  memberLabel,
  nodesLine,
  roleChange,
  stampAge,
  stuckNote,
  SYNC_INTERVALS,
} from './profile_panel.js';
import { useProfilePanel } from './use_profile_panel.js';

function Section({ icon: Icon, title, note, children, testId }) {
  return (
    <section className="rounded-xl border border-line bg-surface p-5" data-testid={testId}>
      <h2 className="flex items-center gap-2 text-sm font-semibold uppercase tracking-wide text-muted">
        <Icon size={16} className="text-primary" aria-hidden="true" />
        {title}
        {note && <span className="ml-auto text-xs font-normal normal-case tracking-normal text-faint">{note}</span>}
      </h2>
      <div className="mt-4 flex flex-col gap-3 text-sm">{children}</div>
    </section>
  );
}

function Fingerprint({ value }) {
  const text = groupFingerprint(value);
  if (!text) return null;
  return (
    <span className="font-mono text-xs text-faint" title="Key fingerprint" data-testid="fingerprint">
      {text}
    </span>
  );
}

function Messages({ message, onClearError, onClearSuccess }) {
  if (message.error) {
    return (
      <div className="relative">
        <InlineError testId="panel-error" className="pr-9">
          {message.error}
        </InlineError>
        <button type="button" aria-label="Dismiss" className="absolute right-2 top-2 rounded p-0.5 text-red-300 hover:bg-red-500/10" onClick={onClearError}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
    );
  }
  if (!message.success) return null;
  return (
    <NoticeBox tone="green" icon={CheckCircle2} testId="panel-success" onDismiss={onClearSuccess} keepLines={false}>
      {message.success}
    </NoticeBox>
  );
}

function CloudSection({ p, sync }) {
  const { status, stats, stuck, busy, actions } = p;
  if (!status?.signed_in) {
    return (
      <Section icon={Cloud} title="Cloud" testId="panel-cloud">
        <p className="text-muted">Not signed in — lock this profile and sign in from the Cloud button on the picker.</p>
      </Section>
    );
  }
  const summary = diffSummary(stats?.diff);
  const nodes = nodesLine(stats?.diff?.out_of_sync_nodes);
  return (
    <Section icon={Cloud} title="Cloud" testId="panel-cloud">
      <p className="truncate font-mono text-xs text-muted">{status.email}</p>
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="primary" icon={RefreshCw} onClick={actions.syncNow} disabled={sync.syncing} className={sync.syncing ? '[&>svg]:animate-spin' : ''}>
          {sync.syncing ? 'Syncing…' : 'Sync now'}
        </Button>
        <span className="text-xs text-faint" data-testid="last-sync">
          {sync.label ?? 'Not synced yet this session.'}
        </span>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-muted">
          {sync.autoSync ? 'Auto-sync is on — your changes are saved to the cloud automatically.' : 'Auto-sync is off — changes sync only when you press Sync now.'}
        </span>
        <Button size="sm" variant="ghost" onClick={sync.onFlipAutoSync}>
          {sync.autoSync ? 'Turn off' : 'Turn on'}
        </Button>
      </div>
      {sync.autoSync && (
        <div className="flex flex-wrap items-center gap-2" role="group" aria-label="Sync interval">
          <span className="text-muted">Check for others&apos; changes every</span>
          {SYNC_INTERVALS.map((m) => (
            <Toggle key={m} look="interval" active={m === sync.intervalMin} onClick={() => sync.onSetInterval(m)}>
              {m}m
            </Toggle>
          ))}
        </div>
      )}
      {summary && (
        <p className="text-muted" data-testid="sync-diff">
          {summary}
        </p>
      )}
      {nodes && <p className="break-words text-xs text-faint">{nodes}</p>}
      {stuck && (
        <div className="flex flex-col gap-2 rounded-lg border border-amber-500/30 bg-amber-500/10 p-3 text-amber-200" data-testid="stuck-note">
          <p>{stuckNote(Number(stats?.diff?.needs_pull) || 0)}</p>
          <div>
            <Button size="sm" variant="ghost" onClick={actions.replaceCloudCopy} disabled={busy || sync.syncing}>
              Replace the cloud copy with this device
            </Button>
          </div>
        </div>
      )}
    </Section>
  );
}

function ActivitySection({ stats }) {
  if (!stats) return null;
  const edits = stats.recent_edits ?? [];
  if (edits.length === 0 && !(stats.total_records > 0)) return null;
  const now = Date.now();
  return (
    <Section icon={History} title="Recent activity" testId="panel-activity">
      <p className="text-xs text-faint">
        <span title="Encrypted vault size on this device">{formatSize(stats.vault_bytes)}</span> · {stats.total_records} {stats.total_records === 1 ? 'item' : 'items'}
      </p>
      {edits.length === 0 ? (
        <p className="text-muted">No nodes yet.</p>
      ) : (
        <ul className="flex flex-col divide-y divide-line">
          {edits.map((e, i) => (
            <li key={`${e.name}-${e.updated_at}-${i}`} className="flex min-w-0 items-center gap-3 py-1.5">
              <span className="min-w-0 flex-1 truncate text-fg">{e.name}</span>
              <span className="min-w-0 max-w-[40%] truncate text-xs text-muted">{e.edited_by || 'unattributed'}</span>
              <span className="w-16 shrink-0 text-right text-xs text-faint">{stampAge(e.updated_at, now)}</span>
            </li>
          ))}
        </ul>
      )}
      {Number(stats.vault_bytes) > LARGE_PROFILE_BYTES && (
        <p className="text-xs text-amber-300">
          This profile is getting large. Very heavy profiles sync and open more slowly — consider splitting rarely-used nodes into a separate profile.
        </p>
      )}
    </Section>
  );
}

function InviteRow({ p }) {
  const { busy, inviteEmail, setInviteEmail, inviteRole, setInviteRole, actions, lastInvite } = p;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap gap-2">
        <input
          type="email"
          aria-label="Invite by email"
          placeholder="Invite by email…"
          value={inviteEmail}
          onChange={(e) => setInviteEmail(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') actions.invite();
          }}
          className={`${FIELD_CLASS} ${FIELD_HEIGHT} min-w-[12rem] flex-1`}
        />
        <div className="w-28 shrink-0">
          <select aria-label="Role" value={inviteRole} onChange={(e) => setInviteRole(e.target.value)} className={`${FIELD_CLASS} ${FIELD_HEIGHT}`}>
            <option value="editor">Editor</option>
            <option value="user">Viewer</option>
          </select>
        </div>
        <Button variant="primary" icon={Users} busy={busy} onClick={actions.invite}>
          Invite
        </Button>
      </div>
      <p className="text-xs text-faint">{ROLE_DESCRIPTIONS[inviteRole]}</p>
      {lastInvite?.fingerprint && (
        <p className="text-xs text-muted" data-testid="invite-fingerprint">
          Key of {lastInvite.email}: <Fingerprint value={lastInvite.fingerprint} /> — compare it with what they see beside their own identity.
        </p>
      )}
    </div>
  );
}

function MemberRow({ member, p, isOwner }) {
  const change = isOwner && member.role !== 'owner' ? roleChange(member) : null;
  return (
    <li className="flex min-w-0 flex-wrap items-center gap-2 py-2" data-testid="member-row">
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-fg">
          {memberLabel(member, p.status?.email)}
          {member.status === 'pending' && <span className="ml-2 text-xs text-faint">invited</span>}
        </span>
        <Fingerprint value={member.fingerprint} />
      </div>
      <RoleBadge role={member.role} />
      {change && (
        <Button size="sm" variant="ghost" title={change.title} disabled={p.busy} onClick={() => p.actions.setRole(member, change.role)}>
          {change.label}
        </Button>
      )}
      {isOwner && member.role !== 'owner' && (
        <Button size="icon-sm" variant="destructive-ghost" icon={UserMinus} title="Remove access" aria-label={`Remove access for ${member.email}`} disabled={p.busy} onClick={() => p.actions.remove(member)} />
      )}
    </li>
  );
}

function AccessSection({ p }) {
  const { status, members, busy, actions } = p;
  const note = <span className="inline-flex items-center gap-1"><ShieldCheck size={12} aria-hidden="true" />end-to-end encrypted</span>;
  if (!status?.signed_in) {
    return (
      <Section icon={Share2} title="Access" note={note} testId="panel-access">
        <p className="text-muted">Sharing needs a cloud account.</p>
      </Section>
    );
  }
  if (!status.share_id) {
    return (
      <Section icon={Share2} title="Access" note={note} testId="panel-access">
        <p className="text-muted">
          Share this profile to let other people use its servers and logins. You choose what each person can do, and you can take access back at any time.
          The server never sees any of it.
        </p>
        <div>
          <Button variant="primary" icon={Share2} busy={busy} onClick={actions.share}>
            Share this profile
          </Button>
        </div>
      </Section>
    );
  }
  const isOwner = status.role === 'owner';
  return (
    <Section icon={Share2} title="Access" note={note} testId="panel-access">
      {isOwner && <InviteRow p={p} />}
      {members === null ? (
        <p className="flex items-center gap-2 text-muted">
          <Loader2 size={14} className="animate-spin" aria-hidden="true" /> Loading people…
        </p>
      ) : members.length === 0 ? (
        <p className="text-muted">Nobody else yet.</p>
      ) : (
        <ul className="flex flex-col divide-y divide-line">
          {members.map((m) => (
            <MemberRow key={m.user_id ?? m.email} member={m} p={p} isOwner={isOwner} />
          ))}
        </ul>
      )}
      <div>
        <Button variant="destructive-ghost" disabled={busy} onClick={actions.stop}>
          {isOwner ? 'Stop sharing' : 'Leave this profile'}
        </Button>
      </div>
    </Section>
  );
}

// sync: {manualSync, syncing, label, autoSync, intervalMin, onSetInterval, onFlipAutoSync}
export function ProfileSyncPanel({ sync }) {
  const p = useProfilePanel({ manualSync: sync.manualSync });
  const { status } = p;
  return (
    <div className="custom-scrollbar h-full overflow-y-auto" data-testid="profile-panel">
      {/* The page keeps the width and margins of the other views. */}
      <div className="mx-auto max-w-6xl p-6">
        <header>
          <div className="flex min-w-0 items-center gap-3">
            <h1 className="truncate text-xl font-semibold text-fg">{status?.profile ?? '—'}</h1>
            {status?.share_id && <RoleBadge role={status.role} />}
          </div>
          <p className="mt-1 text-sm text-muted">{headline(status)}</p>
          {p.ownFingerprint && (
            <p className="mt-1 text-xs text-faint" data-testid="own-fingerprint">
              Your sharing key: <Fingerprint value={p.ownFingerprint} />
            </p>
          )}
        </header>
        <div className="mt-4">
          <Messages message={p.message} onClearError={p.clearError} onClearSuccess={p.clearSuccess} />
        </div>
        <div className="mt-4 grid grid-cols-1 gap-4 lg:grid-cols-2">
          <div className="flex flex-col gap-4">
            <CloudSection p={p} sync={sync} />
            <ActivitySection stats={p.stats} />
          </div>
          <AccessSection p={p} />
        </div>
      </div>
    </div>
  );
}
