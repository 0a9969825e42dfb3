// The mirrors of a saved server: its saved folder pairs and the mirrors
// running on this session, a two-step start (form, then a dry-run preview),
// stop, and the mirrors' log.
import { useEffect, useMemo, useState } from 'react';
import { FolderOpen, FolderSync, Play, Square } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { subscribeAll } from '../shell/subscriptions.js';
import { Button, Checkbox, IconButton, Select, TextArea, TextField, Badge } from '../shell/controls/index.js';

import { clockTime, logKey } from './log_rules.js';
import { useLiveLog } from './use_live_log.js';
import { ClearLogButton, DisconnectedOverlay, ErrorLine, LEVEL_TEXT, PanelHead } from './PanelBits.jsx';
import { MirrorPreview } from './MirrorPreview.jsx';
import {
  CONFLICT_CHOICES,
  EMPTY_SPEC,
  TRASH_FOLDER,
  adHocMirrors,
  headerCounts,
  mirrorEventTone,
  mirrorKey,
  normalSpec,
  runningFromList,
  savedList,
  specFromForm,
  syncPercent,
  withMirrorUpdate,
  withSpec,
} from './mirror_rules.js';
import { errorText } from '../shell/error_text.js';

const STATE_TONE = { watching: 'ok', 'initial-sync': 'info', scanning: 'light', error: 'err' };
const CONFLICT_TIP =
  'Decides which side wins when a file exists on both sides with different content. Missing-on-one-side files always copy across regardless.';

function MirrorLiveStatus({ r }) {
  const p = syncPercent(r);
  return (
    <div data-testid="mirror-status" data-state={r.state} className="mt-1">
      <div className="flex min-w-0 flex-wrap items-center gap-x-2 gap-y-0.5 text-xs text-muted">
        <Badge look="chip" tone={STATE_TONE[r.state]}>{r.state}</Badge>
        {r.state === 'scanning' && <span>{`scanned ${r.scanned ?? 0}`}</span>}
        {p !== null && <span>{`${r.transfer_done}/${r.transfer_total} (${p}%)`}</span>}
        <span>{`↑ ${r.uploaded ?? 0}`}</span>
        <span>{`↓ ${r.downloaded ?? 0}`}</span>
        <span>{`✗ ${r.deleted ?? 0}`}</span>
        {r.queue_depth > 0 && <span>{`queue ${r.queue_depth}`}</span>}
        {r.error && (
          <span className="min-w-0 truncate text-red-300" title={r.error}>
            {`· ${r.error}`}
          </span>
        )}
      </div>
      {p !== null && (
        <div className="mt-1 h-1 overflow-hidden rounded bg-white/10">
          <div className="h-full bg-primary" style={{ width: `${p}%` }} />
        </div>
      )}
    </div>
  );
}

function PairLine({ local, remote }) {
  return <span className="min-w-0 flex-1 break-all font-mono text-xs text-fg">{`${local} → ${remote}`}</span>;
}

function MirrorForm({ form, setForm, excludesText, setExcludesText, busy, onBrowse, onContinue, error }) {
  const set = (k) => (e) => setForm((f) => ({ ...f, [k]: e.target.value }));
  return (
    <form
      data-testid="mirror-form"
      className="flex flex-col gap-2 border-b border-line px-3 py-3"
      onSubmit={(e) => {
        e.preventDefault();
        onContinue();
      }}
    >
      <div className="flex gap-2">
        <TextField className="flex-1" aria-label="Local folder" placeholder="/local/path (or browse)" value={form.local} onChange={set('local')} />
        <Button size="md" icon={FolderOpen} title="Pick a local directory" onClick={onBrowse}>
          Browse
        </Button>
      </div>
      <TextField aria-label="Remote folder" placeholder="/remote/path on server" value={form.remote} onChange={set('remote')} />
      <TextArea aria-label="Excludes" rows={3} placeholder="Excludes (one per line) — substring or *.ext" value={excludesText} onChange={(e) => setExcludesText(e.target.value)} />
      <span title={CONFLICT_TIP}>
        <Select label="On conflict" options={CONFLICT_CHOICES} value={form.conflict_resolution} onChange={set('conflict_resolution')} />
      </span>
      <Checkbox
        className="text-xs"
        label={`Soft delete (move to ${TRASH_FOLDER} instead of removing)`}
        checked={form.soft_delete}
        onChange={(e) => setForm((f) => ({ ...f, soft_delete: e.target.checked }))}
      />
      <Button type="submit" size="sm" variant="primary" disabled={busy}>
        {busy ? '…' : 'Continue'}
      </Button>
      <ErrorLine text={error} testId="mirror-error" />
    </form>
  );
}

