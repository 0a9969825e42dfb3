// The open profile's lifecycle in the shell. An unlock loads the record
// lists, stamps changes with the signed-in account, starts auto-sync and
// opens the autostart servers, taken from the server list that the unlock
// loads: a large profile's list is built, sent and parsed once, not twice.
// Locking asks first while tabs are open, disconnects them, closes the
// profile and then forgets everything the profile showed (onLocked).
import { useCallback, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { errorText } from '../shell/error_text.js';
import { autostartServers } from '../shell/record_lists.js';
import { autostartEntry, lockQuestion, unlockedEntry } from './shell_texts.js';

export function useProfileSession({ addLog, confirm, loadLists, syncOpened, syncClosed, openAutostart, openTabs, onLocked }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState(null);

  const onUnlocked = useCallback(
    async (profileName) => {
      setOpen(true);
      setName(profileName);
      addLog(unlockedEntry(profileName), 'success');
      const serverList = loadLists();
      // Records changed here are stamped with the signed-in account.
      invoke('cloud_status', {})
        .then((status) => invoke('set_editor_label', { label: status?.signed_in && status.email ? status.email : '' }))
        .catch(() => {});
      syncOpened();
      const { rows, error } = await serverList;
      if (error !== undefined) {
        addLog(`AUTOSTART_LOAD_FAILED: ${error}`, 'error');
        return;
      }
      const servers = autostartServers(rows);
      if (servers.length > 0) {
        openAutostart(servers);
        addLog(autostartEntry(servers.length), 'info');
      }
    },
    [addLog, loadLists, syncOpened, openAutostart],
  );

  const lock = useCallback(async () => {
    const tabs = openTabs();
    if (tabs.length > 0) {
      const ok = await confirm(lockQuestion(tabs.length));
      if (!ok) return;
    }
    for (const tab of tabs) {
      try {
        await invoke('disconnect_session', { sessionId: tab.id });
      } catch (e) {
        console.error('disconnect on logout failed:', e);
      }
    }
    try {
      await invoke('close_profile', {});
    } catch (e) {
      addLog(`LOGOUT_EXCEPTION: ${errorText(e)}`, 'error');
    }
    syncClosed();
    setOpen(false);
    setName(null);
    onLocked(tabs);
    addLog('Profile locked.', 'info');
  }, [addLog, confirm, syncClosed, openTabs, onLocked]);

  return { open, name, onUnlocked, lock };
}
