// Whether an element is on screen (or close to it). Charts of cards out of
// sight keep their last drawing until they come back into view.
import { useEffect, useState } from 'react';

const MARGIN = '200px';

export function useInView(ref) {
  const [inView, setInView] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === 'undefined') return undefined;
    const io = new IntersectionObserver((entries) => setInView(entries[entries.length - 1].isIntersecting), { rootMargin: MARGIN });
    io.observe(el);
    return () => io.disconnect();
  }, [ref]);
  return inView;
}
