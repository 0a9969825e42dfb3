// The two forms the shell holds over every view: the server form (new, edit,
// save) with the shared form error, and quick connect, which opens its tab
// at once and saves the node behind it.
import { useCallback, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { errorText } from '../shell/error_text.js';
import { quickTab } from './session_tabs.js';
import { blankRecord } from '../servers/server_record.js';
import { loadServerRecord, saveServerRecord } from '../servers/server_save.js';

export function useServerForms({ addLog, reload, scheduleSync, openTab, isSessionConnected }) {
  const [record, setRecord] = useState(() => blankRecord());
  const [open, setOpen] = useState(false);
  const [formError, setFormError] = useState(null);
  const [quickOpen, setQuickOpen] = useState(false);

  const close = useCallback(() => {
    setOpen(false);
    setFormError(null);
  }, []);

  const edit = async (server) => {
    try {
      setRecord(await loadServerRecord(server, { invoke, addLog }));
    } catch (e) {
      // A stored forward list that does not read leaves the form closed.
      console.error('Server form could not load the server:', e);
      return;
    }
    setOpen(true);
  };

  const add = (folderId) => {
    setRecord(blankRecord(folderId === null || folderId === undefined ? null : folderId));
    setOpen(true);
  };

  const save = () =>
    saveServerRecord(record, {
      invoke,
      addLog,
      setFormError,
      closeForm: close,
      refreshServers: reload.servers,
      scheduleSync,
      isSessionConnected,
    });

  const quickConnect = useCallback(
    async (auth) => {
      const tab = quickTab(auth);
      openTab(tab);
      setQuickOpen(false);
      addLog(`Quick connect → ${tab.serverName}`, 'info');
      try {
        await invoke('save_quick_connect_node', { auth });
        reload.servers();
        scheduleSync();
        addLog(`Saved node → ${tab.serverName}`, 'success');
      } catch (e) {
        addLog(`QUICK_NODE_SAVE_FAILED: ${errorText(e)}`, 'error');
      }
    },
    [addLog, reload, scheduleSync, openTab],
  );

  const reset = useCallback(() => {
    setOpen(false);
    setFormError(null);
    setQuickOpen(false);
  }, []);

  return {
    server: { open, record, setRecord, edit, add, save, close },
    quick: { open: quickOpen, show: () => setQuickOpen(true), hide: () => setQuickOpen(false), connect: quickConnect },
    formError,
    setFormError,
    reset,
  };
}
