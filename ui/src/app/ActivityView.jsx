// The activity view: what the app has been doing, newest first.
import { Settings, Trash2 } from 'lucide-react';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { Button } from '../shell/controls/Button.jsx';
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
        <div className="min-w-0">
          <h1 className="text-xl font-semibold text-fg">Activity</h1>
          <p className="mt-1 text-sm text-muted">What the app has been doing.</p>
        </div>
        <div className="flex shrink-0 gap-2">
          <Button size="sm" icon={Settings} onClick={onOpenSettings}>
            Settings
          </Button>
          <Button size="sm" variant="destructive-ghost" icon={Trash2} onClick={clear}>
            Clear
          </Button>
        </div>
      </div>
      <div className="custom-scrollbar mt-4 min-h-0 flex-1 overflow-auto rounded-xl border border-line bg-overlay p-3 font-mono text-xs select-text">
        {newestFirst.length === 0 ? (
          <p className="text-faint">Nothing yet.</p>
        ) : (
          newestFirst.map((entry) => (
            <div key={entry.id} data-testid="activity-entry" className="flex gap-2 py-0.5">
              <span className="shrink-0 text-faint">{entry.time}</span>
              <span className={`shrink-0 ${logTypeClass(entry.type)}`}>[{entry.type}]</span>
              <span className="min-w-0 break-words text-fg">{entry.msg}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
