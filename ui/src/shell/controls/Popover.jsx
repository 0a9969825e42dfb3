// A popover (a menu or a small panel over the page) and the one rule that
// ends it: a press outside it, or Escape. "Outside" means outside the
// popover and every element it counts as its own (the button that opens it),
// and not on an element matching `ignore`. Escape runs `onEscape`, which is
// `onOutside` unless the popover hands the keyboard on in its own way.
//
// The press is watched in the capture phase unless `capture` is false (a
// list whose rows stop their own presses then keeps its menu open for them);
// `contextMenu` counts a right click as a press; `watchAfterMs` starts
// watching a little after opening, so the press that opened it does not
// count.
import { useEffect, useRef } from 'react';

export function pressIsOutside(target, owners, ignore) {
  if (owners.some((el) => el?.contains(target))) return false;
  return !(ignore && target?.closest?.(ignore));
}

export const escapeCloses = (e) => e.key === 'Escape';

// `open` is any value that is falsy while nothing is shown; each new value
// watches afresh.
export function usePopoverDismiss(open, { owners, onOutside, onEscape = onOutside, ignore = null, contextMenu = false, watchAfterMs = 0, capture = true }) {
  const latest = useRef(null);
  latest.current = { owners, onOutside, onEscape };
  useEffect(() => {
    if (!open) return undefined;
    const press = (e) => {
      const { owners: own, onOutside: outside } = latest.current;
      if (pressIsOutside(e.target, own.map((r) => r.current), ignore)) outside();
    };
    const key = (e) => escapeCloses(e) && latest.current.onEscape();
    const presses = contextMenu ? ['mousedown', 'contextmenu'] : ['mousedown'];
    const watch = () => presses.forEach((name) => window.addEventListener(name, press, capture));
    const timer = watchAfterMs > 0 ? setTimeout(watch, watchAfterMs) : (watch(), null);
    window.addEventListener('keydown', key);
    return () => {
      clearTimeout(timer);
      presses.forEach((name) => window.removeEventListener(name, press, capture));
      window.removeEventListener('keydown', key);
    };
  }, [open, ignore, contextMenu, watchAfterMs, capture]);
}

// A popover drawn as one box: `also` lists the refs of elements that count
// as its own; every other prop goes to the box.
export function Popover({ onOutside, onEscape, also = [], ignore, children, ...rest }) {
  const ref = useRef(null);
  usePopoverDismiss(true, { owners: [ref, ...also], onOutside, onEscape, ignore });
  return (
    <div ref={ref} {...rest}>
      {children}
    </div>
  );
}
