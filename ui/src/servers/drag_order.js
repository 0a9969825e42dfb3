// The arithmetic of reordering cards by dragging: where the dragged card
// lands for a pointer position, and what order results.

// Card centres are taken when the drag starts; d is how far the grid has
// scrolled since. A card counts as before the pointer when its centre is
// more than half its height above the pointer, or on the pointer's line and
// left of it. The dragged card's own centre is left out: counting it would
// move the card one place on as soon as the pointer crossed the middle of
// its own slot, so a forward drag would always land one card too far.
export function targetIndex(centres, pointer, scrollDelta = 0, draggedId = undefined) {
  let count = 0;
  for (const c of centres) {
    if (draggedId !== undefined && c.id === draggedId) continue;
    const y = c.y - scrollDelta;
    const half = c.h / 2;
    if (pointer.y - y > half) count += 1;
    else if (Math.abs(y - pointer.y) <= half && c.x < pointer.x) count += 1;
  }
  return count;
}

// The order with the dragged id taken out and put back at index (kept
// within the shortened list).
export function moveTo(order, id, index) {
  const rest = order.filter((x) => x !== id);
  const at = Math.max(0, Math.min(index, rest.length));
  rest.splice(at, 0, id);
  return rest;
}

export function sameOrder(a, b) {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// One step of a drag: the new local order, or the current one itself when
// the card would not move (so nothing redraws).
export function dragStep(localOrder, draggedId, centres, pointer, scrollDelta) {
  const next = moveTo(localOrder, draggedId, targetIndex(centres, pointer, scrollDelta, draggedId));
  return sameOrder(next, localOrder) ? localOrder : next;
}

// After a reorder was saved the local order gives way once the shell's own
// list shows the same sequence.
export function localOrderSettled(localOrder, levelIds) {
  return sameOrder(localOrder, levelIds);
}

// Fallbacks for a card that cannot be measured when the drag starts.
const FALLBACK_GRAB = Object.freeze({ x: 20, y: 32 });
const FALLBACK_GHOST = Object.freeze({ width: 240, height: 64 });

export function grabOffset(pointer, rect) {
  if (!rect || !Number.isFinite(rect.left) || !Number.isFinite(rect.top)) return { ...FALLBACK_GRAB };
  return { x: pointer.x - rect.left, y: pointer.y - rect.top };
}

export function ghostSize(rect) {
  if (!rect || !(rect.width > 0) || !(rect.height > 0)) return { ...FALLBACK_GHOST };
  return { width: rect.width, height: rect.height };
}
