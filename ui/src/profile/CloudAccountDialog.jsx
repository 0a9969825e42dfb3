// The cloud account dialog: sign in, create an account, sign in by e-mail
// token, reset a password, sign out; while signed in, the profiles other
// accounts share with the user. The screens and their rules are the state
// machine of account_flow.js and CloudAccountScreens.jsx draws them; this
// file holds the dialog, its state and the calls the screens make.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Cloud, Loader2 } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { Dialog } from '../shell/controls/Dialog.jsx';
import { beforeAction, failed, initialAccount, move, opened, succeeded } from './account_flow.js';
import { ErrorBox, Screen, SuccessBox } from './CloudAccountScreens.jsx';
import { errorText } from '../shell/error_text.js';

// Whether the focus already sits in a text field of the dialog that holds
// `first`.
function userHasField(first) {
  const active = document.activeElement;
  if (!active || active === first) return false;
  const dialog = first.closest('[role="dialog"]');
  return Boolean(dialog?.contains(active) && active.matches('input, textarea'));
}

export function CloudAccountDialog({ open, onClose, onProfilesChanged }) {
  const [s, setS] = useState(initialAccount);
  const [busy, setBusy] = useState(false);
  const sRef = useRef(s);
  sRef.current = s;
  const firstRef = useRef(null);

  useEffect(() => {
    if (!open) return undefined;
    let live = true;
    invoke('cloud_status', {}).then(
      (status) => live && setS((cur) => opened(cur, status)),
      (e) => live && setS((cur) => failed(cur, errorText(e))),
    );
    return () => {
      live = false;
    };
  }, [open]);

  // The first field of each screen takes the focus; so does the screen
  // whose control had it and went away with a call (a disabled button, a
  // field of the screen before). The focus moves a frame later, and a user
  // who has put the caret in one of the new screen's fields by then keeps it:
  // the keys typed there must not land in another field.
  useEffect(() => {
    if (!open) return undefined;
    const frame = requestAnimationFrame(() => {
      const first = firstRef.current;
      if (!first || userHasField(first)) return;
      first.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [open, s.screen]);
  useEffect(() => {
    if (open && !busy && document.activeElement === document.body) firstRef.current?.focus();
  });

  const f = (key) => (e) => setS((cur) => ({ ...cur, [key]: e.target.value }));
  const go = (name) => setS((cur) => move(cur, name));

  const run = useCallback(async (name) => {
    const { state, call } = beforeAction(sRef.current, name);
    setS(state);
    if (!call) return;
    setBusy(true);
    try {
      const answer = await invoke(call.command, call.args);
      setS((cur) => succeeded(cur, name, answer));
    } catch (e) {
      setS((cur) => failed(cur, errorText(e)));
    } finally {
      setBusy(false);
    }
  }, []);

  const title = (
    <span className="flex min-w-0 items-center gap-2">
      Cloud Sync
      {s.screen === 'signed-in' && s.signedInEmail && <span className="truncate font-mono text-xs font-normal text-muted">{s.signedInEmail}</span>}
    </span>
  );

  return (
    <Dialog open={open} onClose={onClose} title={title} labelledBy="cloud-dialog-title" icon={Cloud} width={480} className="max-h-[90vh] max-w-[48rem]" testId="cloud-dialog">
      <span id="cloud-dialog-title" className="sr-only">
        Cloud Sync
      </span>
      <div className="flex flex-col gap-3">
        {s.error && <ErrorBox text={s.error} onClose={() => setS((cur) => ({ ...cur, error: null }))} testId="cloud-error" />}
        {!s.error && s.success && <SuccessBox text={s.success} onClose={() => setS((cur) => ({ ...cur, success: null }))} testId="cloud-success" />}
        <Screen s={s} f={f} run={run} go={go} busy={busy} firstRef={firstRef} onProfilesChanged={onProfilesChanged} />
        {busy && s.screen === 'signed-in' && <Loader2 size={14} className="animate-spin self-center text-primary" aria-hidden="true" />}
      </div>
    </Dialog>
  );
}
