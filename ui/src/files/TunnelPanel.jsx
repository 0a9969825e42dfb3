// The port forwards of a session: the running tunnels with their counts, a
// form that starts a dynamic, local or remote forward, and the tunnels' log.
import { memo, useCallback, useEffect, useState } from 'react';
import { AlertTriangle, ArrowRight, ArrowLeftRight, ChevronDown, ChevronRight, Filter, FilterX, Globe, Network, Square } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { subscribeAll } from '../shell/subscriptions.js';
import { Button, TextField, Badge } from '../shell/controls/index.js';

import { clockTime, logKey } from './log_rules.js';
import { useLiveLog } from './use_live_log.js';
import { useBatched } from './use_batched.js';
import { ClearLogButton, DisconnectedOverlay, ErrorLine, LEVEL_TEXT, PanelHead } from './PanelBits.jsx';
import {
  EMPTY_FORM,
  EXPOSED_WARNING,
  HELP_LINES,
  LOCAL_HINTS,
  TARGET_HINTS,
  TUNNEL_TYPES,
  countLabel,
  emptyLogText,
  exposesBeyondLoopback,
  formError,
  logView,
  tunnelsById,
  withTunnelUpdate,
} from './tunnel_rules.js';
import { errorText } from '../shell/error_text.js';

const STATE_TONE = { listening: 'ok', starting: 'info', error: 'err' };
const CARD_BORDER = { listening: 'border-emerald-500/40', starting: 'border-sky-500/40', error: 'border-red-500/40' };
const EVENT_TONE = { fail: 'err', connect: 'ok', close: 'none', listen: 'info', stop: 'warn', shutdown: 'warn' };
const KIND_ICON = { dynamic: Globe, remote: ArrowLeftRight };

function TunnelCard({ t, filtered, onFilter, onStop }) {
  const Icon = KIND_ICON[t.kind] ?? ArrowRight;
  return (
    <li data-testid="tunnel-card" data-tunnel-id={t.id} className={`rounded-lg border bg-raised/40 px-3 py-2 ${CARD_BORDER[t.state] ?? 'border-line'}`}>
      <div className="flex min-w-0 items-center gap-2 text-sm">
        <Icon size={14} className="shrink-0 text-faint" aria-hidden="true" />
        <span className="shrink-0 text-2xs font-semibold uppercase tracking-wide text-muted">{t.kind}</span>
        <span className="min-w-0 truncate font-mono text-xs text-fg" title={t.kind === 'dynamic' ? t.listen_addr : `${t.listen_addr} → ${t.target}`}>
          {t.listen_addr}
          {t.kind !== 'dynamic' && ` → ${t.target}`}
        </span>
        <span className="ml-auto flex shrink-0 items-center">
          <button
            type="button"
            title={filtered ? 'Show all tunnels in log' : 'Filter log to this tunnel'}
            aria-label={filtered ? 'Show all tunnels in log' : 'Filter log to this tunnel'}
            onClick={onFilter}
            className={`rounded p-1 hover:bg-white/5 ${filtered ? 'text-primary' : 'text-faint hover:text-fg'}`}
          >
            <Filter size={13} />
          </button>
          <button type="button" title="Stop" aria-label="Stop" onClick={onStop} className="rounded p-1 text-faint hover:bg-red-500/10 hover:text-red-300">
            <Square size={13} />
          </button>
        </span>
      </div>
      <div className="mt-1 flex min-w-0 items-center gap-1.5 text-xs text-muted">
        <Badge look="chip" tone={STATE_TONE[t.state]}>{t.state}</Badge>
        <span title="connections currently bridged / total accepted since start" className="shrink-0">
          <span className={t.conns_active > 0 ? 'font-semibold text-emerald-300' : ''}>{`${t.conns_active ?? 0} active`}</span>
          {` · ${t.conns_total ?? 0} total`}
        </span>
        {t.error && (
          <span className="min-w-0 truncate text-red-300" title={t.error}>
            {`· ${t.error}`}
          </span>
        )}
      </div>
    </li>
  );
}

const LogRow = memo(function LogRow({ r }) {
  const shownBefore = Boolean(r.target || r.peer);
  return (
    <li className="flex min-w-0 items-baseline gap-1.5 px-3 py-0.5 font-mono text-2xs">
      <span className="shrink-0 text-faint">{clockTime(r.ts_ms)}</span>
      <Badge look="chip" tone={EVENT_TONE[r.event] ?? 'none'}>{r.event}</Badge>
      <span className={`min-w-0 break-words ${LEVEL_TEXT[r.level] ?? 'text-muted'}`}>
        {r.target ?? ''}
        {r.peer ? ` ← ${r.peer}` : ''}
        {r.message ? `${shownBefore ? ' · ' : ''}${r.message}` : ''}
      </span>
    </li>
  );
});

