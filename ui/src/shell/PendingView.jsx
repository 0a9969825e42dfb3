// The place of a view whose service is not part of this build: its heading
// and a plain statement of what is missing, with no command behind it.
import { ListChecks, Settings, UserRound } from 'lucide-react';
import { EmptyState } from './controls/States.jsx';
import { Button } from './controls/Button.jsx';

export const PENDING_VIEWS = {
  profile: { title: 'Profile sync', icon: UserRound, line: 'Cloud sync and sharing of this profile are not available in this version yet. The profile is kept encrypted on this device.' },
  settings: { title: 'Settings', icon: Settings, line: 'Theme colours, terminal font size and sync settings get their page in a later version.' },
};

export function PendingView({ view, profileName, onOpenActivity }) {
  const p = PENDING_VIEWS[view];
  if (!p) return null;
  return (
    <div className="custom-scrollbar flex h-full flex-col overflow-y-auto p-6" data-testid={`pending-${view}`}>
      <header>
        <h1 className="text-xl font-semibold text-fg">{p.title}</h1>
        {view === 'profile' && profileName && <p className="mt-1 text-sm text-muted">{profileName}</p>}
      </header>
      <div className="flex flex-1 items-center justify-center">
        <EmptyState
          icon={p.icon}
          title="Not available yet"
          action={
            view === 'settings' && (
              <Button icon={ListChecks} onClick={onOpenActivity}>
                View Activity Log
              </Button>
            )
          }
        >
          {p.line}
        </EmptyState>
      </div>
    </div>
  );
}
