// The layer of open sessions over the main area: one session view per tab,
// each mounted for as long as its tab exists (so connections, terminals and
// their buffers survive switching views) and wrapped in its own error
// boundary. Unless a session tab is the active view the whole layer is
// hidden (neither painted nor hit); only the active session, or the panes of
// a split, are shown; the others are hidden the same way.
import { X } from 'lucide-react';
import { ErrorBoundary } from './ErrorBoundary.jsx';
import { StatusDot } from '../shell/controls/StatusDot.jsx';
import { Layer, concealUnless } from '../shell/controls/Layer.jsx';
import { SessionView } from '../session/SessionView.jsx';
import { paneBox, tabStatus } from './session_tabs.js';

export function SessionsLayer({ tabs, statuses, activeView, panes, addLog, onStatusChange, onTerminalsChange, onCloseTab, onActivate, onRemovePane }) {
  const sessionActive = tabs.some((t) => t.id === activeView);
  return (
    <Layer shown={sessionActive} className="absolute inset-0">
      {tabs.map((tab) => {
        const paneIndex = panes ? panes.indexOf(tab.id) : -1;
        const inPane = paneIndex >= 0;
        const shown = inPane || (!panes && tab.id === activeView);
        const active = tab.id === activeView;
        const box = inPane ? paneBox(paneIndex, panes.length) : { left: 0, width: 100 };
        return (
          <section
            key={tab.id}
            data-testid={`session-pane-${tab.id}`}
            aria-label={tab.serverName}
            style={{ left: `${box.left}%`, width: `${box.width}%` }}
            {...concealUnless(shown)}
            className={`absolute inset-y-0 flex flex-col bg-background ${inPane ? `border ${active ? 'border-primary/60' : 'border-line'}` : ''}`}
            onMouseDownCapture={(e) => {
              // The pane's close mark removes it without making it active
              // first, so the other pane stays the active one.
              if (e.target.closest('[data-pane-close]')) return;
              if (inPane && !active) onActivate(tab.id);
            }}
          >
            {inPane && !active && (
              <header className="flex h-7 shrink-0 items-center gap-2 border-b border-line px-2">
                <StatusDot status={tabStatus(statuses, tab.id)} />
                <span className="min-w-0 flex-1 truncate text-2xs font-semibold uppercase tracking-wider text-muted">{tab.serverName}</span>
                <button
                  type="button"
                  data-pane-close
                  title="Remove this pane from the split view"
                  aria-label="Remove this pane from the split view"
                  className="flex h-5 w-5 items-center justify-center rounded text-faint hover:bg-white/10 hover:text-fg"
                  onClick={(e) => {
                    e.stopPropagation();
                    onRemovePane(tab.id);
                  }}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              </header>
            )}
            <div className="relative min-h-0 flex-1">
              <ErrorBoundary label={tab.serverName} onReset={() => onCloseTab(tab.id)}>
                <SessionView
                  session={tab}
                  onClose={() => onCloseTab(tab.id)}
                  addLog={addLog}
                  onStatusChange={onStatusChange}
                  onTerminalsChange={onTerminalsChange}
                  chromeless={inPane && !active}
                  selected={active}
                  shown={shown}
                />
              </ErrorBoundary>
            </div>
          </section>
        );
      })}
    </Layer>
  );
}
