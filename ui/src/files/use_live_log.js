// A live log list of a panel: capped records, and a scroll box that follows
// its end until the user scrolls away.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { appendAllCapped, followsEnd } from './log_rules.js';
import { useBatched } from './use_batched.js';

export function useLiveLog() {
  const [log, setLog] = useState([]);
  const boxRef = useRef(null);
  const follow = useRef(true);
  const { push: append, drop } = useBatched((records) => setLog((l) => appendAllCapped(l, records)));
  const clear = useCallback(() => {
    drop();
    setLog([]);
  }, [drop]);
  const onScroll = useCallback((e) => {
    follow.current = followsEnd(e.currentTarget);
  }, []);
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (box && follow.current) box.scrollTop = box.scrollHeight;
  }, [log]);
  return { log, setLog, append, clear, boxRef, onScroll };
}
