// The activity view: what the app has been doing, newest first.
import { Settings, Trash2 } from 'lucide-react';
import { useConfirm } from './ConfirmProvider.jsx';
import { logTypeClass } from './activity_log.js';

export function ActivityView({ logs, onClear, onOpenSettings }) {
  const confirm = useConfirm();
  const clear = async () => {
    const ok = await confirm({ title: 'Clear activity log?', message: 'All entries will be discarded.', destructive: true });
    if (ok) onClear();
  };
  const newestFirst = [...logs].reverse();
  return (
    <div className="flex h-full flex-col p-6">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-lg font-semibold text-white">Activity</h1>
          <p className="text-sm text-zinc-500">What the app has been doing.</p>
        </div>
        <div className="flex gap-2">
          <button type="button" className="flex items-center gap-1.5 rounded-lg bg-zinc-900 px-3 py-1.5 text-sm text-zinc-300 hover:bg-zinc-800" onClick={onOpenSettings}>
            <Settings size={14} /> Settings
          </button>
          <button type="button" className="flex items-center gap-1.5 rounded-lg bg-zinc-900 px-3 py-1.5 text-sm text-zinc-300 hover:bg-red-500/20 hover:text-red-300" onClick={clear}>
            <Trash2 size={14} /> Clear
          </button>
        </div>
      </div>
      <div className="custom-scrollbar mt-4 flex-1 overflow-auto rounded-xl border border-zinc-900 bg-black/30 p-3 font-mono text-xs select-text">
        {newestFirst.length === 0 ? (
          <p className="text-zinc-500">Nothing yet.</p>
        ) : (
          newestFirst.map((entry) => (
            <div key={entry.id} className="flex gap-2 py-0.5">
              <span className="shrink-0 text-zinc-600">{entry.time}</span>
              <span className={`shrink-0 ${logTypeClass(entry.type)}`}>[{entry.type}]</span>
              <span className="break-all text-zinc-300">{entry.msg}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
