// The monitor view's live state: the node rows, each node's latest sample
// and chart history, the busy flag and error line of its actions, and the
// outage and recovery notices. It lives as long as the view, which the shell
// keeps mounted while other views show, so history and beeps go on.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { subscribeAll } from '../shell/subscriptions.js';
import { createOutageBeeper } from './beep.js';
import { formatDuration } from './monitor_format.js';
import { nodeIdsKey, probeReadNothing, rowWithSample, withSample, withoutNode } from './monitor_state.js';
import { errorText } from '../shell/error_text.js';

export const TOAST_MS = 4500;
// Samples of many nodes arrive in bursts; they are drawn together, at most
// this often.
const SAMPLE_BATCH_MS = 100;

function useToast() {
  const [toast, setToast] = useState(null);
  const timer = useRef(0);
  const show = useCallback((message, tone) => {
    clearTimeout(timer.current);
    setToast({ message, tone, at: Date.now() });
    timer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [toast, show];
}

export function useMonitor(addLog) {
  const [rows, setRows] = useState([]);
  const [samples, setSamples] = useState({});
  const [history, setHistory] = useState({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [toast, showToast] = useToast();
  const settings = useRef(null);
  const beep = useRef(null);
  if (beep.current === null) beep.current = createOutageBeeper();
  const log = useRef(addLog);
  log.current = addLog;
  const queued = useRef({ list: [], timer: 0 });

  const flushSamples = useCallback(() => {
    const q = queued.current;
    const list = q.list.filter((s) => !probeReadNothing(s));
    q.list = [];
    q.timer = 0;
    if (list.length === 0) return;
    setSamples((m) => {
      const next = { ...m };
      for (const s of list) next[s.node_id] = s;
      return next;
    });
    setHistory((h) => list.reduce(withSample, h));
    setRows((rows) => list.reduce((acc, s) => acc.map((r) => rowWithSample(r, s)), rows));
  }, []);
  const queueSample = useCallback(
    (s) => {
      const q = queued.current;
      q.list.push(s);
      if (!q.timer) q.timer = setTimeout(flushSamples, SAMPLE_BATCH_MS);
    },
    [flushSamples],
  );
  useEffect(() => () => clearTimeout(queued.current.timer), []);

  const refresh = useCallback(async () => {
    try {
      const list = await invoke('monitor_list', {});
      setRows(Array.isArray(list) ? list : []);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    refresh();
    invoke('monitor_get_settings', {}).then(
      (s) => {
        settings.current = s;
      },
      (e) => console.error('monitor_get_settings:', e),
    );
  }, [refresh]);

  // Runs one user action: busy, the command, then the fresh list.
  const act = useCallback(async (command, args = {}) => {
    setBusy(true);
    setError(null);
    try {
      await invoke(command, args);
      const list = await invoke('monitor_list', {});
      setRows(Array.isArray(list) ? list : []);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);

  const forget = useCallback((nodeId) => {
    queued.current.list = queued.current.list.filter((s) => s.node_id !== nodeId);
    setSamples((s) => withoutNode(s, nodeId));
    setHistory((h) => withoutNode(h, nodeId));
  }, []);

  const key = nodeIdsKey(rows);
  useEffect(() => {
    if (!key) return undefined;
    const pairs = key.split(',').flatMap((id) => [
      [`monitor-status-${id}`, () => refresh()],
      [
        `monitor-sample-${id}`,
        (s) => {
          if (s && typeof s === 'object') queueSample(s);
        },
      ],
      [
        `monitor-outage-${id}`,
        (p) => {
          if (!p || typeof p !== 'object') return;
          log.current?.(`[Monitor] ${p.node_name} is OFFLINE — ${p.last_error}`, 'error');
          if (p.notify === true) showToast(`${p.node_name} offline · ${p.last_error}`, 'err');
          if (p.beep === true) beep.current(settings.current);
          refresh();
        },
      ],
      [
        `monitor-recovered-${id}`,
        (p) => {
          if (!p || typeof p !== 'object') return;
          const d = formatDuration(p.duration_ms);
          log.current?.(`[Monitor] ${p.node_name} recovered after ${d}`, 'success');
          if (p.notify === true) showToast(`${p.node_name} back online · was down ${d}`, 'ok');
          refresh();
        },
      ],
    ]);
    return subscribeAll(pairs);
  }, [key, refresh, showToast, queueSample]);

  const setSettings = useCallback((s) => {
    settings.current = s;
  }, []);

  return { rows, samples, history, busy, error, toast, refresh, act, forget, setSettings };
}

// A re-render every second while the page is visible, for relative times;
// none while the view itself is hidden behind another (it shows nothing then,
// and is drawn afresh when shown again).
export function useVisibleTick(ms = 1000, shown = true) {
  const [, setTick] = useState(0);
  useEffect(() => {
    let timer = 0;
    const start = () => {
      clearInterval(timer);
      timer = 0;
      if (!shown || document.visibilityState === 'hidden') return;
      setTick((n) => n + 1);
      timer = setInterval(() => setTick((n) => n + 1), ms);
    };
    start();
    document.addEventListener('visibilitychange', start);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', start);
    };
  }, [ms, shown]);
}
