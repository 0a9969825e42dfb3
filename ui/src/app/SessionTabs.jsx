// The session tabs of the title bar: a strip that scrolls sideways with the
// mouse wheel. Each tab shows its status dot, its split mark and the server
// name; its close button appears on hover or keyboard focus.
import { useRef } from 'react';
import { Columns2, X } from 'lucide-react';
import { StatusDot } from '../shell/controls/StatusDot.jsx';
import { tabStatus } from './session_tabs.js';
import { splitTabTitle } from './shell_texts.js';

export function SessionTabs({ tabs, statuses, activeView, split, broadcastTargets, onClick, onClose, onMenu }) {
  const stripRef = useRef(null);
  const onWheel = (e) => {
    const strip = stripRef.current;
    if (!strip || e.deltaY === 0) return;
    strip.scrollLeft += e.deltaY;
  };
  return (
    <div ref={stripRef} role="tablist" aria-label="Sessions" className="no-drag no-scrollbar flex h-full min-w-0 items-center gap-1 overflow-x-auto px-1" onWheel={onWheel}>
      {tabs.map((tab) => {
        const active = tab.id === activeView;
        const inSplit = split.includes(tab.id);
        const lit = active || inSplit;
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={active}
            data-testid={`tab-${tab.id}`}
            title={splitTabTitle(tab.serverName, inSplit)}
            className={`group relative flex h-7 max-w-[200px] shrink-0 items-center rounded-md border text-sm transition-colors ${
              lit ? 'border-primary/40 bg-primary/15 text-fg' : 'border-transparent text-muted hover:bg-white/5 hover:text-fg'
            }`}
            onContextMenu={(e) => {
              e.preventDefault();
              onMenu(tab.id, e.clientX, e.clientY);
            }}
          >
            <button type="button" className="focus-inset flex h-full min-w-0 items-center gap-2 rounded-md pl-2.5 pr-1" onClick={(e) => onClick(tab.id, e.ctrlKey || e.metaKey)}>
              <StatusDot status={tabStatus(statuses, tab.id)} />
              {broadcastTargets?.has(tab.id) && <span title="Broadcast target" className="h-1.5 w-1.5 shrink-0 rounded-full bg-orange-400" />}
              {inSplit && <Columns2 size={12} className="shrink-0 text-primary" aria-hidden="true" />}
              <span className="truncate">{tab.serverName}</span>
            </button>
            <button
              type="button"
              title="Close session"
              aria-label="Close session"
              className="mr-1 flex h-5 w-5 shrink-0 items-center justify-center rounded text-faint opacity-0 hover:bg-white/10 hover:text-fg focus-visible:opacity-100 group-hover:opacity-100"
              onClick={() => onClose(tab.id)}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
