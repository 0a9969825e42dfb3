// A pane's context menu: opened on a row (selecting it first unless it is
// part of the selection), closed by Escape or a press outside it. The press
// outside is watched shortly after opening, so the press that opened the
// menu does not count.
import { useEffect, useRef, useState } from 'react';
import { usePopoverDismiss } from '../shell/controls/Popover.jsx';
import { selectedVisible } from './file_listing.js';
import { menuPosition } from './pane_texts.js';

const MENU_OUTSIDE_WATCH_MS = 50;

export function usePaneMenu({ sel, setSel, visible }) {
  const [menu, setMenu] = useState(null);
  const menuRef = useRef(null);

  // A row's select mark and options button stop their own presses, so the
  // press is watched as it bubbles: those keep the menu open.
  usePopoverDismiss(menu, { owners: [menuRef], onOutside: () => setMenu(null), watchAfterMs: MENU_OUTSIDE_WATCH_MS, capture: false });
  useEffect(() => {
    if (menu) requestAnimationFrame(() => menuRef.current?.querySelector('button')?.focus());
  }, [menu]);

  const openMenu = (e, entry) => {
    e.preventDefault();
    e.stopPropagation();
    let selection = sel.selection;
    if (!selection.has(entry.path)) {
      selection = new Set([entry.path]);
      setSel({ selection, anchor: entry.path });
    }
    const chosen = selectedVisible(selection, visible);
    const targets = chosen.length > 0 ? chosen : [entry];
    setMenu({ ...menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight), entry, targets });
  };

  return { menu, menuRef, openMenu, closeMenu: () => setMenu(null) };
}
