// A pane's context menu: opened on a row (selecting it first unless it is
// part of the selection), closed by Escape or a press outside it. The press
// outside is watched shortly after opening, so the press that opened the
// menu does not count.
import { useEffect, useRef, useState } from 'react';
import { selectedVisible } from './file_listing.js';
import { menuPosition } from './pane_texts.js';

const MENU_OUTSIDE_WATCH_MS = 50;

export function usePaneMenu({ sel, setSel, visible }) {
  const [menu, setMenu] = useState(null);
  const menuRef = useRef(null);

  useEffect(() => {
    if (!menu) return undefined;
    const onDown = (e) => {
      if (!menuRef.current?.contains(e.target)) setMenu(null);
    };
    const onKey = (e) => e.key === 'Escape' && setMenu(null);
    const timer = setTimeout(() => window.addEventListener('mousedown', onDown), MENU_OUTSIDE_WATCH_MS);
    window.addEventListener('keydown', onKey);
    requestAnimationFrame(() => menuRef.current?.querySelector('button')?.focus());
    return () => {
      clearTimeout(timer);
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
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
