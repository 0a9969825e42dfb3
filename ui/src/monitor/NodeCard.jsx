// One monitored node: its state, the age of its last sample, an outage
// banner, and a row per metric with its value and chart.
import { memo, useRef } from 'react';
import { useInView } from './use_in_view.js';
import { Pause, Play, Settings2, Trash2, Type } from 'lucide-react';
import { CUSTOM_COLOR, METRICS, builtInRows, formatCustom, formatDuration, formatMetric, formatSince, lastSeenText } from './monitor_format.js';
import { statusChip } from './monitor_state.js';
import { Sparkline } from './Sparkline.jsx';
import { IconButton } from '../shell/controls/index.js';

const EMPTY = [];
const CARD_STYLE = { contentVisibility: 'auto', containIntrinsicSize: 'auto 230px', contain: 'layout paint' };

const CHIPS = {
  paused: 'bg-white/5 text-muted',
  outage: 'bg-red-500/15 text-red-300',
  live: 'bg-emerald-500/15 text-emerald-300',
  offline: 'bg-amber-500/15 text-amber-300',
};

function MetricRow({ label, value, icon: Icon, tip, valueTip, children, testKey }) {
  return (
    <li data-metric={testKey} className="grid grid-cols-[minmax(0,7rem)_minmax(0,6rem)_minmax(0,1fr)] items-center gap-2 text-xs">
      <span className="flex min-w-0 items-center gap-1 truncate text-muted" title={tip}>
        {Icon && <Icon size={11} className="shrink-0" aria-hidden="true" />}
        <span className="truncate">{label}</span>
      </span>
      <span data-testid="metric-value" className="min-w-0 truncate font-mono text-fg" title={valueTip ?? (typeof value === 'string' ? value : undefined)}>
        {value}
      </span>
      <span className="min-w-0">{children}</span>
    </li>
  );
}

function CustomRow({ m, sample, points, frozen }) {
  const err = sample?.errors?.[m.id];
  let value;
  if (err !== undefined) value = <span className="text-amber-300">{`⚠ ${err}`}</span>;
  else if (m.parse === 'text') value = sample?.texts?.[m.id] ?? '—';
  else value = formatCustom(sample?.values?.[m.id], m.unit);
  const chart = err === undefined && m.parse !== 'text' && m.display === 'sparkline';
  return (
    <MetricRow label={m.name} tip={m.name} icon={m.parse === 'text' ? Type : null} value={value} valueTip={err} testKey={m.id}>
      {chart && <Sparkline points={points ?? EMPTY} color={CUSTOM_COLOR} frozen={frozen} />}
    </MetricRow>
  );
}

export const NodeCard = memo(function NodeCard({ row, sample, history, busy, now, onPause, onResume, onConfigure, onRemove }) {
  const chip = statusChip(row);
  const builtIns = builtInRows(row.enabled_metrics);
  const customs = Array.isArray(row.custom_metrics) ? row.custom_metrics : EMPTY;
  const outage = chip === 'outage';
  const ref = useRef(null);
  const frozen = !useInView(ref);
  return (
    <article
      ref={ref}
      data-testid="monitor-card"
      data-node-id={row.node_id}
      data-chip={chip}
      // Cards out of sight skip layout and paint: a wall of nodes sampling
      // every second otherwise relays the whole grid for each figure.
      style={CARD_STYLE}
      className={`flex min-w-0 flex-col gap-2 rounded-xl border bg-surface p-3 ${outage ? 'border-red-500/60' : 'border-line'}`}
    >
      <header className="flex min-w-0 items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-center gap-2">
            <h3 className="min-w-0 truncate text-sm font-semibold text-fg" title={row.name}>
              {row.name}
            </h3>
            <span data-testid="monitor-chip" className={`flex shrink-0 items-center gap-1 rounded px-1.5 py-px text-2xs font-medium ${CHIPS[chip]}`}>
              {chip === 'paused' && <Pause size={10} aria-hidden="true" />}
              {chip}
            </span>
          </div>
          <p className="truncate text-xs text-faint">{`${row.host}:${row.port} · ${formatSince(now, row.last_sample_ts)}`}</p>
        </div>
        <div className="flex shrink-0 items-center">
          {row.paused ? (
            <IconButton size="xs" tone="faint" iconSize={14} title="Resume" icon={Play} disabled={busy} onClick={() => onResume(row.node_id)} />
          ) : (
            <IconButton size="xs" tone="faint" iconSize={14} title="Pause" icon={Pause} disabled={busy} onClick={() => onPause(row.node_id)} />
          )}
          <IconButton size="xs" tone="faint" iconSize={14} title="Configure" icon={Settings2} onClick={() => onConfigure(row.node_id)} />
          <IconButton size="xs" tone="faint" iconSize={14} title="Remove" icon={Trash2} danger disabled={busy} onClick={() => onRemove(row.node_id)} />
        </div>
      </header>
      {outage && (
        <p data-testid="monitor-outage" className="truncate rounded-md bg-red-500/10 px-2 py-1 text-xs text-red-300" title={row.last_error ?? undefined}>
          {`Offline ${formatDuration(now - row.outage_since_ms)} · ${row.last_error || 'no error reported'}`}
        </p>
      )}
      {/* Down, the rows keep the values last read, marked with their time. */}
      {outage && sample && (
        <p data-testid="monitor-last-seen" className="text-2xs uppercase tracking-wide text-faint">
          {lastSeenText(sample.ts)}
        </p>
      )}
      {!outage && !row.paused && row.last_error && (
        <p className="truncate text-xs text-amber-300" title={row.last_error}>
          {`⚠ ${row.last_error}`}
        </p>
      )}
      {builtIns.length + customs.length === 0 ? (
        <p className="flex items-center gap-1 text-xs text-faint">
          No metrics. Click <Settings2 size={12} aria-label="Configure" /> to enable.
        </p>
      ) : (
        <ul className={`flex flex-col gap-1 ${outage && sample ? 'opacity-60' : ''}`} title={outage && sample ? lastSeenText(sample.ts) : undefined}>
          {builtIns.map((k) => (
            <MetricRow key={k} label={METRICS[k].label} value={formatMetric(k, sample?.values?.[k])} testKey={k}>
              <Sparkline points={history?.[k] ?? EMPTY} frozen={frozen} color={METRICS[k].color} min={METRICS[k].percent ? 0 : undefined} max={METRICS[k].percent ? 100 : undefined} />
            </MetricRow>
          ))}
          {customs.map((m) => (
            <CustomRow key={m.id} m={m} sample={sample} points={history?.[m.id]} frozen={frozen} />
          ))}
        </ul>
      )}
    </article>
  );
});
