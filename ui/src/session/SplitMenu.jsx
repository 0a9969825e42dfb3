// The new-terminal button's context menu: split with a new pane, flip the
// split's orientation, exit the split. It closes on any click or context
// menu outside it. In a narrow window it only says that a split needs room.
import { useEffect, useState } from 'react';
import { Columns2, RotateCw, X } from 'lucide-react';
import { exitSplit, flipOrientation, isSplit, splitWithNew } from './workspace_tabs.js';
import { focusTerminalOr } from '../shell/focus_return.js';

const MENU_WIDTH_RESERVE = 260;
const MENU_HEIGHT_RESERVE = 220;

export function useSplitMenu() {
  const [menu, setMenu] = useState(null);
  useEffect(() => {
    if (!menu) return undefined;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    window.addEventListener('contextmenu', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('contextmenu', close);
    };
  }, [menu]);

  const openMenu = (e) => {
    e.preventDefault();
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    setMenu({
      x: Math.min(r.left, window.innerWidth - MENU_WIDTH_RESERVE),
      y: Math.min(r.bottom + 4, window.innerHeight - MENU_HEIGHT_RESERVE),
      before: document.activeElement,
    });
  };

  return { menu, openMenu, closeMenu: () => setMenu(null) };
}

function MenuItem({ onClick, icon: Icon, children }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-fg hover:bg-white/5 focus-visible:bg-white/5 focus-visible:outline-none"
    >
      <Icon size={14} className="text-faint" />
      {children}
    </button>
  );
}

export function SplitMenu({ menu, narrow, ws, setWs, sessionId, onDone: closeMenu }) {
  if (!menu) return null;
  // The chosen item goes away with its menu: the keyboard goes back to the
  // active terminal once the panes are drawn again.
  const onDone = () => {
    closeMenu();
    requestAnimationFrame(() => focusTerminalOr(menu.before));
  };
  return (
    <div
      role="menu"
      className="fixed z-50 min-w-[220px] rounded-md border border-line-strong bg-surface py-1 text-sm shadow-2xl"
      style={{ left: menu.x, top: menu.y }}
      onClick={(e) => e.stopPropagation()}
    >
      {narrow ? (
        <p className="px-3 py-1.5 text-xs text-faint">Split view needs a wider window.</p>
      ) : (
        <>
          <MenuItem
            onClick={() => {
              setWs((cur) => splitWithNew(cur, sessionId, Date.now()));
              onDone();
            }}
            icon={Columns2}
          >
            {isSplit(ws) ? `Add pane (${ws.panes.length + 1}-way split)` : 'Split with new pane'}
          </MenuItem>
          <MenuItem
            onClick={() => {
              setWs(flipOrientation);
              onDone();
            }}
            icon={RotateCw}
          >
            {`Flip orientation (${ws.orientation === 'h' ? '→ vertical' : '→ horizontal'})`}
          </MenuItem>
          {isSplit(ws) && (
            <MenuItem
              onClick={() => {
                setWs(exitSplit);
                onDone();
              }}
              icon={X}
            >
              Exit split (keep terminals)
            </MenuItem>
          )}
        </>
      )}
    </div>
  );
}
