// About: name, logo and version, the on-demand update check, and the
// program's pages in the system browser. The last check's answer stays while
// the profile screen is shown, so reopening the dialog shows it again.
import { useEffect, useRef, useState } from 'react';
import { AlertCircle, ArrowUpCircle, CheckCircle2, Code2, ExternalLink, Globe, RefreshCw } from 'lucide-react';
import logoUrl from '../assets/logo.png';
import { invoke } from '../shell/transport.js';
import { Dialog } from '../shell/controls/Dialog.jsx';
import { Button } from '../shell/controls/Button.jsx';
import { InlineError } from '../shell/controls/States.jsx';

import { siteLabel, updateBox } from './about_update.js';
import { errorText } from '../shell/error_text.js';

export function AboutDialog({ open, onClose }) {
  const [info, setInfo] = useState(null);
  const [error, setError] = useState(null);
  const [answer, setAnswer] = useState(null);
  const [checking, setChecking] = useState(false);
  const checkingRef = useRef(false);
  const boxRef = useRef(null);

  useEffect(() => {
    if (!open) return undefined;
    let live = true;
    setError(null);
    invoke('app_info').then(
      (answer) => live && setInfo(answer),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [open]);

  const openLink = (url) => invoke('open_external_url', { url }).catch((e) => setError(errorText(e)));

  const check = async () => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    setChecking(true);
    setError(null);
    try {
      setAnswer(await invoke('check_for_updates'));
    } catch (e) {
      setError(errorText(e));
    } finally {
      checkingRef.current = false;
      setChecking(false);
      // The check button goes away with the answer: keep the keys in the dialog.
      requestAnimationFrame(() => {
        if (!boxRef.current?.contains(document.activeElement)) boxRef.current?.focus();
      });
    }
  };

  const box = updateBox(answer);

  return (
    <Dialog open={open} onClose={onClose} title="About" width={360} testId="about-dialog">
      <div className="flex flex-col items-center gap-1 pt-2 text-center">
        <img src={logoUrl} alt="" className="h-14 w-14" draggable={false} />
        <h3 className="mt-2 text-xl font-semibold text-fg">Tessaline</h3>
        <p className="text-sm text-muted">{info ? `v${info.version}` : 'loading…'}</p>
      </div>
      <div ref={boxRef} tabIndex={-1} className="mt-4 flex flex-col items-center gap-2 rounded-lg border border-line bg-overlay px-3 py-3 text-center outline-none" data-testid="update-box">
        {box === 'check' && (
          <Button size="sm" icon={RefreshCw} onClick={check} disabled={checking} className={checking ? '[&>svg]:animate-spin' : ''}>
            {checking ? 'Checking…' : 'Check for updates'}
          </Button>
        )}
        {box === 'available' && (
          <>
            <p className="flex items-center gap-1.5 text-sm text-amber-300">
              <ArrowUpCircle size={16} aria-hidden="true" /> Update available: <span className="font-mono">v{answer.latest}</span>
            </p>
            <div className="flex gap-2">
              {answer.release_url && (
                <Button size="sm" variant="primary" icon={ExternalLink} onClick={() => openLink(answer.release_url)}>
                  Open release notes
                </Button>
              )}
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  setAnswer(null);
                  requestAnimationFrame(() => boxRef.current?.querySelector('button')?.focus());
                }}
              >
                Later
              </Button>
            </div>
          </>
        )}
        {box === 'no-releases' && (
          <p className="flex items-center gap-1.5 text-sm text-muted">
            <AlertCircle size={16} aria-hidden="true" /> No releases published yet.
          </p>
        )}
        {box === 'latest' && (
          <p className="flex items-center gap-1.5 text-sm text-emerald-400">
            <CheckCircle2 size={16} aria-hidden="true" /> You&apos;re on the latest version.
          </p>
        )}
      </div>
      {info && (
        <div className="mt-4 flex flex-col gap-2">
          <Button className="w-full" icon={Code2} onClick={() => openLink(info.github_repo_url)}>
            GitHub
          </Button>
          <Button className="w-full" icon={Globe} onClick={() => openLink(info.website_url)}>
            {siteLabel(info.website_url)}
          </Button>
        </div>
      )}
      {error && <InlineError className="mt-4">{error}</InlineError>}
    </Dialog>
  );
}
