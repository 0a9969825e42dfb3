// The file tool of a session: a local and a remote pane, as tabs or stacked,
// a file dragged from one pane onto the other is transferred, and the
// session's running transfers are listed at the bottom right.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { File, FolderSync, Files, HardDrive, Rows2, Server, SquareStack } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { useOverwritePrompt } from '../shell/ConfirmProvider.jsx';
import { FilePanel } from './FilePanel.jsx';
import { makeLocalProvider, makeRemoteProvider } from './file_providers.js';
import { localDownloadName, separatorOf } from './file_paths.js';
import { readDirs, readLayout, readSide, writeDirs, writeLayout, writeSide } from './browser_storage.js';
import { EXISTS_PREFIX, UNSAFE_NAME } from './transfer_batches.js';
import { MirrorPanel } from './MirrorPanel.jsx';
import { Notice } from './Notice.jsx';
import { TransferList, useTransfers } from './TransferList.jsx';
import { useNotice } from './use_notice.js';
import { errorText } from '../shell/error_text.js';
import { focusRing } from '../shell/controls/index.js';

const GHOST_OFFSET = { x: 12, y: 8 };

function storage() {
  try {
    return window.localStorage;
  } catch {
    return { getItem: () => null, setItem: () => {} };
  }
}

function DragGhost({ drag }) {
  if (!drag) return null;
  return (
    <div
      aria-hidden="true"
      data-testid="drag-ghost"
      className="pointer-events-none fixed z-menu flex max-w-[260px] items-center gap-1.5 rounded-md border border-primary/50 bg-surface px-2 py-1 text-xs text-fg shadow-card"
      style={{ left: drag.x + GHOST_OFFSET.x, top: drag.y + GHOST_OFFSET.y }}
    >
      <File size={12} className="shrink-0 text-primary" />
      <span className="truncate">{drag.entry.name}</span>
    </div>
  );
}

function Tab({ active, disabled, title, onClick, icon: Icon, children }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      disabled={disabled}
      title={title}
      onClick={onClick}
      className={`flex h-7 items-center gap-1.5 rounded-md px-2.5 text-xs font-medium disabled:cursor-not-allowed disabled:opacity-40 ${focusRing} ${
        active ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-white/5 hover:text-fg'
      }`}
    >
      <Icon size={13} aria-hidden="true" />
      {children}
    </button>
  );
}

