// About: name, logo and version, and the program's pages in the system
// browser. The on-demand update check has its place here; the release feed
// client is not part of this build, so the box says so instead.
import { useEffect, useState } from 'react';
import { Code2, Globe, RefreshCw } from 'lucide-react';
import logoUrl from '../assets/logo.png';
import { invoke } from '../shell/transport.js';
import { Dialog } from '../shell/controls/Dialog.jsx';
import { Button } from '../shell/controls/Button.jsx';
import { InlineError } from '../shell/controls/States.jsx';
import { errorText } from '../shell/record_lists.js';

// The web site button is labelled with the site's domain name.
export function siteLabel(url) {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return String(url ?? '');
  }
}

export function AboutDialog({ open, onClose }) {
  const [info, setInfo] = useState(null);
  const [error, setError] = useState(null);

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

  return (
    <Dialog open={open} onClose={onClose} title="About" width={360} testId="about-dialog">
      <div className="flex flex-col items-center gap-1 pt-2 text-center">
        <img src={logoUrl} alt="" className="h-14 w-14" draggable={false} />
        <h3 className="mt-2 text-xl font-semibold text-fg">Tessaline</h3>
        <p className="text-sm text-muted">{info ? `v${info.version}` : 'loading…'}</p>
      </div>
      <div className="mt-4 flex flex-col items-center gap-2 rounded-lg border border-line bg-overlay px-3 py-3 text-center">
        <Button size="sm" icon={RefreshCw} disabled title="Not available in this version">
          Check for updates
        </Button>
        <p className="text-xs text-faint">Update checks are not available in this version yet.</p>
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
