// The servers view's record changes: each calls its command, reloads what it
// changed, schedules a sync and logs the outcome; a failure is logged with
// the action's code. Rename and reorder pass the failure on, so the view can
// put the old name or order back.
import { errorText } from '../shell/error_text.js';
import { folderRenamedEntry } from './shell_texts.js';

export function serverActions({ invoke, reload, scheduleSync, addLog }) {
  // One change: the command, then the reloads (which log their own
  // failures), the sync and the entry; `rethrow` passes a failed command on.
  const change = async ({ code, command, args, reloads, done, rethrow = false }) => {
    try {
      await invoke(command, args);
    } catch (e) {
      addLog(`${code}: ${errorText(e)}`, 'error');
      if (rethrow) throw e;
      return;
    }
    await Promise.all(reloads.map((r) => r()));
    scheduleSync();
    done?.();
  };
  return {
    onRemoveServer: (id) =>
      change({ code: 'DELETE_EXCEPTION', command: 'delete_server', args: { id }, reloads: [reload.servers], done: () => addLog('Server removed.', 'info') }),
    onRemoveFolder: (id) =>
      change({
        code: 'DELETE_EXCEPTION',
        command: 'delete_folder',
        args: { id },
        reloads: [reload.folders, reload.servers],
        done: () => addLog('Folder removed.', 'info'),
      }),
    onRenameFolder: (id, name) =>
      change({
        code: 'RENAME_EXCEPTION',
        command: 'rename_folder',
        args: { id, name },
        reloads: [reload.folders],
        done: () => addLog(folderRenamedEntry(name), 'info'),
        rethrow: true,
      }),
    onCloneServer: (id) =>
      change({ code: 'CLONE_ERROR', command: 'clone_server', args: { id }, reloads: [reload.servers], done: () => addLog('Node cloned.', 'success') }),
    onReorderServers: (ids) => change({ code: 'REORDER_ERROR', command: 'reorder_servers', args: { ids }, reloads: [reload.servers], rethrow: true }),
  };
}