export function SftpBrowser({ sessionId, disabled = false, serverId = 0, mirrorsConfig = [] }) {
  const store = useMemo(storage, []);
  const overwritePrompt = useOverwritePrompt();
  const [view, setView] = useState('files');
  const [layout, setLayout] = useState(() => readLayout(store));
  const [side, setSide] = useState(() => readSide(store, sessionId));
  const [drag, setDrag] = useState(null);
  const [notice, notify] = useNotice();
  const localProvider = useMemo(() => makeLocalProvider(invoke), []);
  const remoteProvider = useMemo(() => makeRemoteProvider(invoke, sessionId), [sessionId]);
  const dirs = useRef(null);
  if (dirs.current === null) dirs.current = readDirs(store, sessionId);
  const initialDirs = useRef(dirs.current);
  const panes = { local: useRef(null), remote: useRef(null) };
  const dragRef = useRef(null);
  const transfers = useTransfers(sessionId);

  const onDragMove = useCallback((d) => {
    dragRef.current = d;
    setDrag(d);
  }, []);

  const remember = useCallback(
    (which) => (path) => {
      dirs.current = { ...dirs.current, [which]: path };
      writeDirs(store, sessionId, dirs.current);
    },
    [store, sessionId],
  );
  const onLocalPath = useMemo(() => remember('local'), [remember]);
  const onRemotePath = useMemo(() => remember('remote'), [remember]);

  // A release over the other pane transfers the dragged file there. The
  // frame listens from its creation on, so it sees the release before the
  // dragging pane ends its own tracking.
  useEffect(() => {
    const onUp = async (e) => {
      const d = dragRef.current;
      dragRef.current = null;
      if (!d) return;
      const hit = document.elementFromPoint(e.clientX, e.clientY);
      const paneEl = hit?.closest('[data-fs-pane]');
      if (!paneEl || paneEl.getAttribute('data-fs-pane') === d.paneId) return;
      const row = hit.closest('[data-fs-row-path]');
      const folder =
        row && row.getAttribute('data-fs-row-isdir') === '1'
          ? row.getAttribute('data-fs-row-path')
          : paneEl.getAttribute('data-fs-current-path');
      if (!folder) return;
      const toRemote = d.paneId === 'local';
      const name = toRemote ? d.entry.name : localDownloadName(d.entry.name, separatorOf(folder));
      if (name === null) {
        notify(`Transfer failed: ${UNSAFE_NAME}`, 'error');
        return;
      }
      const target = (toRemote ? remoteProvider : localProvider).joinPath(folder, name);
      notify(`${toRemote ? 'Uploading ' : 'Downloading '}${d.entry.name}…`, 'info');
      if (d.entry.isDir) {
        notify('Transfer failed: Folder transfer between panes is not supported yet', 'error');
        return;
      }
      const run = (overwrite) =>
        toRemote
          ? invoke('sftp_upload_file', { sessionId, localPath: d.entry.path, remotePath: target, overwrite })
          : invoke('sftp_download_file', { sessionId, remotePath: d.entry.path, localPath: target, overwrite });
      try {
        try {
          await run(false);
        } catch (err) {
          const text = errorText(err);
          if (!text.startsWith(EXISTS_PREFIX)) throw text;
          const answer = await overwritePrompt({ name: d.entry.name, direction: toRemote ? 'upload' : 'download', batchSize: 1 });
          if (answer === 'cancel' || answer === 'skip' || answer === 'skip-all') {
            notify(`${d.entry.name} skipped`, 'info');
            return;
          }
          await run(true);
        }
        notify(`${d.entry.name} ✓`, 'success');
        panes.local.current?.refresh();
        panes.remote.current?.refresh();
      } catch (err) {
        notify(`Transfer failed: ${errorText(err)}`, 'error');
        console.error('Cross-pane transfer failed:', err);
      }
    };
    window.addEventListener('mouseup', onUp);
    return () => window.removeEventListener('mouseup', onUp);
    // The pane refs are stable for the frame's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, localProvider, remoteProvider, overwritePrompt, notify]);

  const chooseSide = (s) => {
    setSide(s);
    writeSide(store, sessionId, s);
  };
  const toggleLayout = () => {
    const next = layout === 'split' ? 'tabs' : 'split';
    setLayout(next);
    writeLayout(store, next);
  };

  const split = layout === 'split';
  const showLocal = split || side === 'local';
  const showRemote = split || side === 'remote';

  return (
    <div className="relative flex h-full min-h-0 min-w-0 flex-1 flex-col" data-testid="sftp-browser">
      <div role="tablist" aria-label="File tool" className="flex h-9 shrink-0 items-center gap-1 border-b border-line px-2">
        <Tab active={view === 'files'} icon={Files} onClick={() => setView('files')}>
          Files
        </Tab>
        <Tab
          active={view === 'mirror'}
          icon={FolderSync}
          disabled={serverId === 0}
          title={serverId === 0 ? 'Mirror needs a saved server' : undefined}
          onClick={() => setView('mirror')}
        >
          Mirror
        </Tab>
      </div>

      <div className={`${view === 'files' ? 'flex' : 'hidden'} min-h-0 flex-1 flex-col`}>
        <div className="flex h-9 shrink-0 items-center gap-1 border-b border-line px-2">
          {split ? (
            <span className="flex items-center gap-1.5 px-1 text-xs font-medium text-muted">
              <SquareStack size={13} aria-hidden="true" /> Local + Remote
            </span>
          ) : (
            <div role="tablist" aria-label="Pane" className="flex items-center gap-1">
              <Tab active={side === 'local'} icon={HardDrive} onClick={() => chooseSide('local')}>
                Local
              </Tab>
              <Tab active={side === 'remote'} icon={Server} onClick={() => chooseSide('remote')}>
                Remote
              </Tab>
            </div>
          )}
          <button
            type="button"
            onClick={toggleLayout}
            title={split ? 'Switch to tabbed view (one panel at full height)' : 'Show both panels stacked (drag-drop between them)'}
            className={`ml-auto flex h-7 items-center gap-1.5 rounded-md px-2 text-xs text-muted hover:bg-white/5 hover:text-fg ${focusRing}`}
          >
            <Rows2 size={13} aria-hidden="true" />
            {split ? 'Tabs' : 'Split'}
          </button>
        </div>
        <div className="flex min-h-0 flex-1 flex-col">
          <div className={`${showLocal ? 'flex' : 'hidden'} min-h-0 flex-1 ${split ? 'border-b-2 border-line' : ''}`}>
            <FilePanel
              ref={panes.local}
              provider={localProvider}
              sessionId={sessionId}
              disabled={disabled}
              onDragMove={onDragMove}
              initialPath={initialDirs.current.local}
              onPathChange={onLocalPath}
              getOppositeDir={() => panes.remote.current?.currentDir() ?? null}
            />
          </div>
          <div className={`${showRemote ? 'flex' : 'hidden'} min-h-0 flex-1`}>
            <FilePanel
              ref={panes.remote}
              provider={remoteProvider}
              sessionId={sessionId}
              disabled={disabled}
              onDragMove={onDragMove}
              initialPath={initialDirs.current.remote}
              onPathChange={onRemotePath}
              getOppositeDir={() => panes.local.current?.currentDir() ?? null}
            />
          </div>
        </div>
      </div>

      {serverId !== 0 && (
        <div className={`${view === 'mirror' ? 'flex' : 'hidden'} min-h-0 flex-1`}>
          <MirrorPanel sessionId={sessionId} serverId={serverId} configuredMirrors={mirrorsConfig} disabled={disabled} />
        </div>
      )}

      {/* One stack at the bottom: the frame's notice centred, the transfer
          cards under it at the right, so neither covers the other at any
          panel width. */}
      <div className="pointer-events-none absolute inset-x-3 bottom-12 top-12 z-30 flex flex-col items-end justify-end gap-1.5">
        {notice && (
          <div className="flex w-full justify-center">
            <Notice notice={notice} className="max-w-[min(420px,100%)]" />
          </div>
        )}
        <TransferList records={transfers} />
      </div>
      <DragGhost drag={drag} />
    </div>
  );
}
