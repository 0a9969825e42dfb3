// The place of a view whose service is not part of this build: its heading
// and a plain statement of what is missing, with no command behind it.
import { KeyRound, LayoutGrid, Library } from 'lucide-react';
import { EmptyState } from './controls/States.jsx';

export const PENDING_VIEWS = {
  vault: { title: 'Logins', icon: KeyRound, line: 'Saved logins and SSH keys get their manager in a later version. Servers can still use a typed password.' },
  library: { title: 'Library', icon: Library, line: 'Command snippets and notes get their library in a later version.' },
  wall: { title: 'Wall', icon: LayoutGrid, line: 'Pinning terminals of several sessions side by side on one wall is not available in this version yet.' },
};

export function PendingView({ view }) {
  const p = PENDING_VIEWS[view];
  if (!p) return null;
  return (
    <div className="custom-scrollbar flex h-full flex-col overflow-y-auto p-6" data-testid={`pending-${view}`}>
      <header>
        <h1 className="text-xl font-semibold text-fg">{p.title}</h1>
      </header>
      <div className="flex flex-1 items-center justify-center">
        <EmptyState icon={p.icon} title="Not available yet">
          {p.line}
        </EmptyState>
      </div>
    </div>
  );
}