function TunnelForm({ form, setForm, busy, onStart, error }) {
  const exposed = exposesBeyondLoopback(form.type, form.local);
  return (
    <form
      data-testid="tunnel-form"
      className="flex flex-col gap-2 border-b border-line px-3 py-3"
      onSubmit={(e) => {
        e.preventDefault();
        onStart();
      }}
    >
      <div role="radiogroup" aria-label="Tunnel type" className="flex gap-1">
        {TUNNEL_TYPES.map((o) => (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={form.type === o.value}
            onClick={() => setForm((f) => ({ ...f, type: o.value }))}
            className={`h-7 flex-1 rounded-md text-xs font-medium ${form.type === o.value ? 'bg-primary/20 text-primary' : 'bg-raised text-muted hover:text-fg'}`}
          >
            {o.label}
          </button>
        ))}
      </div>
      <TextField aria-label="Listen address" placeholder={LOCAL_HINTS[form.type]} value={form.local} onChange={(e) => setForm((f) => ({ ...f, local: e.target.value }))} />
      {form.type !== 'D' && (
        <TextField aria-label="Target" placeholder={TARGET_HINTS[form.type]} value={form.remote} onChange={(e) => setForm((f) => ({ ...f, remote: e.target.value }))} />
      )}
      <p className="text-xs text-faint">{HELP_LINES[form.type]}</p>
      {exposed && (
        <p data-testid="tunnel-exposed-warning" className="flex items-start gap-1.5 text-xs text-amber-300">
          <AlertTriangle size={13} className="mt-px shrink-0" aria-hidden="true" />
          <span>{EXPOSED_WARNING}</span>
        </p>
      )}
      <Button type="submit" variant="primary" size="sm" disabled={busy}>
        {busy ? '…' : 'Start'}
      </Button>
      <ErrorLine text={error} testId="tunnel-error" />
    </form>
  );
}

export function TunnelPanel({ sessionId, serverId = 0, disabled = false }) {
  const [tunnels, setTunnels] = useState(() => new Map());
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState(EMPTY_FORM);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [expanded, setExpanded] = useState(true);
  const [filter, setFilter] = useState(null);
  const { log, append, clear, boxRef, onScroll } = useLiveLog();
  const { push: update } = useBatched((records) => setTunnels((m) => records.reduce(withTunnelUpdate, m)));

  useEffect(() => {
    if (!sessionId) return undefined;
    let live = true;
    invoke('list_tunnels', { sessionId }).then(
      (list) => live && setTunnels(tunnelsById(list)),
      (e) => live && setError(errorText(e)),
    );
    const release = subscribeAll([
      [`tunnel-update-${sessionId}`, update],
      [`tunnel-log-${sessionId}`, (r) => r && r.tunnel_id !== undefined && r.tunnel_id !== null && append(r)],
    ]);
    return () => {
      live = false;
      release();
    };
  }, [sessionId, append, update]);

  const persist = useCallback(() => {
    if (serverId > 0) invoke('persist_session_tunnels', { sessionId, serverId }).catch(() => {});
  }, [sessionId, serverId]);

  const start = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const bad = formError(form);
    if (bad) {
      setError(bad);
      setBusy(false);
      return;
    }
    try {
      await invoke('start_tunnel', { sessionId, spec: { type: form.type, local: form.local, remote: form.remote } });
      setFormOpen(false);
      setForm(EMPTY_FORM);
      persist();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const stop = async (id) => {
    try {
      await invoke('stop_tunnel', { tunnelId: id });
      persist();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const list = [...tunnels.values()];
  const shown = logView(log, filter);
  return (
    <div className="relative flex min-h-0 min-w-0 flex-1 flex-col" data-testid="tunnel-panel">
      <DisconnectedOverlay show={disabled} />
      <PanelHead
        icon={Network}
        countTestId="tunnel-count"
        count={countLabel(list.length)}
        formOpen={formOpen}
        openLabel="Add"
        onToggle={() => {
          setFormOpen((o) => !o);
          setError(null);
        }}
      />
      {formOpen ? <TunnelForm form={form} setForm={setForm} busy={busy} onStart={start} error={error} /> : <ErrorLine text={error} testId="tunnel-error" />}
      <div className="custom-scrollbar min-h-[96px] flex-1 overflow-y-auto p-3">
        {list.length === 0 ? (
          <div className="py-6 text-center text-sm text-muted">
            <p>No active tunnels.</p>
            <p className="mt-1 text-xs text-faint">Add one above, or define rules on the node.</p>
          </div>
        ) : (
          <ul className="flex flex-col gap-2">
            {list.map((t) => (
              <TunnelCard key={t.id} t={t} filtered={filter === t.id} onFilter={() => setFilter((f) => (f === t.id ? null : t.id))} onStop={() => stop(t.id)} />
            ))}
          </ul>
        )}
      </div>
      <section aria-label="Tunnel log" className={`flex shrink-0 flex-col border-t border-line ${expanded ? 'h-[40%] min-h-[120px]' : ''}`}>
        <div className="flex h-8 shrink-0 items-center gap-1.5 px-2 text-xs">
          <button type="button" onClick={() => setExpanded((x) => !x)} className="rounded px-1 font-medium text-fg hover:bg-white/5">
            {`Log (${shown.length})`}
          </button>
          {filter && <Badge look="chip" tone="info">filtered</Badge>}
          <span className="flex-1" />
          {filter && (
            <button type="button" title="Show all tunnels" onClick={() => setFilter(null)} className="flex items-center gap-1 rounded px-1.5 py-0.5 text-muted hover:bg-white/5 hover:text-fg">
              <FilterX size={12} aria-hidden="true" /> Clear filter
            </button>
          )}
          <ClearLogButton onClick={clear} />
          <button
            type="button"
            title={expanded ? 'Collapse' : 'Expand'}
            aria-label={expanded ? 'Collapse' : 'Expand'}
            onClick={() => setExpanded((x) => !x)}
            className="rounded p-1 text-faint hover:bg-white/5 hover:text-fg"
          >
            {expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
          </button>
        </div>
        {expanded && (
          <ul ref={boxRef} onScroll={onScroll} data-testid="tunnel-log" className="custom-scrollbar min-h-0 flex-1 overflow-y-auto pb-2">
            {shown.length === 0 ? <li className="px-3 py-1 text-xs text-faint">{emptyLogText(filter)}</li> : shown.map((r) => <LogRow key={logKey(r)} r={r} />)}
          </ul>
        )}
      </section>
    </div>
  );
}
