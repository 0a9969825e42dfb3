// Stand-in for the server grid until its own module lands; same export and
// props, so the shell mounts it unchanged.
import { Server } from 'lucide-react';
import { EmptyState } from '../shell/controls/States.jsx';
import { Button } from '../shell/controls/Button.jsx';

export function ServersView({ servers = [], onOpenServer, onAddClick, onQuickConnect }) {
  return (
    <div className="custom-scrollbar h-full overflow-y-auto p-6">
      {servers.length === 0 ? (
        <EmptyState icon={Server} title="No servers yet" action={<Button variant="primary" onClick={() => onAddClick?.(null)}>Add server</Button>} />
      ) : (
        <ul className="flex flex-col gap-2">
          {servers.map((s) => (
            <li key={s.id}>
              <Button onClick={() => onOpenServer?.(s)}>{s.name}</Button>
            </li>
          ))}
        </ul>
      )}
      {onQuickConnect && (
        <Button className="mt-4" onClick={onQuickConnect}>
          Quick connect
        </Button>
      )}
    </div>
  );
}