function LogRow({ r }) {
  return (
    <li className="flex min-w-0 items-baseline gap-1.5 px-3 py-0.5 font-mono text-2xs">
      <span className="shrink-0 text-faint">{clockTime(r.ts_ms)}</span>
      <Badge look="chip" tone={mirrorEventTone(r.event)}>{r.event}</Badge>
      <span className={`min-w-0 break-words ${LEVEL_TEXT[r.level] ?? 'text-muted'}`}>
        {r.path ?? ''}
        {r.message ? `${r.path ? ' · ' : ''}${r.message}` : ''}
      </span>
    </li>
  );
}

export function MirrorPanel({ sessionId, serverId = 0, configuredMirrors = [], disabled = false }) {
  const [running, setRunning] = useState(() => runningFromList([]));
  const [error, setError] = useState(null);
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState(EMPTY_SPEC);
  const [excludesText, setExcludesText] = useState('');
  const [added, setAdded] = useState([]);
  const [preview, setPreview] = useState(null);
  const [busy, setBusy] = useState(false);
  const { log, append, clear, boxRef, onScroll } = useLiveLog();

  useEffect(() => {
    if (!sessionId) return undefined;
    let live = true;
    invoke('list_mirrors', { sessionId }).then(
      (list) => live && setRunning(runningFromList(list)),
      (e) => live && setError(errorText(e)),
    );
    const release = subscribeAll([
      [`mirror-update-${sessionId}`, (r) => setRunning((run) => withMirrorUpdate(run, r))],
      [`mirror-log-${sessionId}`, (r) => r && typeof r === 'object' && append(r)],
    ]);
    return () => {
      live = false;
      release();
    };
  }, [sessionId, append]);

  const saved = useMemo(() => savedList(configuredMirrors, added), [configuredMirrors, added]);
  const adHoc = adHocMirrors(running, saved);

  const dryRun = async (spec) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const sent = normalSpec(spec);
    try {
      const plan = await invoke('mirror_dry_run', { sessionId, spec: sent });
      setPreview({ spec: sent, plan });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const onContinue = () => {
    const r = specFromForm(form, excludesText);
    if (r.error) setError(r.error);
    else dryRun(r.spec);
  };

  const startPreview = async () => {
    if (busy || !preview) return;
    setBusy(true);
    setError(null);
    try {
      try {
        await invoke('start_mirror', { sessionId, spec: preview.spec });
      } catch (e) {
        setError(errorText(e));
        return;
      }
      if (serverId > 0) {
        try {
          await invoke('add_mirror_to_server', { serverId, mirror: preview.spec });
          setAdded((a) => withSpec(a, preview.spec));
        } catch (e) {
          setError(`Mirror started but not saved to profile: ${errorText(e)}`);
        }
      }
      setPreview(null);
      setFormOpen(false);
      setForm(EMPTY_SPEC);
      setExcludesText('');
    } finally {
      setBusy(false);
    }
  };

  const stop = (mirrorId) => invoke('stop_mirror', { mirrorId }).catch((e) => setError(errorText(e)));
  const browse = () =>
    invoke('pick_local_directory', {}).then(
      (p) => p && setForm((f) => ({ ...f, local: p })),
      (e) => setError(errorText(e)),
    );

  const formShown = formOpen && !preview;
  const errorInForm = formShown;
  return (
    <div className="relative flex min-h-0 min-w-0 flex-1 flex-col" data-testid="mirror-panel">
      <DisconnectedOverlay show={disabled} />
      <PanelHead
        icon={FolderSync}
        countTestId="mirror-counts"
        count={headerCounts(running.byId.size, saved.length)}
        formOpen={formOpen}
        openLabel="New mirror"
        onToggle={() => {
          setFormOpen((o) => !o);
          setError(null);
        }}
      />
      {!errorInForm && <ErrorLine text={error} testId="mirror-error" />}
      {preview && <MirrorPreview preview={preview} busy={busy} onCancel={() => setPreview(null)} onStart={startPreview} />}
      {formShown && (
        <MirrorForm
          form={form}
          setForm={setForm}
          excludesText={excludesText}
          setExcludesText={setExcludesText}
          busy={busy}
          onBrowse={browse}
          onContinue={onContinue}
          error={error}
        />
      )}
      {!preview && (
        <div className="custom-scrollbar min-h-[96px] flex-1 overflow-y-auto p-3">
          {saved.length > 0 && (
            <section aria-label="Saved on this node" className="mb-3">
              <h4 className="mb-1.5 text-2xs font-semibold uppercase tracking-wide text-faint">Saved on this node</h4>
              <ul className="flex flex-col gap-2">
                {saved.map((s) => {
                  const id = running.byKey.get(mirrorKey(s));
                  const r = id !== undefined ? running.byId.get(id) : null;
                  return (
                    <li key={mirrorKey(s)} data-testid="mirror-saved" className="rounded-lg border border-line bg-raised/40 px-3 py-2">
                      <div className="flex min-w-0 items-center gap-2">
                        <PairLine local={s.local} remote={s.remote} />
                        {r ? <IconButton size="xs" tone="faint" title="Stop mirror" icon={Square} danger onClick={() => stop(r.id)} /> : <IconButton size="xs" tone="faint" title="Start mirror" icon={Play} onClick={() => dryRun(s)} />}
                      </div>
                      {r && <MirrorLiveStatus r={r} />}
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
          {adHoc.length > 0 && (
            <section aria-label="Ad-hoc this session" className="mb-3">
              <h4 className="mb-1.5 text-2xs font-semibold uppercase tracking-wide text-faint">Ad-hoc this session</h4>
              <ul className="flex flex-col gap-2">
                {adHoc.map((r) => (
                  <li key={r.id} data-testid="mirror-adhoc" className="rounded-lg border border-line bg-raised/40 px-3 py-2">
                    <div className="flex min-w-0 items-center gap-2">
                      <PairLine local={r.local} remote={r.remote} />
                      <IconButton size="xs" tone="faint" title="Stop mirror" icon={Square} danger onClick={() => stop(r.id)} />
                    </div>
                    <MirrorLiveStatus r={r} />
                  </li>
                ))}
              </ul>
            </section>
          )}
          {saved.length === 0 && running.byId.size === 0 && (
            <div className="py-6 text-center text-sm text-muted">
              <p>No mirrors yet.</p>
              <p className="mt-1 text-xs text-faint">Add one with “New mirror”, or define them on the node form.</p>
            </div>
          )}
        </div>
      )}
      <section aria-label="Mirror log" className={`flex shrink-0 flex-col border-t border-line ${preview ? "h-[22%] min-h-[72px]" : "h-[34%] min-h-[110px]"}`}>
        <div className="flex h-8 shrink-0 items-center gap-1.5 px-2 text-xs">
          <span className="px-1 font-medium text-fg">{`Log (${log.length})`}</span>
          <span className="flex-1" />
          <ClearLogButton onClick={clear} />
        </div>
        <ul ref={boxRef} onScroll={onScroll} data-testid="mirror-log" className="custom-scrollbar min-h-0 flex-1 overflow-y-auto pb-2">
          {log.length === 0 ? <li className="px-3 py-1 text-xs text-faint">No log entries yet.</li> : log.map((r) => <LogRow key={logKey(r)} r={r} />)}
        </ul>
      </section>
    </div>
  );
}
