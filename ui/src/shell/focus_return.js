// Where the keyboard goes when a card or drawer closes. The element that had
// the focus before gets it back; when that was the page body, or an element
// that is gone or now sits in a hidden layer (the button behind a form that
// opened a session), the keyboard goes to whoever holds the fallback: the
// terminal of the session on screen. Without one the focus stays where it is.
let fallback = null;

// Registers `focus` as the fallback; answers the release.
export function holdFocusFallback(focus) {
  fallback = focus;
  return () => {
    if (fallback === focus) fallback = null;
  };
}

function canTake(el, doc) {
  return Boolean(el) && el !== doc.body && typeof el.focus === 'function' && doc.contains(el) && !el.closest('[inert]');
}

export function returnFocus(before, doc = document) {
  if (canTake(before, doc)) {
    before.focus();
    if (doc.activeElement === before) return;
  }
  fallback?.();
}

// After an action that leaves the keyboard nowhere: a menu item that closes
// its menu, a panel closed by its own key or mark, a snippet sent into the
// shell. The terminal of the session on screen takes it, so typing goes on
// there; without one, `before` (what had it before the panel opened) gets it
// back; the page body never keeps it.
export function focusTerminalOr(before, doc = document) {
  if (fallback) {
    fallback();
    if (doc.activeElement && doc.activeElement !== doc.body && doc.contains(doc.activeElement)) return;
  }
  if (canTake(before, doc)) before.focus();
}

// True while a dialog or drawer that the user can see is open: a terminal
// that would take the keys leaves them where they are.
export function modalOpen(doc = document) {
  for (const el of doc.querySelectorAll('[role="dialog"]')) {
    if (!el.closest('[inert]')) return true;
  }
  return false;
}
