// The logins manager's actions: open the editors (revealing the stored
// secrets), save, delete and generate. Secrets stay in the form's state:
// none is ever written to the console, the activity log or local storage.
import { useState } from 'react';
import { invoke } from '../shell/transport.js';

import {
  blankKeyForm,
  blankLoginForm,
  deleteKeyQuestion,
  deleteLoginQuestion,
  GENERATE_KEY_PROMPT,
  keyFormOf,
  keySaveArgs,
  keyValidation,
  loginFormOf,
  loginSaveArgs,
  loginSaveBlocked,
  loginValidation,
} from './logins_rules.js';
import { errorText } from '../shell/error_text.js';

export function useLogins({ addLog, confirm, textPrompt, reloadCredentials, reloadKeys, scheduleSync, setFormError }) {
  const [login, setLogin] = useState(null);
  const [key, setKey] = useState(null);
  const [saving, setSaving] = useState(false);
  // Failures of the actions on the cards, shown above the lists.
  const [viewError, setViewError] = useState(null);

  const fail = (code, e) => {
    const text = errorText(e);
    addLog(`${code}: ${text}`, 'error');
    setViewError(`${code}: ${text}`);
  };

  const closeLogin = () => {
    setLogin(null);
    setFormError(null);
  };
  const closeKey = () => {
    setKey(null);
    setFormError(null);
  };

  const editLogin = async (row) => {
    let password = '';
    let revealError = null;
    if (row.has_password) {
      try {
        password = (await invoke('reveal_credential_password', { id: row.id })) ?? '';
      } catch (e) {
        revealError = errorText(e);
        addLog(`REVEAL_CRED_FAILED: ${revealError}`, 'error');
      }
    }
    setLogin(loginFormOf(row, password, revealError));
  };

  const saveLogin = async () => {
    if (!login || loginSaveBlocked(login)) return;
    const problem = loginValidation(login);
    if (problem) {
      setFormError(problem);
      addLog(problem, 'error');
      return;
    }
    const args = loginSaveArgs(login);
    setSaving(true);
    try {
      if (login.id !== null) await invoke('edit_credential', { id: login.id, ...args });
      else await invoke('add_credential', args);
    } catch (e) {
      setFormError(`Failed to save credential: ${errorText(e)}`);
      addLog(`CRED_SAVE_ERROR: ${errorText(e)}`, 'error');
      return;
    } finally {
      setSaving(false);
    }
    closeLogin();
    await reloadCredentials();
    scheduleSync();
    addLog('Credential saved.', 'success');
  };

  const deleteLogin = async (row) => {
    if (!(await confirm(deleteLoginQuestion(row)))) return;
    try {
      await invoke('delete_credential', { id: row.id });
    } catch (e) {
      fail('DELETE_CRED_FAILED', e);
      return;
    }
    setViewError(null);
    await reloadCredentials();
    scheduleSync();
  };

  const editKey = async (row) => {
    let secrets = null;
    if (row.has_private_key || row.has_passphrase) {
      try {
        secrets = await invoke('reveal_ssh_key', { id: row.id });
      } catch (e) {
        addLog(`REVEAL_KEY_FAILED: ${errorText(e)}`, 'error');
      }
    }
    setKey(keyFormOf(row, secrets));
  };

  const saveKey = async () => {
    if (!key) return;
    const problem = keyValidation(key);
    if (problem) {
      addLog(problem, 'error');
      return;
    }
    const args = keySaveArgs(key);
    setSaving(true);
    try {
      if (key.id !== null) await invoke('edit_ssh_key', { id: key.id, ...args });
      else await invoke('add_ssh_key', args);
    } catch (e) {
      setFormError(`Failed to save SSH Key: ${errorText(e)}`);
      addLog(`KEY_SAVE_ERROR: ${errorText(e)}`, 'error');
      return;
    } finally {
      setSaving(false);
    }
    closeKey();
    await reloadKeys();
    scheduleSync();
    addLog('SSH Key saved.', 'success');
  };

  const deleteKey = async (row) => {
    if (!(await confirm(deleteKeyQuestion(row)))) return;
    try {
      await invoke('delete_ssh_key', { id: row.id });
    } catch (e) {
      fail('DELETE_KEY_FAILED', e);
      return;
    }
    setViewError(null);
    await reloadKeys();
    scheduleSync();
  };

  const generateKey = async () => {
    const name = await textPrompt(GENERATE_KEY_PROMPT);
    if (!name) return;
    try {
      await invoke('generate_ssh_key', { name });
    } catch (e) {
      fail('KEYGEN_FAILED', e);
      return;
    }
    // A generated key is not a change the user typed: it waits for the next
    // sync round instead of scheduling one.
    setViewError(null);
    await reloadKeys();
  };

  return {
    login,
    setLogin,
    key,
    setKey,
    saving,
    viewError,
    clearViewError: () => setViewError(null),
    // A locked profile leaves no editor open and no error behind.
    reset: () => {
      setLogin(null);
      setKey(null);
      setViewError(null);
    },
    addLogin: () => setLogin(blankLoginForm()),
    addKey: () => setKey(blankKeyForm()),
    editLogin,
    saveLogin,
    closeLogin,
    deleteLogin,
    editKey,
    saveKey,
    closeKey,
    deleteKey,
    generateKey,
  };
}
