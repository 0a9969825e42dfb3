// Events that come in bursts (a tunnel's connections, a mirror's files) are
// collected and handed on together at most every BATCH_MS, so a burst costs
// a few redraws instead of one per event.
import { useCallback, useEffect, useRef } from 'react';

const BATCH_MS = 100;

export function useBatched(deliver, ms = BATCH_MS) {
  const q = useRef({ items: [], timer: 0 });
  const target = useRef(deliver);
  target.current = deliver;
  const flush = useCallback(() => {
    const items = q.current.items;
    q.current.items = [];
    q.current.timer = 0;
    if (items.length) target.current(items);
  }, []);
  const push = useCallback(
    (item) => {
      q.current.items.push(item);
      if (!q.current.timer) q.current.timer = setTimeout(flush, ms);
    },
    [flush, ms],
  );
  const drop = useCallback(() => {
    clearTimeout(q.current.timer);
    q.current = { items: [], timer: 0 };
  }, []);
  useEffect(() => drop, [drop]);
  return { push, drop };
}
