// The shell's hook around the sync scheduler: the syncing flag and the
// last-sync label as state, the manual sync, and the after-change trigger.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { createSyncScheduler } from './auto_sync.js';

export function useAutoSync({ settings, reloadAll, addLog }) {
  const [status, setStatus] = useState({ syncing: false, label: null });
  const deps = useRef({ reloadAll, addLog });
  deps.current = { reloadAll, addLog };
  const schedulerRef = useRef(null);
  if (!schedulerRef.current) {
    schedulerRef.current = createSyncScheduler({
      sync: () => invoke('sync_now', {}),
      reloadAll: () => deps.current.reloadAll(),
      addLog: (msg, type) => deps.current.addLog(msg, type),
      onChange: setStatus,
      focusTarget: window,
      visibilityTarget: document,
      isHidden: () => document.visibilityState === 'hidden',
    });
  }
  const scheduler = schedulerRef.current;

  useEffect(() => {
    scheduler.setOptions({ autoSync: settings.autoSync, syncIntervalMin: settings.syncIntervalMin });
  }, [scheduler, settings.autoSync, settings.syncIntervalMin]);

  useEffect(() => () => scheduler.dispose(), [scheduler]);

  return {
    syncing: status.syncing,
    label: status.label,
    manualSync: useCallback(() => scheduler.manualSync(), [scheduler]),
    scheduleSync: useCallback(() => scheduler.changed(), [scheduler]),
    profileOpened: useCallback(() => scheduler.profileOpened(), [scheduler]),
    profileClosed: useCallback(() => scheduler.profileClosed(), [scheduler]),
  };
}
