// The bar over a session's terminals: one tab a terminal (close it, or see
// that it is paired in the split), the new-terminal button (its context menu
// opens the split menu) and the tool panel buttons. A panel that would lose
// typed work is asked before it is switched away.
import { useRef } from 'react';
import { Container, Link2, Plus, X } from 'lucide-react';
import { focusRing, Toggle } from '../shell/controls/index.js';
import { panelMayLeave } from '../shell/panel_guard.js';
import { TOOL_PANELS } from './ToolPanels.jsx';
import { addTab, closeTab, isSplit, selectTab } from './workspace_tabs.js';

export function WorkspaceToolbar({ ws, setWs, sessionId, panel, setPanel, openMenu }) {
  const stripRef = useRef(null);
  return (
    <div className="flex h-9 shrink-0 items-center gap-1 border-b border-line bg-surface px-2">
      <div
        ref={stripRef}
        role="tablist"
        aria-label="Terminals"
        onWheel={(e) => {
          if (stripRef.current) stripRef.current.scrollLeft += e.deltaY;
        }}
        className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto no-scrollbar"
      >
        {ws.tabs.map((t) => {
          const active = t.id === ws.activeId;
          const paired = isSplit(ws) && ws.panes.includes(t.id) && !active;
          return (
            <div
              key={t.id}
              className={`group flex h-7 shrink-0 items-center rounded-md border text-xs ${
                active ? 'border-primary/40 bg-primary/10 text-fg' : 'border-transparent text-muted hover:bg-white/5'
              }`}
            >
              <button
                type="button"
                role="tab"
                aria-selected={active}
                title={t.container ? `Container: ${t.container.name}` : undefined}
                onClick={() => setWs((cur) => selectTab(cur, t.id))}
                className={`flex h-full items-center gap-1.5 rounded-md px-2.5 ${focusRing}`}
              >
                {t.container && <Container size={12} />}
                {paired && <Link2 size={11} className="text-primary" />}
                <span className="font-mono">{t.title}</span>
              </button>
              {ws.tabs.length > 1 && (
                <button
                  type="button"
                  aria-label="Close terminal"
                  title="Close terminal"
                  onClick={() => setWs((cur) => closeTab(cur, t.id))}
                  className={`mr-1 rounded p-0.5 text-faint hover:bg-white/5 hover:text-fg ${focusRing}`}
                >
                  <X size={11} />
                </button>
              )}
            </div>
          );
        })}
        <button
          type="button"
          title={isSplit(ws) ? `Split active (${ws.panes.length} panes)` : 'New terminal · right-click for split view'}
          aria-label="New terminal"
          onClick={() => setWs((cur) => addTab(cur, sessionId, Date.now()))}
          onContextMenu={openMenu}
          className={`flex h-7 min-w-[28px] shrink-0 items-center justify-center gap-1 rounded-md px-1.5 text-muted hover:bg-white/5 hover:text-fg ${focusRing}`}
        >
          <Plus size={15} aria-hidden="true" />
          {isSplit(ws) && (
            <span className="rounded-full bg-primary px-1.5 text-2xs font-semibold text-white">{ws.panes.length}</span>
          )}
        </button>
      </div>
      <div className="flex shrink-0 items-center gap-1" role="toolbar" aria-label="Tools">
        {TOOL_PANELS.map((p) => {
          const open = panel === p.id;
          const Icon = p.icon;
          return (
            <Toggle
              key={p.id}
              look="accent"
              title={p.tooltip}
              aria-label={p.tooltip}
              active={open}
              onClick={async () => {
                if (await panelMayLeave(sessionId)) setPanel(open ? null : p.id);
              }}
            >
              <Icon size={13} />
              <span>{p.label}</span>
            </Toggle>
          );
        })}
      </div>
    </div>
  );
}
