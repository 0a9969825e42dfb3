// The Processes tab: the host's processes by CPU or memory, polled at the
// chosen interval, with SIGTERM after a confirmation.
import { memo, useEffect, useRef, useState } from 'react';
import { Cpu, Loader2, RefreshCw, XCircle } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { Code, EmptyLine, FilterBox, IconBtn, SectionCard, focusRing } from './blocks.jsx';
import { PROCESS_LIMIT, REFRESH_INTERVALS, failureText, formatRss, killQuestion, killRefusal, viewProcesses } from './process_parse.js';
import { useProcesses } from './use_processes.js';
import { Toggle, CopyText, NoticeBox, HeadCell, Table } from '../shell/controls/index.js';

const REFETCH_AFTER_KILL_MS = 400;
const HOT_PERCENT = 20;
const COLUMNS = ['w-20', 'w-16', 'w-12', 'w-12', 'w-12', '', 'w-8'];

function Percent({ value }) {
  return <span className={value >= HOT_PERCENT ? 'text-amber-300' : 'text-muted'}>{value.toFixed(1)}</span>;
}

// Every refresh brings new row objects; a row whose figures did not change
// is not drawn again, which keeps a refresh of a long list cheap.
const ProcessRow = memo(
  function ProcessRow({ row: r, busy, onKill }) {
    return (
      <tr data-testid="process-row" data-pid={r.pid}>
        <td className="px-1.5 py-1 font-mono text-fg"><CopyText value={r.pid} /></td>
        <td className="truncate px-1.5 py-1 text-muted" title={r.user}>{r.user}</td>
        <td className="px-1.5 py-1 text-right font-mono"><Percent value={r.cpu} /></td>
        <td className="px-1.5 py-1 text-right font-mono"><Percent value={r.mem} /></td>
        <td className="px-1.5 py-1 text-right font-mono text-muted">{formatRss(r.rssKb)}</td>
        <td className="min-w-0 px-1.5 py-1 font-mono text-fg"><CopyText value={r.command} /></td>
        <td className="px-1.5 py-1 text-right">
          <IconBtn icon={XCircle} tone="rose" title={`Kill PID ${r.pid} (SIGTERM)`} busy={busy} onClick={() => onKill.current(r)} />
        </td>
      </tr>
    );
  },
  (a, b) =>
    a.busy === b.busy &&
    a.onKill === b.onKill &&
    ['pid', 'user', 'cpu', 'mem', 'rssKb', 'command'].every((k) => a.row[k] === b.row[k]),
);

export function ProcessesTab({ sessionId, disabled, visible }) {
  const confirm = useConfirm();
  const p = useProcesses({ sessionId, disabled, visible });
  const [filter, setFilter] = useState('');
  const [sortKey, setSortKey] = useState('cpu');
  const [busy, setBusy] = useState(() => new Set());
  // A refused kill is told until the next kill: the list fetched after it
  // clears only the probe's own error.
  const [killMessage, setKillMessage] = useState(null);
  const timer = useRef(null);
  const killRef = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  if (!p.available && !p.loading && p.rows.length === 0) {
    return (
      <NoticeBox tone="amber">
        <Code>ps</Code> is not available on this host, so the process list can't be read.
      </NoticeBox>
    );
  }
  const { shown, total } = viewProcesses(p.rows, filter, sortKey);

  const kill = async (row) => {
    if (!(await confirm(killQuestion(row)))) return;
    setBusy((b) => new Set(b).add(row.pid));
    setKillMessage(null);
    try {
      const answer = await invoke('ssh_kill_process', { sessionId, pid: Number(row.pid), signal: 'TERM' });
      if (!answer?.success) setKillMessage(killRefusal(row.pid, answer));
      timer.current = setTimeout(p.refresh, REFETCH_AFTER_KILL_MS);
    } catch (e) {
      setKillMessage(`PID ${row.pid}: ${failureText(e, 'kill failed')}`);
    }
    setBusy((b) => {
      const n = new Set(b);
      n.delete(row.pid);
      return n;
    });
  };

  killRef.current = kill;

  const header = (key, label) => (
    <button type="button" onClick={() => setSortKey(key)} className={`font-medium ${sortKey === key ? 'text-primary' : ''} ${focusRing}`}>
      {label}
    </button>
  );

  return (
    <div className="flex min-w-0 flex-col gap-3">
      {p.error && <NoticeBox tone="red" testId="process-error">{p.error}</NoticeBox>}
      {killMessage && <NoticeBox tone="red" testId="process-kill-error">{killMessage}</NoticeBox>}
      <SectionCard
        title={`Processes · ${p.rows.length}`}
        icon={Cpu}
        testId="card-processes"
        toolbar={
          <>
            {REFRESH_INTERVALS.map((r) => (
              <Toggle key={r.ms} active={p.intervalMs === r.ms} onClick={() => p.setIntervalMs(r.ms)}>
                {r.label}
              </Toggle>
            ))}
            <IconBtn icon={RefreshCw} tone="primary" title="Refresh now" busy={p.loading} disabled={disabled} onClick={p.refresh} />
            <FilterBox value={filter} onChange={setFilter} placeholder="Filter process / user / pid" />
          </>
        }
      >
        {shown.length === 0 ? (
          p.loading && p.rows.length === 0 ? (
            <div className="flex items-center gap-2 py-2 text-sm text-muted">
              <Loader2 size={14} className="animate-spin text-primary" /> Loading processes…
            </div>
          ) : (
            <EmptyLine>{p.rows.length === 0 ? 'No processes reported.' : 'No matches.'}</EmptyLine>
          )
        ) : (
          <Table
            frameClassName="[contain:content]"
            columns={COLUMNS}
            head={
              <>
                <HeadCell>PID</HeadCell>
                <HeadCell>User</HeadCell>
                <HeadCell className="text-right">{header('cpu', 'CPU%')}</HeadCell>
                <HeadCell className="text-right">{header('mem', 'MEM%')}</HeadCell>
                <HeadCell className="text-right font-medium">RSS</HeadCell>
                <HeadCell>Command</HeadCell>
                <th />
              </>
            }
          >
            {shown.map((r) => (
              <ProcessRow key={r.pid} row={r} busy={busy.has(r.pid)} onKill={killRef} />
            ))}
          </Table>
        )}
        {total > PROCESS_LIMIT && (
          <p className="mt-2 text-xs text-faint">{`Showing top ${PROCESS_LIMIT} of ${total} by ${sortKey === 'mem' ? 'MEM' : 'CPU'}.`}</p>
        )}
      </SectionCard>
      <div className="flex items-center gap-1.5 text-xs text-faint" data-testid="process-footer">
        {p.intervalMs > 0 ? (
          <>
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400 [will-change:opacity]" />
            <span>{` auto · every ${p.intervalMs / 1000}s`}</span>
          </>
        ) : (
          <span>manual refresh</span>
        )}
        {p.execMs !== null && <span>{`· probed in ${p.execMs} ms`}</span>}
      </div>
    </div>
  );
}
