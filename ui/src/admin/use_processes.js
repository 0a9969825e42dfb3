// The Processes tab's list: polled while the tab is enabled, shown and the
// page visible, with one probe at a time (process_poll.js).
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { createProcessPoller } from './process_poll.js';
import { failureText, parseProcesses } from './process_parse.js';

function usePageVisible() {
  const [shown, setShown] = useState(() => !document.hidden);
  useEffect(() => {
    const on = () => setShown(!document.hidden);
    document.addEventListener('visibilitychange', on);
    return () => document.removeEventListener('visibilitychange', on);
  }, []);
  return shown;
}

export function useProcesses({ sessionId, disabled, visible }) {
  const [state, setState] = useState({ rows: [], available: true, error: null, loading: false, execMs: null });
  const [intervalMs, setIntervalMs] = useState(2000);
  const pageVisible = usePageVisible();
  const session = useRef(sessionId);
  session.current = sessionId;
  const poller = useRef(null);
  if (poller.current === null) {
    poller.current = createProcessPoller({
      fetchOnce: () => invoke('ssh_info_probe_section', { sessionId: session.current, section: 'processes' }),
      onStart: () => setState((s) => ({ ...s, loading: true })),
      onDone: ({ answer, error }) =>
        setState((s) => {
          if (error !== undefined) return { ...s, loading: false, error: failureText(error, 'probe failed') };
          const parsed = parseProcesses(answer?.data ?? '');
          return { ...s, loading: false, error: null, rows: parsed.rows, available: parsed.available, execMs: answer?.exec_ms ?? s.execMs };
        }),
    });
  }
  useEffect(() => () => poller.current.stop(), []);

  const active = !disabled && visible && pageVisible;
  useEffect(() => {
    poller.current.configure({ active, intervalMs });
  }, [active, intervalMs]);
  useEffect(() => {
    poller.current.request();
  }, [sessionId, disabled, visible, pageVisible]);

  return {
    ...state,
    intervalMs,
    setIntervalMs,
    refresh: () => poller.current.request(),
  };
}
