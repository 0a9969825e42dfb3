// What the profile screen does: open a profile with its password, create
// one, import and export, remove it from this device, delete it from the
// cloud and get a cloud profile onto this device; with the fields these use,
// the busy flag and the notice. Errors are shown through setError.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { useConfirm, useTextPrompt } from '../shell/ConfirmProvider.jsx';
import { errorText } from '../shell/error_text.js';
import { checkCreate, checkUnlock, hasCloudTwin, isCreateMode, mergeProfiles, restorePasswordProblem, stripAreaTag, texts, unlockFailureText } from './profile_rules.js';

// "Get on this device": the vault password is taken as typed, never trimmed,
// so a password with blanks around it restores as it was created; blanks
// alone are refused like an empty answer.
function getPrompt(name) {
  return {
    title: `Get "${name}"`,
    message: "Enter THIS profile's password — the same one you open it with. It unlocks the cloud copy and protects the copy saved on this device.",
    placeholder: 'Profile password',
    password: true,
    trim: false,
    okLabel: 'Get it',
    validate: restorePasswordProblem,
  };
}

export function useProfileActions({ catalog, setError, onUnlocked }) {
  const confirm = useConfirm();
  const prompt = useTextPrompt();
  const { live, localNames, loading, selected, setSelected, cloudProfiles, reloadLocal, refreshCloud } = catalog;
  const [notice, setNotice] = useState(null);
  const [busy, setBusy] = useState(false);
  const [password, setPassword] = useState('');
  const [createFlag, setCreateFlag] = useState(false);
  const [newName, setNewName] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [pendingImport, setPendingImport] = useState(null);
  const passwordRef = useRef(null);
  const nameRef = useRef(null);
  const importNameRef = useRef(null);

  const merged = mergeProfiles(localNames, cloudProfiles);
  const createMode = isCreateMode({ createFlag, loading, localNames, cloudProfiles });

  // A newly expanded row starts with an empty field that has the focus.
  useEffect(() => {
    setPassword('');
    setError(null);
    if (!selected) return undefined;
    const frame = requestAnimationFrame(() => passwordRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [selected]);

  useEffect(() => {
    if (createMode && !loading) nameRef.current?.focus();
  }, [createMode, loading]);

  useEffect(() => {
    if (pendingImport) requestAnimationFrame(() => importNameRef.current?.select());
  }, [pendingImport?.sourcePath]); // eslint-disable-line react-hooks/exhaustive-deps

  const unlock = async () => {
    const problem = checkUnlock(selected, password);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await invoke('select_profile', { name: selected });
      await invoke('setup_master_db', { password });
      onUnlocked(selected);
    } catch (e) {
      if (live.current) setError(unlockFailureText(errorText(e)));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const create = async () => {
    setError(null);
    const problem = checkCreate(newName, newPassword, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    const name = newName.trim();
    setBusy(true);
    try {
      await invoke('create_profile', { name, password: newPassword });
      onUnlocked(name);
    } catch (e) {
      if (live.current) setError(unlockFailureText(errorText(e)));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const leaveCreate = () => {
    setCreateFlag(false);
    setNewName('');
    setNewPassword('');
    setConfirmation('');
    setError(null);
  };

  const exportProfile = async (name) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const path = await invoke('export_profile', { name });
      if (path) setNotice(texts.exported(path));
    } catch (e) {
      setError(stripAreaTag(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  const pickImport = async () => {
    setError(null);
    setNotice(null);
    setBusy(true);
    try {
      const picked = await invoke('import_profile_pick');
      if (picked) setPendingImport({ sourcePath: picked[0], name: picked[1] });
    } catch (e) {
      setError(stripAreaTag(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  const saveImport = async () => {
    const name = pendingImport.name.trim();
    if (!name) {
      setError('Pick a name for the imported profile.');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await invoke('import_profile_save', { sourcePath: pendingImport.sourcePath, name });
      setPendingImport(null);
      setCreateFlag(false);
      await reloadLocal();
      setSelected(name);
      setNotice(texts.imported(name));
    } catch (e) {
      setError(stripAreaTag(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  const removeLocal = async (name) => {
    const ok = await confirm({
      title: 'Remove from this device',
      message: texts.removeLocal(name, hasCloudTwin(cloudProfiles, name)),
      okLabel: 'Remove',
      destructive: true,
    });
    if (!ok) return;
    setBusy(true);
    setError(null);
    try {
      await invoke('delete_profile', { name });
      await reloadLocal();
      refreshCloud();
    } catch (e) {
      setError(stripAreaTag(errorText(e)));
    } finally {
      setBusy(false);
    }
  };

  const deleteFromCloud = async (row) => {
    if (!row.cloud) return;
    const ok = await confirm({ title: 'Delete from cloud', message: texts.deleteCloud(row.name), okLabel: 'Delete from cloud', destructive: true });
    if (!ok) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const count = await invoke('cloud_delete_profile', { profile: row.cloud.profile });
      if (!live.current) return;
      setNotice(texts.cloudDeleted(row.name, Number(count) || 0));
      if (!row.local) setSelected((s) => (s === row.name ? '' : s));
      await refreshCloud();
    } catch (e) {
      if (live.current) setError(stripAreaTag(errorText(e)));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const getOnDevice = async (row) => {
    setError(null);
    setNotice(null);
    const password = await prompt(getPrompt(row.name));
    if (password === null || password === undefined) return;
    setBusy(true);
    try {
      const answer = await invoke('restore_personal_profile', { cloudProfile: row.cloud.profile, localName: row.name, vaultPassword: password });
      if (!live.current) return;
      setNotice(texts.restored(row.name, Number(answer?.pulled) || 0));
      await reloadLocal();
      setSelected(row.name);
      refreshCloud();
    } catch (e) {
      if (live.current) setError(stripAreaTag(errorText(e)));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const refreshFromCloud = async () => {
    setBusy(true);
    try {
      await refreshCloud();
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const cancelImport = () => {
    setPendingImport(null);
    setError(null);
  };

  return {
    merged,
    createMode,
    busy,
    notice,
    setNotice,
    unlockField: { password, setPassword, passwordRef },
    createForm: { newName, setNewName, newPassword, setNewPassword, confirmation, setConfirmation, nameRef, open: () => setCreateFlag(true), leave: leaveCreate },
    importForm: { pendingImport, setPendingImport, importNameRef, pick: pickImport, save: saveImport, cancel: cancelImport },
    unlock,
    create,
    exportProfile,
    removeLocal,
    deleteFromCloud,
    getOnDevice,
    refreshFromCloud,
  };
}
