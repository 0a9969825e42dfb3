// The server form's lists (port forwards and folder mirrors) and its last
// part: autostart, notes and the commands run on connect.
import { useState } from 'react';
import { ArrowRight, Plus, Trash2 } from 'lucide-react';
import { Button, Checkbox, IconButton, Select, Switch, TextArea, TextField } from '../shell/controls/index.js';
import {
  CONFLICT_CHOICES,
  formatExcludes,
  hasEditInfo,
  lastEdited,
  newMirror,
  newTunnel,
  parseExcludes,
  removeAt,
  replaceAt,
  tunnelHasRemote,
  tunnelLocalPlaceholder,
} from './server_record.js';

const NOTES_PLACEHOLDER = 'Production API node, eu-west.\nMaintenance window: Sun 02:00–04:00 UTC\nDeploy: ./deploy.sh --prod\nPager: @ops-oncall';
const RUN_ON_CONNECT_PLACEHOLDER = 'e.g.\ncd /var/www\nsource .venv/bin/activate\ngit status';
const CONFLICT_TITLE =
  'Initial-sync conflict resolution: which side overwrites when a file exists on both with different content. Files missing on one side always copy across.';

const TUNNEL_CHOICES = [
  { value: 'D', label: 'Dynamic' },
  { value: 'L', label: 'Local' },
  { value: 'R', label: 'Remote' },
];

function Section({ title, action, children }) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <h3 className="text-xs font-medium text-muted">{title}</h3>
        {action}
      </div>
      {children}
    </section>
  );
}

function TunnelRows({ tunnels, setTunnels }) {
  if (tunnels.length === 0) return <p className="text-xs text-faint">No port forwards.</p>;
  return (
    <div className="flex flex-col gap-2">
      {tunnels.map((t, i) => {
        const change = (patch) => setTunnels(replaceAt(tunnels, i, { ...t, ...patch }));
        return (
          <div key={t.rid ?? `i-${i}`} className="flex items-center gap-2" data-testid="tunnel-row">
            <Select aria-label="Forward type" className="w-[108px] shrink-0" value={t.type} options={TUNNEL_CHOICES} onChange={(e) => change({ type: e.target.value })} />
            <TextField aria-label="Local" className="min-w-0 flex-1" value={t.local ?? ''} placeholder={tunnelLocalPlaceholder(t.type)} spellCheck={false} onChange={(e) => change({ local: e.target.value })} />
            {tunnelHasRemote(t.type) && (
              <>
                <ArrowRight size={14} className="shrink-0 text-faint" aria-hidden="true" />
                <TextField aria-label="Remote" className="min-w-0 flex-1" value={t.remote ?? ''} placeholder="Remote (80)" spellCheck={false} onChange={(e) => change({ remote: e.target.value })} />
              </>
            )}
            <IconButton size="md" tone="framed" title="Remove port forward" icon={Trash2} danger onClick={() => setTunnels(removeAt(tunnels, i))} />
          </div>
        );
      })}
    </div>
  );
}

// The excludes text stays as typed while the field has the focus, so a
// trailing comma survives until the next name follows.
function ExcludesField({ excludes, onChange }) {
  const [draft, setDraft] = useState(null);
  return (
    <TextField
      aria-label="Excludes"
      className="min-w-0 flex-1"
      value={draft ?? formatExcludes(excludes)}
      placeholder="Excludes: .git, node_modules, *.swp"
      spellCheck={false}
      onFocus={() => setDraft(formatExcludes(excludes))}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        setDraft(e.target.value);
        onChange(parseExcludes(e.target.value));
      }}
    />
  );
}

