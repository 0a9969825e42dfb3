// Loading a saved server into the form and the form's save sequence. The
// shell runs both; the calls and notices are passed in so the steps can be
// followed without a back end.
import { blankRecord, checkRecord, isEditing, recordFromServer, serverArgs } from './server_record.js';
import { errorText } from '../shell/error_text.js';

// Reveals the stored password when the row has one; a failure leaves the
// field empty, which keeps the stored password on save (the field was not
// edited). Throws when the stored port forwards are not readable.
export async function loadServerRecord(row, { invoke, addLog }) {
  let password = '';
  if (row.has_password) {
    try {
      password = (await invoke('reveal_server_password', { id: row.id })) ?? '';
    } catch (e) {
      addLog(`REVEAL_PASSWORD_FAILED: ${errorText(e)}`, 'error');
    }
  }
  return recordFromServer(row, password);
}

// deps: invoke, addLog, setFormError, closeForm, refreshServers,
// scheduleSync, isSessionConnected(sessionId). Answers true when saved.
export async function saveServerRecord(record, deps) {
  const { invoke, addLog, setFormError, closeForm, refreshServers, scheduleSync, isSessionConnected } = deps;
  const problem = checkRecord(record);
  if (problem) {
    setFormError(problem);
    addLog(problem, 'error');
    return false;
  }
  const editing = isEditing(record);
  const args = serverArgs(record);
  let id;
  try {
    if (editing) {
      await invoke('edit_server', { id: record.id, ...args });
      id = record.id;
    } else {
      id = await invoke('add_server', args);
    }
  } catch (e) {
    const msg = errorText(e);
    setFormError(`Failed to save: ${msg}`);
    addLog(`SAVE_ERROR: ${msg}`, 'error');
    return false;
  }

  const followUps = [
    ['set_server_notes', { id, notes: record.notes ?? '' }, 'SAVE_NOTES_FAILED: '],
    ['set_server_run_on_connect', { id, value: record.runOnConnect ?? '' }, 'SAVE_RUN_ON_CONNECT_FAILED: '],
    [
      'set_server_jump_host',
      { id, value: record.jumpHostId ? Number.parseInt(record.jumpHostId, 10) : null },
      'SAVE_JUMP_HOST_FAILED: ',
    ],
  ];
  for (const [name, a, code] of followUps) {
    try {
      await invoke(name, a);
    } catch (e) {
      addLog(`${code}${errorText(e)}`, 'error');
    }
  }

  closeForm();
  setFormError(null);
  await Promise.resolve(refreshServers?.()).catch(() => {});
  scheduleSync?.();

  if (editing) {
    const sessionId = `session-${id}`;
    if (isSessionConnected?.(sessionId)) {
      try {
        await invoke('restart_session_tunnels', { sessionId, serverId: id });
      } catch {
        // The session keeps its current tunnels; the saved ones apply on the next connect.
      }
    }
  }
  addLog(`Node ${editing ? 'updated' : 'added'} successfully.`, 'success');
  return true;
}
