// The profile panel's state and actions: share status, members and sync
// statistics of the open profile, and the sharing commands behind its
// buttons. Every action sets busy, shows a failure without its area tag, and
// ends by reloading what it changed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { useConfirm, useTextPrompt } from '../shell/ConfirmProvider.jsx';
import { publicKeyFingerprint, useKeyCheck } from '../shell/share_keys.js';

import {
  inviteAddress,
  invitedText,
  nextStuck,
  shownMembers,
  REPLACE_QUESTION,
  removeQuestion,
  replacedText,
  stopQuestion,
  stripAreaTag,
  SUCCESS_MS,
  UNLOCK_PROMPT,
  needsIdentityUnlock,
} from './profile_panel.js';
import { errorText } from '../shell/error_text.js';

export function useProfilePanel({ manualSync }) {
  const confirm = useConfirm();
  const prompt = useTextPrompt();
  const [status, setStatus] = useState(null);
  const [members, setMembers] = useState(null);
  const [stats, setStats] = useState(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState({ error: null, success: null });
  const [inviteEmail, setInviteEmail] = useState('');
  const [inviteRole, setInviteRole] = useState('editor');
  const [lastInvite, setLastInvite] = useState(null);
  const [ownFingerprint, setOwnFingerprint] = useState(null);
  const stuckRef = useRef({ stuck: false, previousPull: undefined });
  const [stuck, setStuck] = useState(false);
  const live = useRef(true);
  const successTimer = useRef(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      clearTimeout(successTimer.current);
    };
  }, []);

  const showError = useCallback((e) => {
    if (!live.current) return;
    clearTimeout(successTimer.current);
    setMessage({ error: stripAreaTag(errorText(e)), success: null });
  }, []);

  const showSuccess = useCallback((text) => {
    if (!live.current) return;
    clearTimeout(successTimer.current);
    setMessage({ error: null, success: text });
    successTimer.current = setTimeout(() => live.current && setMessage((m) => ({ ...m, success: null })), SUCCESS_MS);
  }, []);

  const clearError = useCallback(() => setMessage((m) => ({ ...m, error: null })), []);

  const loadStatus = useCallback(async () => {
    try {
      const s = await invoke('profile_share_status', {});
      if (!live.current) return null;
      setStatus(s);
      if (s?.share_id) {
        try {
          const list = await invoke('share_member_list', { shareId: s.share_id });
          if (live.current) setMembers(shownMembers(list ?? []));
        } catch {
          if (live.current) setMembers(null);
        }
      } else {
        setMembers(null);
      }
      return s;
    } catch (e) {
      showError(e);
      return null;
    }
  }, [showError]);

  const loadStats = useCallback(async () => {
    try {
      const st = await invoke('profile_sync_stats', {});
      if (!live.current) return;
      setStats(st);
      stuckRef.current = nextStuck(stuckRef.current, st?.diff);
      setStuck(stuckRef.current.stuck);
    } catch {
      // The panel keeps what it had; statistics are only a hint.
    }
  }, []);

  // The user's own sharing key, so both ends of an invitation can compare fingerprints.
  const loadIdentity = useCallback(async () => {
    try {
      const identity = await invoke('identity_status', {});
      const fp = await publicKeyFingerprint(identity?.public_key);
      if (live.current) setOwnFingerprint(fp);
    } catch {
      if (live.current) setOwnFingerprint(null);
    }
  }, []);

  const reload = useCallback(
    () => Promise.all([loadStatus().then((s) => s?.signed_in && loadIdentity()), loadStats()]),
    [loadStatus, loadStats, loadIdentity],
  );

  useEffect(() => {
    reload();
  }, [reload]);

  // The sharing identity has its own passphrase; false when the user cancelled.
  const unlockIdentity = useCallback(async () => {
    const s = await loadStatus();
    if (s?.identity_unlocked) return true;
    const passphrase = await prompt(UNLOCK_PROMPT);
    if (passphrase === null || passphrase === undefined) return false;
    await invoke('setup_identity', { encPassphrase: passphrase });
    await loadStatus();
    loadIdentity();
    return true;
  }, [loadStatus, loadIdentity, prompt]);

  // Runs one action with busy set; failures show in the panel.
  const run = useCallback(
    async (action) => {
      setBusy(true);
      try {
        await action();
      } catch (e) {
        showError(e);
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [showError],
  );

  const withKeyCheck = useKeyCheck();

  const syncNow = useCallback(async () => {
    const outcome = await manualSync();
    if (outcome?.error && needsIdentityUnlock(outcome.error)) {
      try {
        if (await unlockIdentity()) await manualSync();
      } catch (e) {
        showError(e);
      }
    }
    if (live.current) await reload();
  }, [manualSync, reload, unlockIdentity, showError]);

  const share = () =>
    run(async () => {
      clearError();
      if (!(await unlockIdentity())) return;
      await invoke('share_current_profile', { name: status?.profile ?? 'profile' });
      await loadStatus();
      showSuccess('This profile is shared. Invite people below.');
    });

  const invite = () => {
    const email = inviteAddress(inviteEmail);
    if (!email) {
      showError('Enter a valid email address.');
      return Promise.resolve();
    }
    return run(async () => {
      clearError();
      if (!(await unlockIdentity())) return;
      const answer = await withKeyCheck((confirmFingerprint) =>
        invoke('invite_to_share', { shareId: status.share_id, email, role: inviteRole, ...(confirmFingerprint ? { confirmFingerprint } : {}) }),
      );
      if (answer === null) return;
      setInviteEmail('');
      setLastInvite(typeof answer === 'object' ? answer : null);
      await loadStatus();
      showSuccess(invitedText(email, inviteRole));
    });
  };

  const setRole = (member, role) =>
    run(async () => {
      await invoke('share_set_role', { shareId: status.share_id, memberUserId: member.user_id, role });
      await loadStatus();
    });

  const remove = async (member) => {
    if (!(await confirm(removeQuestion(member.email, status?.profile ?? '')))) return;
    await run(async () => {
      await invoke('share_revoke', { shareId: status.share_id, memberUserId: member.user_id });
      await loadStatus();
      showSuccess(`${member.email} removed.`);
    });
  };

  const stop = async () => {
    const owner = status?.role === 'owner';
    if (!(await confirm(stopQuestion(owner, status?.profile ?? '')))) return;
    await run(async () => {
      await invoke('stop_sharing', {});
      await loadStatus();
      showSuccess(owner ? 'Sharing stopped — this profile is private again.' : 'You left the share.');
    });
  };

  const replaceCloudCopy = async () => {
    if (!(await confirm(REPLACE_QUESTION))) return;
    await run(async () => {
      clearError();
      const answer = await invoke('force_push_profile', {});
      stuckRef.current = { stuck: false, previousPull: undefined };
      setStuck(false);
      showSuccess(replacedText(answer?.pushed));
      await loadStats();
    });
  };

  return {
    status,
    members,
    stats,
    busy,
    stuck,
    message,
    clearError,
    clearSuccess: () => setMessage((m) => ({ ...m, success: null })),
    inviteEmail,
    setInviteEmail,
    inviteRole,
    setInviteRole,
    lastInvite,
    ownFingerprint,
    actions: { syncNow, share, invite, setRole, remove, stop, replaceCloudCopy },
  };
}
