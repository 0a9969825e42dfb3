// The shell's own small state: the activity log (the notice channel of the
// shell and the views) and the settings, applied to the page whenever they
// change.
import { useCallback, useEffect, useState } from 'react';
import { appendLogEntry, makeLogEntry } from './activity_log.js';
import { applySettings, readSettings } from '../shell/preferences.js';

export function useActivityLog() {
  const [logs, setLogs] = useState([]);
  const addLog = useCallback((msg, type = 'info') => {
    const entry = makeLogEntry(msg, type);
    setLogs((prev) => appendLogEntry(prev, entry));
  }, []);
  const clearLogs = useCallback(() => setLogs([]), []);
  return { logs, addLog, clearLogs };
}

export function useSettings() {
  const [settings, setSettings] = useState(() => readSettings(window.localStorage));
  useEffect(() => {
    applySettings(settings, { root: document.documentElement, storage: window.localStorage, target: window });
  }, [settings]);
  return [settings, setSettings];
}
