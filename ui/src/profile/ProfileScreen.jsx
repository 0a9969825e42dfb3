// The profile screen: shown below the title bar whenever no profile is open.
// Lists this machine's profiles, opens one with its master password, creates,
// imports, exports and removes profiles, lists the signed-in account's cloud
// profiles beside them (fetch onto this machine, delete from the cloud), and
// tells of a newer release.
import { useState } from 'react';
import logoUrl from '../assets/logo.png';
import { AboutDialog } from './AboutDialog.jsx';
import { CloudAccountDialog } from './CloudAccountDialog.jsx';
import { CreateProfileForm, ImportNameCard, StatusLine } from './ProfileForms.jsx';
import { CloudLine, ScreenFooter } from './ProfileFooter.jsx';
import { ProfileList } from './ProfileList.jsx';
import { subtitle } from './profile_rules.js';
import { useProfileActions } from './use_profile_actions.js';
import { useProfileCatalog } from './use_profile_catalog.js';

const TAGLINE = 'SSH · SFTP · Tunnels';

export function ProfileScreen({ onUnlocked }) {
  const [error, setError] = useState(null);
  const [cloudOpen, setCloudOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const catalog = useProfileCatalog(setError);
  const { loading, selected, setSelected, cloud, update, appInfo, reloadLocal, refreshCloud } = catalog;
  const actions = useProfileActions({ catalog, setError, onUnlocked });
  const { merged, createMode, busy } = actions;
  const screenSubtitle = subtitle({ loading, createMode, mergedEmpty: merged.length === 0 });

  return (
    <div className="custom-scrollbar h-full overflow-y-auto" data-testid="profile-screen">
      <div className="mx-auto flex min-h-full w-full max-w-[340px] flex-col justify-center gap-4 px-4 py-6 short:gap-3 short:py-3">
        <header className="flex flex-col items-center text-center">
          <img src={logoUrl} alt="" className="h-12 w-12 short:h-9 short:w-9" draggable={false} />
          <h1 className="mt-2 text-2xl font-semibold tracking-tight text-fg short:mt-1 short:text-xl">Tessaline</h1>
          <p className="mt-1 text-2xs font-semibold uppercase tracking-[0.2em] text-primary">{TAGLINE}</p>
          {screenSubtitle && <p className="mt-2 whitespace-pre text-sm text-muted short:mt-1">{screenSubtitle}</p>}
        </header>

        <StatusLine error={error} notice={actions.notice} onDismiss={() => actions.setNotice(null)} />
        <ImportNameCard importForm={actions.importForm} busy={busy} />

        {loading ? (
          <p className="py-6 text-center text-sm text-muted">Loading…</p>
        ) : createMode ? (
          <CreateProfileForm createForm={actions.createForm} busy={busy} canCancel={merged.length > 0} onCreate={actions.create} onImport={actions.importForm.pick} />
        ) : (
          <ProfileList
            merged={merged}
            selected={selected}
            cloud={cloud}
            busy={busy}
            unlockField={actions.unlockField}
            onToggle={(name) => setSelected((s) => (s === name ? '' : name))}
            onUnlock={actions.unlock}
            onExport={actions.exportProfile}
            onRemoveLocal={actions.removeLocal}
            onDeleteCloud={actions.deleteFromCloud}
            onGet={actions.getOnDevice}
            onRefreshCloud={actions.refreshFromCloud}
            onNew={actions.createForm.open}
            onImport={actions.importForm.pick}
          />
        )}

        <CloudLine cloud={cloud} busy={busy} onManage={() => setCloudOpen(true)} />
        <ScreenFooter appInfo={appInfo} update={update} onAbout={() => setAboutOpen(true)} />
      </div>
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <CloudAccountDialog
        open={cloudOpen}
        onClose={() => {
          setCloudOpen(false);
          refreshCloud();
        }}
        onProfilesChanged={reloadLocal}
      />
    </div>
  );
}
