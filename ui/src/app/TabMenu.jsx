// The right-click menu of a session tab, opened at the pointer and kept
// inside the window; a click or right click anywhere outside closes it.
import { useEffect, useRef } from 'react';
import { Columns2, Pin, PinOff, RotateCw, Unplug, X } from 'lucide-react';
import { Checkbox } from '../shell/controls/Checkbox.jsx';
import { StatusDot } from '../shell/controls/StatusDot.jsx';
import { usePopoverDismiss } from '../shell/controls/Popover.jsx';
import { tabMenuPosition, tabStatus } from './session_tabs.js';
import { focusFirstIn, trapTab } from '../shell/controls/focus_cycle.js';

function MenuItem({ icon: Icon, label, onClick, danger = false }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-sm ${danger ? 'text-red-300 hover:bg-red-500/10' : 'text-fg hover:bg-white/5'}`}
      onClick={onClick}
    >
      <Icon size={14} aria-hidden="true" className="shrink-0" />
      <span className="truncate">{label}</span>
    </button>
  );
}

export function TabMenu({ menu, tabs, statuses, activeView, split, onClose, onReconnect, onDisconnect, onCloseTab, onToggleSplit, onClearSplit, wall }) {
  const ref = useRef(null);
  usePopoverDismiss(true, { owners: [ref], onOutside: onClose, contextMenu: true });
  useEffect(() => {
    focusFirstIn(ref.current);
  }, [onClose]);

  const pos = tabMenuPosition(menu.x, menu.y, window.innerWidth, window.innerHeight);
  const others = tabs.filter((t) => t.id !== menu.id);
  const menuActive = activeView === menu.id;
  const act = (fn) => () => {
    fn();
    onClose();
  };
  return (
    <div
      ref={ref}
      role="menu"
      data-testid="tab-menu"
      style={{ left: pos.x, top: pos.y }}
      className="fixed z-menu flex w-60 flex-col gap-0.5 rounded-lg border border-line bg-surface p-1 shadow-card"
      onKeyDown={(e) => trapTab(e, ref.current)}
    >
      <MenuItem icon={RotateCw} label="Reconnect" onClick={act(() => onReconnect(menu.id))} />
      <MenuItem icon={Unplug} label="Disconnect" onClick={act(() => onDisconnect(menu.id))} />
      {wall && (
        <div className="mt-1 border-t border-line pt-1">
          {wall.activePinned ? (
            <MenuItem icon={PinOff} label="Unpin active terminal" onClick={act(() => wall.unpinActive(menu.id))} />
          ) : (
            <MenuItem icon={Pin} label="Pin active terminal to Wall" onClick={act(() => wall.pinActive(menu.id))} />
          )}
          {wall.sessionPinned && <MenuItem icon={PinOff} label="Unpin ALL from this session" onClick={act(() => wall.unpinSession(menu.id))} />}
        </div>
      )}
      {others.length > 0 && (
        <div className="mt-1 border-t border-line px-2 pb-1 pt-2">
          <div className="mb-1 flex items-center justify-between">
            <span className="flex items-center gap-1.5 text-2xs font-semibold uppercase tracking-wider text-faint">
              <Columns2 size={12} aria-hidden="true" /> Split view with
            </span>
            {menuActive && split.length > 0 && (
              <button type="button" className="rounded px-1.5 text-2xs text-primary hover:bg-primary/10" onClick={onClearSplit}>
                Clear
              </button>
            )}
          </div>
          <div className="custom-scrollbar flex max-h-40 flex-col gap-1 overflow-y-auto">
            {others.map((t) => (
              <div key={t.id} className="flex h-7 items-center gap-2">
                <Checkbox
                  checked={menuActive && split.includes(t.id)}
                  onChange={(e) => onToggleSplit(menu.id, t.id, e.target.checked)}
                  label={
                    <span className="flex min-w-0 items-center gap-2">
                      <StatusDot status={tabStatus(statuses, t.id)} />
                      <span className="truncate">{t.serverName}</span>
                    </span>
                  }
                />
              </div>
            ))}
          </div>
        </div>
      )}
      <div className="mt-1 border-t border-line pt-1">
        <MenuItem icon={X} label="Close tab" danger onClick={act(() => onCloseTab(menu.id))} />
      </div>
    </div>
  );
}
