// The servers view's record changes: each calls its command, reloads what it
// changed, schedules a sync and logs the outcome; a failure is logged with
// the action's code. Rename and reorder pass the failure on, so the view can
// put the old name or order back.
import { errorText } from './error_text.js';
import { folderRenamedEntry } from './shell_texts.js';

export function serverActions({ invoke, reload, scheduleSync, addLog }) {
  const logged = (code) => (e) => addLog(`${code}: ${errorText(e)}`, 'error');
  return {
    onRemoveServer: async (id) => {
      try {
        await invoke('delete_server', { id });
        await reload.servers();
        scheduleSync();
        addLog('Server removed.', 'info');
      } catch (e) {
        logged('DELETE_EXCEPTION')(e);
      }
    },
    onRemoveFolder: async (id) => {
      try {
        await invoke('delete_folder', { id });
        await Promise.all([reload.folders(), reload.servers()]);
        scheduleSync();
        addLog('Folder removed.', 'info');
      } catch (e) {
        logged('DELETE_EXCEPTION')(e);
      }
    },
    onRenameFolder: async (id, name) => {
      try {
        await invoke('rename_folder', { id, name });
      } catch (e) {
        logged('RENAME_EXCEPTION')(e);
        throw e;
      }
      await reload.folders();
      scheduleSync();
      addLog(folderRenamedEntry(name), 'info');
    },
    onCloneServer: async (id) => {
      try {
        await invoke('clone_server', { id });
        await reload.servers();
        scheduleSync();
        addLog('Node cloned.', 'success');
      } catch (e) {
        logged('CLONE_ERROR')(e);
      }
    },
    onReorderServers: async (ids) => {
      try {
        await invoke('reorder_servers', { ids });
      } catch (e) {
        logged('REORDER_ERROR')(e);
        throw e;
      }
      await reload.servers();
      scheduleSync();
    },
  };
}
