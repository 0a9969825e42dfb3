// The profile screen: shown below the title bar whenever no profile is open.
// Lists this machine's profiles, opens one with its master password, creates,
// imports, exports and removes profiles, lists the signed-in account's cloud
// profiles beside them (fetch onto this machine, delete from the cloud), and
// tells of a newer release.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ArrowRight, Check, CheckCircle2, ChevronRight, Cloud, Download, HardDrive, Heart, Info, MoreHorizontal, Plus, RefreshCw, Upload, X } from 'lucide-react';
import logoUrl from '../assets/logo.png';
import { invoke } from '../shell/transport.js';
import { useConfirm, useTextPrompt } from '../shell/ConfirmProvider.jsx';
import { Button } from '../shell/controls/Button.jsx';
import { TextField } from '../shell/controls/TextField.jsx';
import { PasswordField } from '../shell/controls/PasswordField.jsx';
import { InlineError } from '../shell/controls/States.jsx';

import { AboutDialog } from './AboutDialog.jsx';
import { CloudAccountDialog } from './CloudAccountDialog.jsx';
import {
  badgeOf,
  checkCreate,
  checkUnlock,
  hasCloudTwin,
  isCreateMode,
  liveCloudProfiles,
  mergeProfiles,
  nextSelection,
  stripAreaTag,
  subtitle,
  texts,
  unlockFailureText,
} from './profile_rules.js';
import { errorText } from '../shell/error_text.js';

// The support section of the program's public repository page (the page's
// address comes with app_info; this one stands in until it has arrived).
const DONATE_ANCHOR = '#donate';
const FALLBACK_REPO_URL = 'https://github.com/tessaline/tessaline';
const TAGLINE = 'SSH · SFTP · Tunnels';

const BADGES = {
  synced: { label: ' Synced', className: 'bg-emerald-500/15 text-emerald-300' },
  device: { label: ' This device', className: 'bg-white/5 text-muted' },
  cloud: { label: ' In cloud', className: 'bg-primary/15 text-primary' },
};

function Badge({ kind }) {
  const b = BADGES[kind];
  return <span className={`shrink-0 whitespace-pre rounded-full px-2 py-0.5 text-2xs font-medium ${b.className}`}>{b.label}</span>;
}

function ProfileRow({ row, expanded, busy, password, setPassword, passwordRef, onToggle, onUnlock, onExport, onRemoveLocal, onDeleteCloud, onGet }) {
  const Icon = row.local ? HardDrive : Cloud;
  return (
    <li className={`overflow-hidden rounded-xl border transition-colors ${expanded ? 'border-primary/40 bg-surface' : 'border-line bg-surface/60 hover:border-line-strong'}`}>
      <button
        type="button"
        aria-expanded={expanded}
        data-testid={`profile-row-${row.name}`}
        className="focus-inset flex h-11 w-full items-center gap-3 px-3 text-left"
        onClick={onToggle}
      >
        <Icon size={16} className={row.local ? 'shrink-0 text-muted' : 'shrink-0 text-primary'} aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate text-sm font-medium text-fg">{row.name}</span>
        <Badge kind={badgeOf(row)} />
        <ChevronRight size={15} className={`shrink-0 text-faint transition-transform ${expanded ? 'rotate-90' : ''}`} aria-hidden="true" />
      </button>
      {expanded && row.local && (
        <div className="flex flex-col gap-3 border-t border-line px-3 pb-3 pt-3">
          <div className="flex gap-2">
            <PasswordField
              ref={passwordRef}
              className="flex-1"
              aria-label={`Password for ${row.name}`}
              placeholder="Password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  onUnlock();
                }
              }}
            />
            <Button variant="primary" title="Open" busy={busy} disabled={busy || !password} onClick={onUnlock}>
              Open {!busy && <ArrowRight size={15} aria-hidden="true" />}
            </Button>
          </div>
          <div className="flex flex-wrap gap-1.5">
            <Button size="sm" variant="ghost" title="Export" icon={Upload} disabled={busy} onClick={onExport}>
              Export
            </Button>
            <Button size="sm" variant="destructive-ghost" title="Remove local" disabled={busy} onClick={onRemoveLocal}>
              Remove local
            </Button>
            {row.cloud && (
              <Button size="sm" variant="destructive-ghost" title="Delete from cloud" disabled={busy} onClick={onDeleteCloud}>
                Delete from cloud
              </Button>
            )}
          </div>
        </div>
      )}
      {expanded && !row.local && (
        <div className="flex flex-col gap-3 border-t border-line px-3 pb-3 pt-3">
          <p className="text-xs text-muted">{texts.cloudOnly(Number(row.cloud?.live_records ?? 0))}</p>
          <div className="flex gap-2">
            <Button size="sm" variant="primary" icon={Download} title=" Get on this device" disabled={busy} onClick={onGet}>
              Get on this device
            </Button>
            <Button size="sm" variant="destructive-ghost" title="Delete" disabled={busy} onClick={onDeleteCloud}>
              Delete
            </Button>
          </div>
        </div>
      )}
    </li>
  );
}

