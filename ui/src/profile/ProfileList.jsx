// The profile screen's list: one row a profile, local or in the cloud or
// both, which opens to its actions (password and Open, export and removal,
// or getting a cloud profile onto this device).
import { ArrowRight, ChevronRight, Cloud, Download, HardDrive, Plus, RefreshCw, Upload } from 'lucide-react';
import { Badge } from '../shell/controls/Badge.jsx';
import { Button } from '../shell/controls/Button.jsx';
import { PasswordField } from '../shell/controls/PasswordField.jsx';
import { badgeOf, texts } from './profile_rules.js';

const BADGES = {
  synced: { label: ' Synced', tone: 'ok' },
  device: { label: ' This device', tone: 'none' },
  cloud: { label: ' In cloud', tone: 'primary' },
};

function WhereBadge({ kind }) {
  const b = BADGES[kind];
  return (
    <Badge look="pill" tone={b.tone}>
      {b.label}
    </Badge>
  );
}

function ProfileRow({ row, expanded, busy, password, setPassword, passwordRef, onToggle, onUnlock, onExport, onRemoveLocal, onDeleteCloud, onGet }) {
  const Icon = row.local ? HardDrive : Cloud;
  return (
    <li className={`overflow-hidden rounded-xl border transition-colors ${expanded ? 'border-primary/40 bg-surface' : 'border-line bg-surface/60 hover:border-line-strong'}`}>
      <button
        type="button"
        aria-expanded={expanded}
        data-testid={`profile-row-${row.name}`}
        className="focus-inset flex h-11 w-full items-center gap-3 px-3 text-left"
        onClick={onToggle}
      >
        <Icon size={16} className={row.local ? 'shrink-0 text-muted' : 'shrink-0 text-primary'} aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate text-sm font-medium text-fg">{row.name}</span>
        <WhereBadge kind={badgeOf(row)} />
        <ChevronRight size={15} className={`shrink-0 text-faint transition-transform ${expanded ? 'rotate-90' : ''}`} aria-hidden="true" />
      </button>
      {expanded && row.local && (
        <div className="flex flex-col gap-3 border-t border-line px-3 pb-3 pt-3">
          <div className="flex gap-2">
            <PasswordField
              ref={passwordRef}
              className="flex-1"
              aria-label={`Password for ${row.name}`}
              placeholder="Password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  onUnlock();
                }
              }}
            />
            <Button variant="primary" title="Open" busy={busy} disabled={busy || !password} onClick={onUnlock}>
              Open {!busy && <ArrowRight size={15} aria-hidden="true" />}
            </Button>
          </div>
          <div className="flex flex-wrap gap-1.5">
            <Button size="sm" variant="ghost" title="Export" icon={Upload} disabled={busy} onClick={onExport}>
              Export
            </Button>
            <Button size="sm" variant="destructive-ghost" title="Remove local" disabled={busy} onClick={onRemoveLocal}>
              Remove local
            </Button>
            {row.cloud && (
              <Button size="sm" variant="destructive-ghost" title="Delete from cloud" disabled={busy} onClick={onDeleteCloud}>
                Delete from cloud
              </Button>
            )}
          </div>
        </div>
      )}
      {expanded && !row.local && (
        <div className="flex flex-col gap-3 border-t border-line px-3 pb-3 pt-3">
          <p className="text-xs text-muted">{texts.cloudOnly(Number(row.cloud?.live_records ?? 0))}</p>
          <div className="flex gap-2">
            <Button size="sm" variant="primary" icon={Download} title=" Get on this device" disabled={busy} onClick={onGet}>
              Get on this device
            </Button>
            <Button size="sm" variant="destructive-ghost" title="Delete" disabled={busy} onClick={onDeleteCloud}>
              Delete
            </Button>
          </div>
        </div>
      )}
    </li>
  );
}

export function ProfileList({ merged, selected, cloud, busy, unlockField, onToggle, onUnlock, onExport, onRemoveLocal, onDeleteCloud, onGet, onRefreshCloud, onNew, onImport }) {
  const { password, setPassword, passwordRef } = unlockField;
  return (
    <section className="flex flex-col gap-3" aria-label="Your profiles">
      <div className="flex items-center justify-between">
        <h2 className="text-xs font-semibold uppercase tracking-wider text-faint">Your profiles</h2>
        {cloud.signed_in && (
          <Button
            size="icon-sm"
            variant="ghost"
            icon={RefreshCw}
            title="Refresh from cloud"
            aria-label="Refresh from cloud"
            disabled={busy}
            className={busy ? '[&>svg]:animate-spin' : ''}
            onClick={onRefreshCloud}
          />
        )}
      </div>
      <ul className="flex flex-col gap-2">
        {merged.map((row) => (
          <ProfileRow
            key={row.name}
            row={row}
            expanded={selected === row.name}
            busy={busy}
            password={password}
            setPassword={setPassword}
            passwordRef={passwordRef}
            onToggle={() => onToggle(row.name)}
            onUnlock={onUnlock}
            onExport={() => onExport(row.name)}
            onRemoveLocal={() => onRemoveLocal(row.name)}
            onDeleteCloud={() => onDeleteCloud(row)}
            onGet={() => onGet(row)}
          />
        ))}
      </ul>
      <div className="flex justify-center gap-2">
        <Button variant="secondary" size="sm" icon={Plus} onClick={onNew}>
          New profile
        </Button>
        <Button variant="ghost" size="sm" icon={Download} title="Import an exported .tessaline file" disabled={busy} onClick={onImport}>
          Import
        </Button>
      </div>
    </section>
  );
}
