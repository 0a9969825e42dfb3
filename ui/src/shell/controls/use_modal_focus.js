// Modal behaviour shared by dialogs and drawers: the first control takes the
// focus, Tab cycles inside, Escape closes, and focus goes back to where it
// was when the card goes away.
import { useEffect, useRef } from 'react';
import { focusFirstIn, trapTab } from './focus_cycle.js';
import { returnFocus } from '../focus_return.js';

export function useModalFocus(ref, open, onClose) {
  // The owner may pass a new close function on every drawing; only opening
  // and closing move the focus.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (!open) return undefined;
    const before = document.activeElement;
    // At the next frame, so a field that focuses itself on mount wins.
    const frame = requestAnimationFrame(() => focusFirstIn(ref.current));
    const node = ref.current;
    const onKey = (e) => {
      if (e.key === 'Escape' && closeRef.current) {
        e.preventDefault();
        e.stopPropagation();
        closeRef.current();
      } else if (e.key === 'Tab') {
        trapTab(e, node);
      }
    };
    node?.addEventListener('keydown', onKey);
    return () => {
      cancelAnimationFrame(frame);
      node?.removeEventListener('keydown', onKey);
      returnFocus(before);
    };
  }, [ref, open]);
}
