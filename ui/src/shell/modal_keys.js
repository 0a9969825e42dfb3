// Window-wide Escape / Enter for the shared question cards. Only the card
// shown last hears them, so a confirmation drawn over a conflict question
// answers first and the keys' ordinary effect is suppressed.
const stack = [];
let installedOn = null;

function onKey(event) {
  const top = stack[stack.length - 1];
  if (!top) return;
  if (top(event) === true) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
}

// handler(event) returns true when it took the key. Returns the release.
export function pushModalKeys(handler, win = window) {
  if (installedOn !== win) {
    win.addEventListener('keydown', onKey, true);
    installedOn = win;
  }
  stack.push(handler);
  return () => {
    const i = stack.lastIndexOf(handler);
    if (i >= 0) stack.splice(i, 1);
  };
}
