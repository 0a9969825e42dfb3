// Keyboard focus inside a modal card: what takes focus, and where Tab and
// Shift+Tab go from the current element. Kept apart from the components so
// the cycling rule has its own table test.
const FOCUSABLE_SELECTOR = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'a[href]',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

// Index of the element that should take focus after Tab (back = Shift+Tab)
// from `current` (-1 when focus is outside the card); -1 when the card has
// nothing to focus, so the key is swallowed.
export function nextFocusIndex(count, current, back) {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return back ? count - 1 : 0;
  if (back) return current === 0 ? count - 1 : current - 1;
  return current === count - 1 ? 0 : current + 1;
}

function focusableIn(root) {
  if (!root) return [];
  return [...root.querySelectorAll(FOCUSABLE_SELECTOR)].filter(
    (el) => el.getAttribute('aria-hidden') !== 'true' && el.tabIndex !== -1 && el.getClientRects().length > 0,
  );
}

// Tab handler for a card: keeps focus inside `root`.
export function trapTab(event, root) {
  if (event.key !== 'Tab' || !root) return;
  const items = focusableIn(root);
  event.preventDefault();
  const index = nextFocusIndex(items.length, items.indexOf(document.activeElement), event.shiftKey);
  if (index >= 0) items[index].focus();
}

// Gives the card's first focusable element the focus unless focus is
// already inside it; an element marked data-autofocus (the first field of a
// form whose head has buttons) goes before the others.
export function focusFirstIn(root) {
  if (!root || root.contains(document.activeElement)) return;
  const items = focusableIn(root);
  const first = items.find((el) => el.hasAttribute('data-autofocus')) ?? items[0];
  if (first) first.focus();
  else root.focus?.();
}
