// The monitor: one card per monitored server with its live figures, the
// add-node picker, pause and resume for one node or all, and the notices of
// outages and recoveries. The shell keeps it mounted while other views show.
import { useCallback, useState } from 'react';
import { createPortal } from 'react-dom';
import { Activity, AlertCircle, CheckCircle2, Pause, Play, Plus, RefreshCw, Settings } from 'lucide-react';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { Button, Dialog, EmptyState } from '../shell/controls/index.js';
import { allButton, pickable } from './monitor_state.js';
import { useMonitor, useVisibleTick } from './use_monitor.js';
import { NodeCard } from './NodeCard.jsx';
import { MonitorSettingsDialog } from './MonitorSettingsDialog.jsx';
import { NodeConfigDrawer } from './NodeConfigDrawer.jsx';

function AddNodePicker({ servers, rows, busy, onPick, onClose }) {
  const left = pickable(servers, rows);
  return (
    <Dialog
      open
      onClose={onClose}
      title="Add Node to Monitor"
      icon={Plus}
      width={440}
      testId="monitor-picker"
      footer={<p className="mr-auto text-xs text-faint">Node must already be approved (known-hosts). Added entries start paused — click Resume to begin polling.</p>}
    >
      {left.length === 0 ? (
        <p className="py-4 text-sm text-muted">All saved nodes are already being monitored.</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {left.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                disabled={busy}
                onClick={() => onPick(s.id)}
                className="flex w-full min-w-0 flex-col items-start rounded-lg px-3 py-2 text-left hover:bg-white/5 disabled:opacity-50"
              >
                <span className="w-full truncate text-sm text-fg">{s.name}</span>
                <span className="w-full truncate text-xs text-faint">{`${s.host}:${s.port}`}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

function Toast({ toast }) {
  if (!toast) return null;
  const err = toast.tone === 'err';
  return createPortal(
    <div
      role="status"
      data-testid="monitor-toast"
      className={`pointer-events-none fixed bottom-4 right-4 z-menu flex max-w-[420px] items-start gap-2 rounded-lg border px-3 py-2 text-sm shadow-card ${
        err ? 'border-red-500/50 bg-red-950/90 text-red-200' : 'border-emerald-500/50 bg-emerald-950/90 text-emerald-200'
      }`}
    >
      {err ? <AlertCircle size={16} className="mt-px shrink-0" aria-hidden="true" /> : <CheckCircle2 size={16} className="mt-px shrink-0" aria-hidden="true" />}
      <span className="min-w-0 break-words">{toast.message}</span>
    </div>,
    document.body,
  );
}

export function MonitorView({ servers = [], addLog, shown = true }) {
  const m = useMonitor(addLog);
  const confirm = useConfirm();
  const [picker, setPicker] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [drawerId, setDrawerId] = useState(null);
  useVisibleTick(1000, shown);
  const now = Date.now();
  const all = allButton(m.rows);
  const { act, forget } = m;

  const onPause = useCallback((id) => act('monitor_pause', { nodeId: id }), [act]);
  const onResume = useCallback((id) => act('monitor_resume', { nodeId: id }), [act]);
  const onRemove = useCallback(
    async (id) => {
      const ok = await confirm({ title: 'Stop monitoring this node?', message: 'Custom metrics on this node will be lost.', okLabel: 'Remove', destructive: true });
      if (!ok) return;
      if (await act('monitor_remove', { nodeId: id })) {
        setDrawerId((d) => (d === id ? null : d));
        forget(id);
      }
    },
    [act, confirm, forget],
  );
  const onAdd = async (id) => {
    await act('monitor_add', { nodeId: id });
    setPicker(false);
  };
  const drawerRow = m.rows.find((r) => r.node_id === drawerId) ?? null;

  return (
    <div className="flex h-full min-w-0 flex-col" data-testid="monitor-view">
      <header className="flex shrink-0 flex-wrap items-center gap-3 border-b border-line px-6 py-4">
        <div className="min-w-0 flex-1">
          <h1 className="text-xl font-semibold text-fg">Monitoring</h1>
          <p className="text-sm text-muted">Per-node SSH polling. Outages are logged and (optionally) surfaced as toasts.</p>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <Button icon={Plus} title="Add node" onClick={() => setPicker(true)}>
            Add Node
          </Button>
          <Button icon={all.command === 'monitor_pause_all' ? Pause : Play} title={all.title} disabled={m.busy || all.disabled} onClick={() => act(all.command)}>
            {all.label}
          </Button>
          <Button size="icon" icon={Settings} title="Monitor settings" aria-label="Monitor settings" onClick={() => setSettingsOpen(true)} />
          <Button size="icon" icon={RefreshCw} title="Refresh" aria-label="Refresh" onClick={() => m.refresh()} />
        </div>
      </header>
      {m.error && (
        <p role="alert" data-testid="monitor-error" className="flex shrink-0 items-start gap-2 border-b border-red-500/30 bg-red-500/10 px-6 py-2 text-sm text-red-300">
          <AlertCircle size={15} className="mt-0.5 shrink-0" aria-hidden="true" />
          <span className="min-w-0 break-words">{m.error}</span>
        </p>
      )}
      <div className="custom-scrollbar min-h-0 flex-1 overflow-y-auto p-6">
        {m.rows.length === 0 ? (
          <EmptyState icon={Activity} title="No monitored nodes yet.">
            Click &quot;+ Add Node&quot; to pick from your saved nodes.
          </EmptyState>
        ) : (
          <div className="grid gap-4" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(290px, 1fr))' }}>
            {m.rows.map((r) => (
              <NodeCard
                key={r.node_id}
                row={r}
                sample={m.samples[r.node_id]}
                history={m.history[r.node_id]}
                busy={m.busy}
                now={now}
                onPause={onPause}
                onResume={onResume}
                onConfigure={setDrawerId}
                onRemove={onRemove}
              />
            ))}
          </div>
        )}
      </div>
      {picker && <AddNodePicker servers={servers} rows={m.rows} busy={m.busy} onPick={onAdd} onClose={() => setPicker(false)} />}
      {settingsOpen && <MonitorSettingsDialog onClose={() => setSettingsOpen(false)} onSaved={m.setSettings} />}
      {drawerRow && (
        <NodeConfigDrawer
          row={drawerRow}
          busy={m.busy}
          onClose={() => setDrawerId(null)}
          onSetMetrics={(id, metrics) => act('monitor_set_metrics', { nodeId: id, metrics })}
          onSetCustoms={(id, customs) => act('monitor_set_custom_metrics', { nodeId: id, customs })}
        />
      )}
      <Toast toast={m.toast} />
    </div>
  );
}
