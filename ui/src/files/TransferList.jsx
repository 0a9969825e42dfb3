// The running transfers of one session, bottom right of the browser (the
// frame places the list): one card per transfer with its progress and a
// cancel button.
import { useEffect, useRef, useState } from 'react';
import { AlertCircle, Ban, CheckCircle2, Download, Upload, X } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { subscribeAll } from '../shell/subscriptions.js';
import { formatBytes, transferPercent } from './file_format.js';
import { LINGER_MS, cardStatusText, isFinished, withRecord, withoutRecord } from './progress_list.js';

const TONES = {
  error: 'border-red-500/40 text-red-200',
  done: 'border-emerald-500/40 text-emerald-200',
  cancelled: 'border-amber-500/40 text-amber-200',
  progress: 'border-primary/40 text-fg',
};
const BARS = { done: 'bg-emerald-500', cancelled: 'bg-amber-400', progress: 'bg-primary' };

export function useTransfers(sessionId) {
  const [list, setList] = useState([]);
  const timers = useRef(new Map());
  useEffect(() => {
    setList([]);
    if (!sessionId) return undefined;
    const release = subscribeAll([
      [
        `sftp-transfer-${sessionId}`,
        (record) => {
          if (!record || typeof record !== 'object' || record.id === undefined) return;
          setList((l) => withRecord(l, record));
          if (isFinished(record.status) && !timers.current.has(record.id)) {
            const t = setTimeout(() => {
              timers.current.delete(record.id);
              setList((l) => withoutRecord(l, record.id));
            }, LINGER_MS[record.status]);
            timers.current.set(record.id, t);
          }
        },
      ],
    ]);
    const owned = timers.current;
    return () => {
      release();
      for (const t of owned.values()) clearTimeout(t);
      owned.clear();
    };
  }, [sessionId]);
  return list;
}

function StatusIcon({ record }) {
  if (record.status === 'error') return <AlertCircle size={14} aria-hidden="true" />;
  if (record.status === 'done') return <CheckCircle2 size={14} aria-hidden="true" />;
  if (record.status === 'cancelled') return <Ban size={14} aria-hidden="true" />;
  return record.kind === 'upload' ? <Upload size={14} aria-hidden="true" /> : <Download size={14} aria-hidden="true" />;
}

function TransferCard({ record }) {
  const percent = transferPercent(record.bytes ?? 0, record.total ?? 0);
  const tone = TONES[record.status] ?? TONES.progress;
  return (
    <li
      data-testid="transfer-card"
      data-status={record.status}
      data-kind={record.kind}
      className={`rounded-lg border bg-surface px-3 py-2 text-xs shadow-card ${tone}`}
    >
      <div className="flex items-center gap-2">
        <StatusIcon record={record} />
        <span className="min-w-0 flex-1 truncate font-medium" title={record.name}>
          {record.name}
        </span>
        <span className="shrink-0 tabular-nums text-muted" data-testid="transfer-status">
          {cardStatusText(record, percent, formatBytes(record.bytes ?? 0))}
        </span>
        {record.status === 'progress' && (
          <button
            type="button"
            title="Cancel"
            aria-label="Cancel"
            onClick={() => invoke('sftp_cancel_transfer', { transferId: record.id }).catch(() => {})}
            className="rounded p-0.5 text-faint hover:bg-white/10 hover:text-fg focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-primary"
          >
            <X size={12} aria-hidden="true" />
          </button>
        )}
      </div>
      {record.status === 'error' ? (
        <p className="mt-1 truncate text-red-300" title={record.error}>
          {record.error}
        </p>
      ) : (
        <div className="mt-1.5 h-1 overflow-hidden rounded-full bg-white/10">
          <div
            className={`h-full rounded-full ${BARS[record.status] ?? BARS.progress}`}
            style={{ width: `${percent === null ? 100 : percent}%` }}
          />
        </div>
      )}
    </li>
  );
}

export function TransferList({ records }) {
  if (records.length === 0) return null;
  return (
    <ul
      aria-label="Transfers"
      data-testid="transfer-list"
      className="custom-scrollbar pointer-events-auto flex max-h-[60%] w-[min(280px,100%)] shrink-0 flex-col gap-1.5 overflow-y-auto"
    >
      {records.map((r) => (
        <TransferCard key={r.id} record={r} />
      ))}
    </ul>
  );
}
