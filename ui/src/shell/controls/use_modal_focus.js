// Modal behaviour shared by dialogs and drawers: the first control takes the
// focus, Tab cycles inside, Escape closes, and focus goes back to where it
// was when the card goes away.
import { useEffect, useRef } from 'react';
import { focusFirstIn, trapTab } from './focus_cycle.js';
import { returnFocus } from '../focus_return.js';

// A panel that slides in is not shown at its first frame and cannot take the
// focus yet; it is offered again for about as long as the slide lasts.
const FOCUS_FRAMES = 40;

export function useModalFocus(ref, open, onClose) {
  // The owner may pass a new close function on every drawing; only opening
  // and closing move the focus.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  // Where the focus was when the card was asked for, read while it is drawn
  // for the first time: a field of the card that focuses itself on mount has
  // it by the time any effect runs.
  const before = useRef(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) before.current = document.activeElement;
  wasOpen.current = open;
  useEffect(() => {
    if (!open) return undefined;
    const had = before.current;
    // From the next frame on, so a field that focuses itself on mount wins.
    let tries = 0;
    let frame = 0;
    const offer = () => {
      const node = ref.current;
      focusFirstIn(node);
      if (node && !node.contains(document.activeElement) && ++tries < FOCUS_FRAMES) frame = requestAnimationFrame(offer);
    };
    frame = requestAnimationFrame(offer);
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
      returnFocus(had);
    };
  }, [ref, open]);
}
