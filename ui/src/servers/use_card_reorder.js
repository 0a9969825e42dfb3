// Reordering the servers of a folder by dragging a card's grip: while the
// pointer moves, the local order follows it and every change slides the
// cards from their old places to their new ones; on release the order is
// saved through the shell, whose list then leads again. The click that ends
// a drag does not open the server (moved()). `resetKey` names what drops a
// local order that is not being dragged (another folder, a search).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { displayedServers } from './server_levels.js';
import { dragStep, ghostSize, grabOffset, sameOrder } from './drag_order.js';
import { cardBox, cardCentres } from './grid_layout.js';

const MOVE_TRANSITION = 'transform 180ms cubic-bezier(0.2, 0, 0, 1)';
const GHOST_TILT = 'rotate(1.5deg) scale(1.03)';

function ghostTransform(pointer, grab) {

  return `translate(${pointer.x - grab.x}px, ${pointer.y - grab.y}px) ${GHOST_TILT}`;
}

// Ends a drag's listeners and pending frame and gives the page its text
// selection back.
function detach(d) {
  if (d.frame) cancelAnimationFrame(d.frame);
  window.removeEventListener('pointermove', d.onMove);
  window.removeEventListener('pointerup', d.onUp);
  window.removeEventListener('pointercancel', d.onUp);
  document.body.style.userSelect = d.userSelect;
}

export function useCardReorder({ level, shownFolders, layout, canReorder, gridRef, scrollerRef, onReorderServers, resetKey }) {
  const [localOrder, setLocalOrder] = useState(null);
  const [drag, setDrag] = useState(null);
  const shown = useMemo(() => displayedServers(level, localOrder), [level, localOrder]);

  const cardEls = useRef(new Map());
  const prevBoxes = useRef(new Map());
  const dragRef = useRef(null);
  const localOrderRef = useRef(null);
  const movedRef = useRef(false);
  const ghostRef = useRef(null);
  localOrderRef.current = localOrder;

  const cardRef = useCallback((id) => {
    return (el) => {
      if (el) cardEls.current.set(id, el);
      else cardEls.current.delete(id);
    };
  }, []);
  const refFor = useMemo(() => {
    const cache = new Map();
    return (id) => {
      if (!cache.has(id)) cache.set(id, cardRef(id));
      return cache.get(id);
    };
  }, [cardRef]);

  // Every change of the local order slides the cards from their old places
  // to their new ones.
  useLayoutEffect(() => {
    if (!localOrder) {
      prevBoxes.current = new Map();
      return;
    }
    const offset = shownFolders.length;
    const next = new Map();
    shown.forEach((s, i) => next.set(s.id, cardBox(offset + i, layout)));
    const moved = [];
    for (const [id, el] of cardEls.current) {
      const before = prevBoxes.current.get(id);
      const after = next.get(id);
      if (!before || !after) continue;
      const dx = before.left - after.left;
      const dy = before.top - after.top;
      if (dx === 0 && dy === 0) continue;
      el.style.transition = 'none';
      el.style.transform = `translate(${dx}px, ${dy}px)`;
      moved.push(el);
    }
    if (moved.length) {
      void moved[0].offsetWidth;
      for (const el of moved) {
        el.style.transition = MOVE_TRANSITION;
        el.style.transform = '';
      }
    }
    prevBoxes.current = next;
  }, [shown, localOrder, layout, shownFolders.length]);

  // After a saved reorder the shell's list catches up; then its order leads again.
  useEffect(() => {
    if (!localOrder || drag) return;
    if (sameOrder(localOrder, level.map((s) => s.id))) setLocalOrder(null);
  }, [level, localOrder, drag]);

  useEffect(() => {
    if (!dragRef.current) setLocalOrder(null);
  }, resetKey); // eslint-disable-line react-hooks/exhaustive-deps

  const finishDrag = useCallback(async () => {
    const d = dragRef.current;
    if (!d) return;
    dragRef.current = null;
    detach(d);
    for (const el of cardEls.current.values()) {
      el.style.transform = '';
      el.style.transition = '';
    }
    setDrag(null);
    // The click that ends a drag must not open the server.
    setTimeout(() => {
      movedRef.current = false;
    }, 0);
    const final = localOrderRef.current;
    if (!final || sameOrder(final, d.base)) {
      setLocalOrder(null);
      return;
    }
    try {
      await onReorderServers(final);
    } catch {
      setLocalOrder(null);
    }
  }, [onReorderServers]);

  const startDrag = useCallback(
    (server, e) => {
      if (!canReorder || dragRef.current || e.button > 0) return;
      e.preventDefault();
      e.stopPropagation();
      const pointer = { x: e.clientX, y: e.clientY };
      const cardEl = cardEls.current.get(server.id);
      const rect = cardEl?.getBoundingClientRect?.() ?? null;
      const gridRect = gridRef.current.getBoundingClientRect();
      const base = shown.map((s) => s.id);
      const d = {
        id: server.id,
        grab: grabOffset(pointer, rect),
        size: ghostSize(rect),
        pointer,
        centres: cardCentres(shownFolders.length, shown.length, layout, { x: gridRect.left, y: gridRect.top }).map((c, i) => ({ ...c, id: base[i] })),
        scroller: scrollerRef.current,
        startScroll: scrollerRef.current?.scrollTop ?? 0,
        base,
        frame: 0,
        userSelect: document.body.style.userSelect,
      };
      d.onMove = (ev) => {
        movedRef.current = true;
        d.pointer = { x: ev.clientX, y: ev.clientY };
        if (ghostRef.current) ghostRef.current.style.transform = ghostTransform(d.pointer, d.grab);
        if (d.frame) return;
        d.frame = requestAnimationFrame(() => {
          d.frame = 0;
          if (dragRef.current !== d) return;
          const scrolled = (d.scroller?.scrollTop ?? 0) - d.startScroll;
          const current = localOrderRef.current ?? d.base;
          const next = dragStep(current, d.id, d.centres, d.pointer, scrolled);
          if (next !== current) {
            localOrderRef.current = next;
            setLocalOrder(next);
          }
        });
      };
      d.onUp = () => finishDrag();
      dragRef.current = d;
      document.body.style.userSelect = 'none';
      window.addEventListener('pointermove', d.onMove);
      window.addEventListener('pointerup', d.onUp);
      window.addEventListener('pointercancel', d.onUp);
      localOrderRef.current = base;
      setLocalOrder(base);
      setDrag({ id: server.id, size: d.size, server });
    },
    [canReorder, shown, shownFolders.length, layout, finishDrag],
  );

  useLayoutEffect(() => {
    const d = dragRef.current;
    if (drag && d && ghostRef.current) ghostRef.current.style.transform = ghostTransform(d.pointer, d.grab);
  }, [drag]);

  useEffect(
    () => () => {
      const d = dragRef.current;
      if (!d) return;
      dragRef.current = null;
      detach(d);
    },
    [],
  );

  return { shown, localOrder, drag, ghostRef, refFor, startDrag, moved: () => movedRef.current };
}
