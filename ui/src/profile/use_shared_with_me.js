// The account dialog's list of profiles other accounts share with the user,
// and setting one of them up on this machine.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { useTextPrompt } from '../shell/ConfirmProvider.jsx';
import { useKeyCheck } from '../shell/share_keys.js';
import { stripAreaTag } from '../shell/record_lists.js';
import { setUpReady, SHARE_UNLOCK_PROMPT, sharedWithMe } from './account_flow.js';
import { errorText } from '../shell/error_text.js';

const LOCAL_PASSWORD_MIN = 8;
const SUCCESS_MS = 5000;

export function useSharedWithMe({ onProfilesChanged }) {
  const prompt = useTextPrompt();
  const withKeyCheck = useKeyCheck();
  const [entries, setEntries] = useState([]);
  const [message, setMessage] = useState({ error: null, success: null });
  const [busyId, setBusyId] = useState(null);
  const live = useRef(true);
  const timer = useRef(null);
  // Invitations accepted in this dialog: a set-up tried again after a later
  // step failed does not accept twice.
  const accepted = useRef(new Set());

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const showError = useCallback((e) => {
    clearTimeout(timer.current);
    setMessage({ error: stripAreaTag(errorText(e)), success: null });
  }, []);

  const showSuccess = useCallback((text) => {
    clearTimeout(timer.current);
    setMessage({ error: null, success: text });
    timer.current = setTimeout(() => live.current && setMessage((m) => ({ ...m, success: null })), SUCCESS_MS);
  }, []);

  const reload = useCallback(async () => {
    try {
      const list = await invoke('list_shares', {});
      if (live.current) setEntries(sharedWithMe(list));
    } catch {
      if (live.current) setEntries([]);
    }
  }, []);

  useEffect(() => {
    reload();
  }, [reload]);

  // False when the user cancelled the passphrase prompt.
  const unlockIdentity = useCallback(async () => {
    const status = await invoke('identity_status', {});
    if (status?.unlocked) return true;
    const passphrase = await prompt(SHARE_UNLOCK_PROMPT);
    if (passphrase === null || passphrase === undefined) return false;
    await invoke('setup_identity', { encPassphrase: passphrase });
    await reload();
    return true;
  }, [prompt, reload]);

  // Answers true when the profile was set up, so the card can close.
  const setUp = useCallback(
    async (entry, localName, password) => {
      setMessage({ error: null, success: null });
      if (password.length < LOCAL_PASSWORD_MIN) {
        showError('Local password must be at least 8 characters.');
        return false;
      }
      setBusyId(entry.share_id);
      try {
        if (!(await unlockIdentity())) return false;
        let ownerKey = null;
        if (entry.status === 'pending' && !accepted.current.has(entry.share_id)) {
          const answer = await withKeyCheck((confirmFingerprint) =>
            invoke('accept_share', { shareId: entry.share_id, ...(confirmFingerprint ? { confirmFingerprint } : {}) }),
          );
          if (answer === null) return false;
          accepted.current.add(entry.share_id);
          ownerKey = typeof answer === 'object' ? answer.fingerprint ?? null : null;
        }
        const name = localName.trim();
        const answer = await invoke('import_shared_profile', { shareId: entry.share_id, localName: name, vaultPassword: password });
        if (!live.current) return true;
        showSuccess(setUpReady(name, answer?.pulled, ownerKey && { email: entry.owner_email, fingerprint: ownerKey }));
        await reload();
        onProfilesChanged?.();
        return true;
      } catch (e) {
        if (live.current) showError(e);
        return false;
      } finally {
        if (live.current) setBusyId(null);
      }
    },
    [onProfilesChanged, reload, showError, showSuccess, unlockIdentity, withKeyCheck],
  );

  return {
    entries,
    message,
    busyId,
    setUp,
    clearError: () => setMessage((m) => ({ ...m, error: null })),
    clearSuccess: () => setMessage((m) => ({ ...m, success: null })),
  };
}
