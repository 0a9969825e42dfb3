// The foot of the profile screen: the cloud account line, About and Donate,
// the program's version and a newer release when there is one.
import { CheckCircle2, Cloud, Heart, Info, MoreHorizontal } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { Button } from '../shell/controls/Button.jsx';

// The support section of the program's public repository page (the page's
// address comes with app_info; this one stands in until it has arrived).
const DONATE_ANCHOR = '#donate';
const FALLBACK_REPO_URL = 'https://github.com/tessaline/tessaline';

const openLink = (url) => invoke('open_external_url', { url }).catch(() => {});

export function CloudLine({ cloud, busy, onManage }) {
  return (
    <div className="-mb-2 flex justify-center" data-testid="cloud-line">
      {cloud.signed_in ? (
        <div className="flex min-w-0 items-center gap-2 text-sm">
          <Cloud size={15} className="shrink-0 text-primary" aria-hidden="true" />
          <span className="min-w-0 truncate text-fg" title={cloud.email ?? ''}>
            {cloud.email}
          </span>
          <span className="inline-flex shrink-0 items-center gap-1 text-xs text-emerald-400">
            <CheckCircle2 size={13} aria-hidden="true" /> Connected
          </span>
          <Button size="icon-sm" variant="ghost" icon={MoreHorizontal} title="Manage cloud account" aria-label="Manage cloud account" disabled={busy} onClick={onManage} />
        </div>
      ) : (
        <button type="button" className="inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-sm text-primary hover:underline" onClick={onManage}>
          <Cloud size={15} aria-hidden="true" /> Connect cloud sync
        </button>
      )}
    </div>
  );
}

export function ScreenFooter({ appInfo, update, onAbout }) {
  return (
    <footer className="flex flex-col items-center gap-1">
      <div className="flex gap-1">
        <Button variant="ghost" size="sm" icon={Info} onClick={onAbout}>
          About
        </Button>
        <Button variant="ghost" size="sm" icon={Heart} title="Support Tessaline on GitHub" onClick={() => openLink(`${appInfo?.github_repo_url || FALLBACK_REPO_URL}${DONATE_ANCHOR}`)}>
          Donate
        </Button>
      </div>
      <span data-testid="app-version" className="text-2xs text-faint">
        {appInfo?.version ? `Version ${appInfo.version}` : ''}
      </span>
      {update && (
        <button
          type="button"
          data-testid="update-line"
          title="Open the release notes on GitHub"
          className="text-xs text-amber-300 hover:underline"
          onClick={() => update.release_url && openLink(update.release_url)}
        >
          New version v{update.latest} available →
        </button>
      )}
    </footer>
  );
}
