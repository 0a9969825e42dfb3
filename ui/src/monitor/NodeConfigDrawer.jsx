// One node's metrics: the built-in groups it polls and its custom commands.
// A custom command runs on the server with this user's login every poll, and
// the list travels with a shared profile, so its text is shown as text and
// the drawer says where it runs.
import { useEffect, useState } from 'react';
import { Plus, ShieldAlert, X } from 'lucide-react';
import { Button, Drawer, Select, TextArea, TextField, Toggle } from '../shell/controls/index.js';
import { GROUPS } from './monitor_format.js';
import { toggledGroups } from './monitor_state.js';
import { DISPLAY_CHOICES, PARSE_CHOICES, newMetric, sameMetrics } from './custom_metrics.js';

function MetricEditor({ m, onChange, onRemove }) {
  const set = (k) => (e) => onChange({ [k]: e.target.value });
  return (
    <li data-testid="custom-metric" className="flex flex-col gap-2 rounded-lg border border-line p-3">
      <div className="flex items-center gap-2">
        <TextField className="flex-1" aria-label="Display name" placeholder="Display name" value={m.name ?? ''} onChange={set('name')} />
        <button type="button" title="Remove" aria-label="Remove" onClick={onRemove} className="rounded p-1.5 text-faint hover:bg-red-500/10 hover:text-red-300">
          <X size={14} />
        </button>
      </div>
      <TextArea aria-label="Command" rows={2} inputClassName="font-mono text-xs" placeholder="shell command, e.g.  ps -e | wc -l" value={m.command ?? ''} onChange={set('command')} />
      <div className="grid grid-cols-[minmax(0,1.4fr)_minmax(0,1.2fr)_minmax(0,0.8fr)] gap-2">
        <Select label="Parse" options={PARSE_CHOICES} value={m.parse} onChange={set('parse')} />
        <Select label="Display" options={DISPLAY_CHOICES} value={m.display} disabled={m.parse === 'text'} onChange={set('display')} />
        <TextField label="Unit" placeholder="%" value={m.unit ?? ''} onChange={set('unit')} />
      </div>
      {m.parse === 'regex' && (
        <TextField
          aria-label="Pattern"
          inputClassName="font-mono text-xs"
          placeholder="regex with one capture group, e.g.   load average:\s*([0-9.]+)"
          value={m.regex ?? ''}
          onChange={set('regex')}
        />
      )}
    </li>
  );
}

export function NodeConfigDrawer({ row, busy, onClose, onSetMetrics, onSetCustoms }) {
  const [work, setWork] = useState(() => row?.custom_metrics ?? []);
  const nodeId = row?.node_id;
  useEffect(() => {
    setWork(row?.custom_metrics ?? []);
    // Only a switch to another node starts the working list again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nodeId]);
  if (!row) return null;
  const enabled = row.enabled_metrics ?? [];
  const edit = (i, patch) => setWork((w) => w.map((m, j) => (j === i ? { ...m, ...patch } : m)));
  return (
    <Drawer open onClose={onClose} width={480} title="Configure" testId="monitor-config">
      <p className="-mt-2 mb-4 truncate text-xs text-muted">{`${row.name} · ${row.host}:${row.port}`}</p>
      <h4 className="mb-2 text-xs font-semibold uppercase tracking-wide text-faint">Built-in Metrics</h4>
      <div className="mb-5 flex flex-wrap gap-1.5">
        {GROUPS.map((g) => {
          const on = enabled.includes(g.key);
          return (
            <Toggle key={g.key} look="metric" active={on} disabled={busy} onClick={() => onSetMetrics(row.node_id, toggledGroups(enabled, g.key))}>
              {g.label}
            </Toggle>
          );
        })}
      </div>
      <div className="mb-2 flex items-center">
        <h4 className="flex-1 text-xs font-semibold uppercase tracking-wide text-faint">Custom Commands</h4>
        <Button size="sm" icon={Plus} onClick={() => setWork((w) => [...w, newMetric()])}>
          Add
        </Button>
      </div>
      <p data-testid="custom-command-notice" className="mb-3 flex items-start gap-2 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs text-amber-200">
        <ShieldAlert size={14} className="mt-px shrink-0" aria-hidden="true" />
        <span>{`Each command runs on ${row.host} with the login this profile uses for that server, at every poll. Commands can arrive with a shared profile: read them before applying.`}</span>
      </p>
      {work.length === 0 ? (
        <p className="mb-3 text-xs text-faint">No custom commands. Click + Add to define one.</p>
      ) : (
        <ul className="mb-3 flex flex-col gap-2">
          {work.map((m, i) => (
            <MetricEditor key={m.id ?? i} m={m} onChange={(p) => edit(i, p)} onRemove={() => setWork((w) => w.filter((_, j) => j !== i))} />
          ))}
        </ul>
      )}
      {!sameMetrics(work, row.custom_metrics) && (
        <Button variant="primary" className="mb-3 w-full" disabled={busy} onClick={() => onSetCustoms(row.node_id, work)}>
          Apply Custom Commands
        </Button>
      )}
      <p className="text-xs text-faint">
        Custom commands run on the remote shell every poll cycle alongside the built-in probe. Regex captures the first group as a number; Raw text shows the trimmed stdout as-is (no history).
      </p>
    </Drawer>
  );
}
