// A pane's context menu over the targets it was opened on; the arrows move
// between its items.
import { menuItems } from './pane_texts.js';

export function PaneMenu({ menu, menuRef, remote, canChmod, onRun }) {
  if (!menu) return null;
  return (
    <div
      ref={menuRef}
      role="menu"
      data-testid="file-menu"
      style={{ left: menu.left, top: menu.top }}
      className="fixed z-menu w-[200px] rounded-lg border border-line-strong bg-surface p-1 shadow-card"
    >
      {menuItems(menu.targets, { remote, canChmod }).map((item, i) =>
        item.separator ? (
          <div key={`sep-${i}`} role="separator" className="my-1 border-t border-line" />
        ) : (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            onClick={() => onRun(item.id, menu.targets)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                e.preventDefault();
                const items = [...menuRef.current.querySelectorAll('[role=menuitem]')];
                const k = items.indexOf(e.currentTarget);
                items[(k + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length]?.focus();
              }
            }}
            className={`flex h-7 w-full items-center rounded-md px-2 text-left text-xs outline-none ${
              item.danger ? 'text-red-300 hover:bg-red-500/10 focus-visible:bg-red-500/10' : 'text-fg hover:bg-white/5 focus-visible:bg-white/5'
            }`}
          >
            <span className="truncate">{item.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
