// Sharing keys as the page meets them: the fingerprint the back end shows,
// and the question asked when the service offers another key for an
// address than the one this device remembers.
import { useCallback } from 'react';
import { useConfirm } from './ConfirmProvider.jsx';
import { stripAreaTag } from './record_lists.js';
import { errorText } from './error_text.js';

// The service offered another key for an address than the one this device
// remembers: nothing is sealed to it until the user agrees. Answers the new
// key's fingerprint, which the command wants back as its confirmation.
export function changedKeyFingerprint(error) {
  const m = /KEY_CHANGED: .*? is now ([0-9a-f ]+), not the /.exec(String(error ?? ''));
  return m ? m[1].trim() : null;
}

function keyChangedQuestion(text) {
  return {
    title: 'Sharing key changed',
    message: `${text}\n\nGo on only if this person told you they reset their sharing identity. Otherwise someone else may be reading along.`,
    okLabel: 'Use the new key',
    destructive: true,
  };
}

// A key fingerprint as the back end writes it: 16 hex digits in groups of four.
export function groupFingerprint(hex) {
  const h = String(hex ?? '').replace(/[^0-9a-fA-F]/g, '');
  return h.slice(0, 16).toLowerCase().match(/.{1,4}/g)?.join(' ') ?? '';
}

// The fingerprint of a hex public key: the first 16 hex digits of its
// SHA-256, as the back end makes it; null where the page has no digest.
export async function publicKeyFingerprint(hex, subtle = globalThis.crypto?.subtle) {
  const clean = String(hex ?? '');
  if (!subtle || !/^([0-9a-fA-F]{2})+$/.test(clean)) return null;
  const bytes = new Uint8Array(clean.match(/../g).map((b) => parseInt(b, 16)));
  const digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
  return groupFingerprint([...digest].map((b) => b.toString(16).padStart(2, '0')).join(''));
}

// Runs call(confirmFingerprint): first without one; on KEY_CHANGED asks the
// user and, when they agree, once more with the new key's fingerprint.
// Answers the call's answer (true for none), or null when the user declined.
export function useKeyCheck() {
  const confirm = useConfirm();
  return useCallback(
    async (call) => {
      try {
        return (await call(undefined)) ?? true;
      } catch (e) {
        const text = errorText(e);
        const fresh = changedKeyFingerprint(text);
        if (!fresh) throw e;
        if (!(await confirm(keyChangedQuestion(stripAreaTag(text))))) return null;
        return (await call(fresh)) ?? true;
      }
    },
    [confirm],
  );
}