function MirrorRows({ mirrors, setMirrors }) {
  if (mirrors.length === 0) return <p className="text-xs text-faint">No folder mirrors.</p>;
  return (
    <div className="flex flex-col gap-3">
      {mirrors.map((m, i) => {
        const change = (patch) => setMirrors(replaceAt(mirrors, i, { ...m, ...patch }));
        return (
          <div key={i} className="flex flex-col gap-2 rounded-lg border border-line bg-overlay/60 p-2.5" data-testid="mirror-row">
            <div className="flex items-center gap-2">
              <TextField aria-label="Local folder" className="min-w-0 flex-1" inputClassName="font-mono" value={m.local ?? ''} placeholder="/local/path" spellCheck={false} onChange={(e) => change({ local: e.target.value })} />
              <ArrowRight size={14} className="shrink-0 text-faint" aria-hidden="true" />
              <TextField aria-label="Remote folder" className="min-w-0 flex-1" inputClassName="font-mono" value={m.remote ?? ''} placeholder="/remote/path" spellCheck={false} onChange={(e) => change({ remote: e.target.value })} />
              <IconButton size="md" tone="framed" title="Remove mirror" icon={Trash2} danger onClick={() => setMirrors(removeAt(mirrors, i))} />
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <Checkbox label="Soft delete" checked={m.soft_delete !== false} onChange={(e) => change({ soft_delete: e.target.checked })} />
              <Select
                aria-label="Conflict resolution"
                title={CONFLICT_TITLE}
                className="w-[128px] shrink-0"
                value={m.conflict_resolution || 'local'}
                options={CONFLICT_CHOICES}
                onChange={(e) => change({ conflict_resolution: e.target.value })}
              />
              <ExcludesField excludes={m.excludes} onChange={(excludes) => change({ excludes })} />
            </div>
          </div>
        );
      })}
    </div>
  );
}

function LastEditedLine({ record }) {
  const { line, tooltip } = lastEdited(record.updatedAt, record.editedBy);
  return (
    <p className="text-xs text-faint" title={tooltip ?? undefined} data-testid="last-edited">
      {line}
    </p>
  );
}

export function ListSections({ record, set }) {
  return (
    <>
      <Section
        title="Port forwarding"
        action={
          <Button size="sm" variant="ghost" icon={Plus} onClick={() => set({ tunnels: [...(record.tunnels ?? []), newTunnel()] })}>
            Add
          </Button>
        }
      >
        <TunnelRows tunnels={record.tunnels ?? []} setTunnels={(tunnels) => set({ tunnels })} />
      </Section>
      <Section
        title="Folder mirrors"
        action={
          <Button size="sm" variant="ghost" icon={Plus} onClick={() => set({ mirrors: [...(record.mirrors ?? []), newMirror()] })}>
            Add
          </Button>
        }
      >
        <MirrorRows mirrors={record.mirrors ?? []} setMirrors={(mirrors) => set({ mirrors })} />
      </Section>
    </>
  );
}

export function ExtrasSection({ record, set, editing }) {
  return (
    <>
      <div className="flex items-center justify-between gap-4 rounded-lg border border-line bg-overlay/60 px-3 py-2.5">
        <div className="min-w-0">
          <p className="text-sm font-medium text-fg">Autostart</p>
          <p className="text-xs text-muted">Open + connect this node automatically when the app launches.</p>
        </div>
        <Switch aria-label="Autostart" checked={Boolean(record.autostart)} onChange={(e) => set({ autostart: e.target.checked })} />
      </div>
      <div className="flex flex-col gap-1.5">
        <TextArea
          label="Notes"
          hint="Description, runbook, contacts — only for this server."
          rows={6}
          inputClassName="font-mono text-xs"
          value={record.notes ?? ''}
          placeholder={NOTES_PLACEHOLDER}
          onChange={(e) => set({ notes: e.target.value })}
        />
        {editing && hasEditInfo(record) && <LastEditedLine record={record} />}
      </div>
      <TextArea
        label="Run on connect"
        hint="Commands auto-run once on the first terminal. One per line."
        rows={4}
        spellCheck={false}
        inputClassName="font-mono text-xs"
        value={record.runOnConnect ?? ''}
        placeholder={RUN_ON_CONNECT_PLACEHOLDER}
        onChange={(e) => set({ runOnConnect: e.target.value })}
      />
    </>
  );
}
