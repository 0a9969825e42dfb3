// The navigation rail on the left of the main layout: icon buttons with their
// labels as tooltips; the active view's button is lit with an accent bar.
import { Activity, KeyRound, Library, Lock, Server, Settings, UserRound } from 'lucide-react';
import { isSessionView } from './session_tabs.js';
import { profileButtonTitle } from './shell_texts.js';

// Which rail button is lit: a session tab lights "Servers"; the wall and the
// activity view light none.
function litRailView(activeView) {
  if (isSessionView(activeView)) return 'nodes';
  if (activeView === 'wall' || activeView === 'logs') return null;
  return activeView;
}

function RailButton({ label, icon: Icon, lit, onClick, children, testId }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-current={lit ? 'page' : undefined}
      data-testid={testId}
      className={`relative flex h-10 w-10 items-center justify-center rounded-lg transition-colors ${lit ? 'bg-primary/15 text-primary' : 'text-faint hover:bg-white/5 hover:text-fg'}`}
      onClick={onClick}
    >
      {lit && <span aria-hidden="true" className="absolute -left-2 top-2 h-6 w-[3px] rounded-full bg-primary" />}
      <Icon size={19} aria-hidden="true" />
      {children}
    </button>
  );
}

const TOP = [
  { id: 'nodes', label: 'Servers', icon: Server },
  { id: 'vault', label: 'Logins', icon: KeyRound },
  { id: 'library', label: 'Library', icon: Library },
  { id: 'monitor', label: 'Monitor', icon: Activity },
];

export function Sidebar({ activeView, profileName, syncing, onSelect, onLock }) {
  const lit = litRailView(activeView);
  return (
    <nav aria-label="Main" className="flex w-14 shrink-0 flex-col items-center gap-1 border-r border-line bg-background py-3">
      <RailButton label={profileButtonTitle(profileName)} icon={UserRound} lit={lit === 'profile'} onClick={() => onSelect('profile')} testId="rail-profile">
        {syncing && <span aria-hidden="true" className="absolute right-1.5 top-1.5 h-2 w-2 animate-pulse rounded-full bg-primary" />}
      </RailButton>
      <span aria-hidden="true" className="my-1 h-px w-6 bg-line" />
      {TOP.map((b) => (
        <RailButton key={b.id} label={b.label} icon={b.icon} lit={lit === b.id} onClick={() => onSelect(b.id)} testId={`rail-${b.id}`} />
      ))}
      <div className="flex-1" />
      <RailButton label="Lock & switch profile" icon={Lock} lit={false} onClick={onLock} testId="rail-lock" />
      <RailButton label="Settings" icon={Settings} lit={lit === 'settings'} onClick={() => onSelect('settings')} testId="rail-settings" />
    </nav>
  );
}
