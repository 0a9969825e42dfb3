// The pointer and keys on a pane's rows: click and shift/ctrl-click select,
// Enter opens, Space toggles, the menu key or Shift+F10 opens the menu at the
// row, the arrows move between rows, and a file row dragged past a few pixels
// is reported to the frame as it moves (null when let go).
import { clickSelection, toggleSelection } from './file_listing.js';

const DRAG_THRESHOLD_PX = 6;

export function useRowGestures({ visible, setSel, openEntry, openMenu, disabled, paneId, onDragMove }) {
  const startDrag = (e, entry) => {
    if (e.button !== 0 || entry.isDir || disabled) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    const move = (ev) => {
      if (!dragging && Math.abs(ev.clientX - x0) < DRAG_THRESHOLD_PX && Math.abs(ev.clientY - y0) < DRAG_THRESHOLD_PX) return;
      dragging = true;
      onDragMove()?.({ paneId, entry, x: ev.clientX, y: ev.clientY });
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      onDragMove()?.(null);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const onRowClick = (e, entry) => {
    setSel((s) => clickSelection(s, visible, entry.path, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  };

  const onRowKey = (e, entry) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      openEntry(entry);
    } else if (e.key === ' ') {
      e.preventDefault();
      setSel((s) => toggleSelection(s, entry.path));
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      const r = e.currentTarget.getBoundingClientRect();
      openMenu({ preventDefault() {}, stopPropagation() {}, clientX: r.left + 24, clientY: r.bottom }, entry);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const sib = e.key === 'ArrowDown' ? e.currentTarget.nextElementSibling : e.currentTarget.previousElementSibling;
      sib?.focus();
    }
  };

  return { startDrag, onRowClick, onRowKey };
}
