// One notice at a time: a newer one replaces it, and each stays 4 seconds
// after it was set.
import { useCallback, useEffect, useRef, useState } from 'react';

const NOTICE_MS = 4000;

export function useNotice() {
  const [notice, setNotice] = useState(null);
  const timer = useRef(0);
  const notify = useCallback((msg, type = 'info') => {
    clearTimeout(timer.current);
    setNotice({ msg, type, at: Date.now() });
    timer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [notice, notify];
}