// "Get on this device": the vault password is taken as typed, never trimmed,
// so a password with blanks around it restores as it was created.
function getPrompt(name) {
  return {
    title: `Get "${name}"`,
    message: "Enter THIS profile's password — the same one you open it with. It unlocks the cloud copy and protects the copy saved on this device.",
    placeholder: 'Profile password',
    password: true,
    trim: false,
    okLabel: 'Get it',
    validate: (v) => (v ? null : 'Enter the password'),
  };
}

export function ProfileScreen({ onUnlocked }) {
  const confirm = useConfirm();
  const prompt = useTextPrompt();
  const [localNames, setLocalNames] = useState([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState(null);
  const [notice, setNotice] = useState(null);
  const [busy, setBusy] = useState(false);
  const [selected, setSelected] = useState('');
  const [password, setPassword] = useState('');
  const [createFlag, setCreateFlag] = useState(false);
  const [newName, setNewName] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [pendingImport, setPendingImport] = useState(null);
  const [cloud, setCloud] = useState({ signed_in: false, email: null });
  const [update, setUpdate] = useState(null);
  const [cloudProfiles, setCloudProfiles] = useState([]);
  const [cloudOpen, setCloudOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [appInfo, setAppInfo] = useState(null);
  const passwordRef = useRef(null);
  const nameRef = useRef(null);
  const importNameRef = useRef(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const reloadLocal = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const names = (await invoke('list_profiles')) ?? [];
      if (!live.current) return names;
      setLocalNames(names);
      setSelected((s) => nextSelection(names, s));
      return names;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return null;
    } finally {
      if (live.current) setLoading(false);
    }
  }, []);

  const refreshCloud = useCallback(async () => {
    let status;
    try {
      status = await invoke('cloud_status');
    } catch {
      return;
    }
    if (!live.current) return;
    setCloud(status ?? { signed_in: false, email: null });
    if (!status?.signed_in) {
      setCloudProfiles([]);
      return;
    }
    try {
      const list = await invoke('cloud_list_sync_profiles');
      if (live.current) setCloudProfiles(liveCloudProfiles(list));
    } catch {
      if (live.current) setCloudProfiles([]);
    }
  }, []);

  useEffect(() => {
    reloadLocal();
    refreshCloud();
    invoke('check_for_updates').then(
      (answer) => live.current && answer?.has_update && answer.latest && setUpdate(answer),
      () => {},
    );
    invoke('app_info').then(
      (info) => live.current && setAppInfo(info ?? null),
      () => {},
    );
  }, [reloadLocal, refreshCloud]);

  const merged = mergeProfiles(localNames, cloudProfiles);
  const createMode = isCreateMode({ createFlag, loading, localNames, cloudProfiles });
  const screenSubtitle = subtitle({ loading, createMode, mergedEmpty: merged.length === 0 });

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

  const openLink = (url) => invoke('open_external_url', { url }).catch(() => {});

  const onRowToggle = (name) => setSelected((s) => (s === name ? '' : name));

  return (
    <div className="custom-scrollbar h-full overflow-y-auto" data-testid="profile-screen">
      <div className="mx-auto flex min-h-full w-full max-w-[340px] flex-col justify-center gap-4 px-4 py-6 short:gap-3 short:py-3">
        <header className="flex flex-col items-center text-center">
          <img src={logoUrl} alt="" className="h-12 w-12 short:h-9 short:w-9" draggable={false} />
          <h1 className="mt-2 text-2xl font-semibold tracking-tight text-fg short:mt-1 short:text-xl">Tessaline</h1>
          <p className="mt-1 text-2xs font-semibold uppercase tracking-[0.2em] text-primary">{TAGLINE}</p>
          {screenSubtitle && <p className="mt-2 whitespace-pre text-sm text-muted short:mt-1">{screenSubtitle}</p>}
        </header>

        {error ? (
          <InlineError testId="profile-error">{error}</InlineError>
        ) : (
          notice && (
            <div role="status" data-testid="profile-notice" className="flex items-center gap-2 rounded-lg border border-emerald-500/30 bg-emerald-500/10 px-3 py-2 text-sm text-emerald-300">
              <Check size={15} className="shrink-0" aria-hidden="true" />
              <span className="min-w-0 flex-1 truncate" title={notice}>
                {notice}
              </span>
              <button type="button" aria-label="Dismiss" title="Dismiss" className="flex h-6 w-6 shrink-0 items-center justify-center rounded-md hover:bg-white/10" onClick={() => setNotice(null)}>
                <X size={14} aria-hidden="true" />
              </button>
            </div>
          )
        )}

        {pendingImport && (
          <div className="flex flex-col gap-3 rounded-xl border border-line bg-surface p-3">
            <p className="text-xs text-muted">Importing a profile. Pick a name (the file&apos;s password is unchanged).</p>
            <TextField
              ref={importNameRef}
              aria-label="Imported profile name"
              placeholder="Profile name"
              value={pendingImport.name}
              onChange={(e) => setPendingImport((p) => ({ ...p, name: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  if (!busy && pendingImport.name.trim()) saveImport();
                }
              }}
            />
            <div className="flex justify-end gap-2">
              <Button
                variant="ghost"
                size="sm"
                onClick={() => {
                  setPendingImport(null);
                  setError(null);
                }}
              >
                Cancel
              </Button>
              <Button variant="primary" size="sm" disabled={busy || !pendingImport.name.trim()} onClick={saveImport}>
                {busy ? 'Importing…' : 'Import'}
              </Button>
            </div>
          </div>
        )}

        {loading ? (
          <p className="py-6 text-center text-sm text-muted">Loading…</p>
        ) : createMode ? (
          <form
            className="flex flex-col gap-3 short:gap-2"
            data-testid="create-profile"
            onSubmit={(e) => {
              e.preventDefault();
              create();
            }}
          >
            <TextField ref={nameRef} label="Profile name" value={newName} autoComplete="off" spellCheck={false} onChange={(e) => setNewName(e.target.value)} />
            <PasswordField label="Password" value={newPassword} onChange={(e) => setNewPassword(e.target.value)} />
            <PasswordField label="Confirm password" value={confirmation} onChange={(e) => setConfirmation(e.target.value)} />
            <Button type="submit" variant="primary" size="lg" className="mt-1 w-full short:mt-0.5" disabled={busy}>
              {busy ? 'Creating…' : 'Create profile'}
            </Button>
            <div className="flex justify-center gap-2">
              {merged.length > 0 && (
                <Button variant="ghost" size="sm" icon={X} onClick={leaveCreate}>
                  Cancel
                </Button>
              )}
              <Button variant="ghost" size="sm" icon={Download} title="Import an exported .tessaline file" disabled={busy} onClick={pickImport}>
                Import
              </Button>
            </div>
            <p className="text-center text-xs text-faint">Profiles are encrypted. If you forget the password, the data is gone for good.</p>
          </form>
        ) : (
          <section className="flex flex-col gap-3" aria-label="Your profiles">
            <div className="flex items-center justify-between">
              <h2 className="text-xs font-semibold uppercase tracking-wider text-faint">Your profiles</h2>
              {cloud.signed_in && (
                <Button
                  size="icon-sm"
                  variant="ghost"
                  icon={RefreshCw}
                  title="Refresh from cloud"
                  aria-label="Refresh from cloud"
                  disabled={busy}
                  className={busy ? '[&>svg]:animate-spin' : ''}
                  onClick={async () => {
                    setBusy(true);
                    try {
                      await refreshCloud();
                    } finally {
                      if (live.current) setBusy(false);
                    }
                  }}
                />
              )}
            </div>
            <ul className="flex flex-col gap-2">
              {merged.map((row) => (
                <ProfileRow
                  key={row.name}
                  row={row}
                  expanded={selected === row.name}
                  busy={busy}
                  password={password}
                  setPassword={setPassword}
                  passwordRef={passwordRef}
                  onToggle={() => onRowToggle(row.name)}
                  onUnlock={unlock}
                  onExport={() => exportProfile(row.name)}
                  onRemoveLocal={() => removeLocal(row.name)}
                  onDeleteCloud={() => deleteFromCloud(row)}
                  onGet={() => getOnDevice(row)}
                />
              ))}
            </ul>
            <div className="flex justify-center gap-2">
              <Button variant="secondary" size="sm" icon={Plus} onClick={() => setCreateFlag(true)}>
                New profile
              </Button>
              <Button variant="ghost" size="sm" icon={Download} title="Import an exported .tessaline file" disabled={busy} onClick={pickImport}>
                Import
              </Button>
            </div>
          </section>
        )}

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
              <Button size="icon-sm" variant="ghost" icon={MoreHorizontal} title="Manage cloud account" aria-label="Manage cloud account" disabled={busy} onClick={() => setCloudOpen(true)} />
            </div>
          ) : (
            <button type="button" className="inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-sm text-primary hover:underline" onClick={() => setCloudOpen(true)}>
              <Cloud size={15} aria-hidden="true" /> Connect cloud sync
            </button>
          )}
        </div>

        <footer className="flex flex-col items-center gap-1">
          <div className="flex gap-1">
            <Button variant="ghost" size="sm" icon={Info} onClick={() => setAboutOpen(true)}>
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
