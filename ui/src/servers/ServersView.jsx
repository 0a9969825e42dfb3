// The servers view: search, folders and server cards of the open profile,
// with reordering by drag. It calls no command itself; every change goes
// through an operation of the shell, which passes the refreshed lists back.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronLeft, Folder, Plus, Search, SearchX, FolderOpen, Zap } from 'lucide-react';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { Button, EmptyState, LoadingState, TextField } from '../shell/controls/index.js';
import { DragGhost, FolderCard, ServerCard } from './ServerCards.jsx';
import {
  deleteFolderQuestion,
  deleteServerQuestion,
  findFolder,
  folderServerCounts,
  isSearching,
  levelServers,
  renameToSend,
  visibleFolders,
} from './server_levels.js';
import { cardBox, gridHeight } from './grid_layout.js';
import { useCardReorder } from './use_card_reorder.js';
import { useCardWindow } from './use_card_window.js';

function FirstServerButton({ onClick }) {
  return (
    <button
      type="button"
      data-testid="add-first-server"
      className="flex w-full max-w-xl flex-col items-center gap-2 rounded-2xl border-2 border-dashed border-line-strong px-6 py-12 text-center transition-colors hover:border-primary/60 hover:bg-primary/5"
      onClick={onClick}
    >
      <span className="mb-1 flex h-12 w-12 items-center justify-center rounded-2xl bg-primary/10 text-primary">
        <Plus size={24} aria-hidden="true" />
      </span>
      <span className="text-lg font-semibold text-fg">Add your first server</span>
      <span className="text-sm text-muted">Tap here to get started.</span>
    </button>
  );
}

export function ServersView({
  servers = [],
  folders = [],
  activeFolderId,
  onActiveFolderChange,
  onOpenServer,
  onEditServer,
  onAddClick,
  onQuickConnect,
  onRemoveServer,
  onRemoveFolder,
  onRenameFolder,
  onCloneServer,
  onReorderServers,
  // Optional: true while the shell's first reload of the lists is under
  // way, so an opening profile does not flash the first-server button.
  loading = false,
}) {
  const confirm = useConfirm();
  const [query, setQuery] = useState('');
  const [ownFolderId, setOwnFolderId] = useState(null);
  const [rename, setRename] = useState(null);

  const controlled = typeof onActiveFolderChange === 'function';
  const folderId = (controlled ? activeFolderId : ownFolderId) ?? null;
  const setFolderId = useCallback(
    (id) => (controlled ? onActiveFolderChange(id) : setOwnFolderId(id)),
    [controlled, onActiveFolderChange],
  );

  const searching = isSearching(query);
  const level = useMemo(() => levelServers(servers, query, folderId), [servers, query, folderId]);
  const shownFolders = useMemo(() => visibleFolders(folders, query, folderId), [folders, query, folderId]);
  const counts = useMemo(() => folderServerCounts(servers), [servers]);
  const activeFolder = findFolder(folders, folderId);
  const canReorder = typeof onReorderServers === 'function' && !searching;
  const profileEmpty = !loading && servers.length === 0 && folders.length === 0;
  const waiting = loading && servers.length === 0 && folders.length === 0;

  // A folder that went away (deleted here or by a sync) takes the view back to the root.
  useEffect(() => {
    if (folderId !== null && !activeFolder) setFolderId(null);
  }, [folderId, activeFolder, setFolderId]);

  const itemCount = shownFolders.length + level.length;
  const { scrollerRef, gridRef, layout, range, updateRange } = useCardWindow({
    itemCount,
    observeKey: [profileEmpty, waiting],
    topKey: [folderId, searching],
  });
  const { shown, localOrder, drag, ghostRef, refFor, startDrag, moved } = useCardReorder({
    level,
    shownFolders,
    layout,
    canReorder,
    gridRef,
    scrollerRef,
    onReorderServers,
    resetKey: [folderId, searching],
  });

  // --- operations ---------------------------------------------------------
  const askDeleteServer = useCallback(
    async (server) => {
      if (await confirm(deleteServerQuestion(server))) onRemoveServer?.(server.id);
    },
    [confirm, onRemoveServer],
  );
  const askDeleteFolder = useCallback(
    async (folder) => {
      if (await confirm(deleteFolderQuestion(folder))) onRemoveFolder?.(folder.id);
    },
    [confirm, onRemoveFolder],
  );
  const commitRename = useCallback(async () => {
    if (!rename) return;
    const folder = findFolder(folders, rename.id);
    const name = renameToSend(folder, rename.name);
    setRename(null);
    if (name === null || !onRenameFolder) return;
    try {
      await onRenameFolder(rename.id, name);
    } catch {
      // The shell reports it; the card keeps the old name.
    }
  }, [rename, folders, onRenameFolder]);

  const openServer = useCallback(
    (server) => {
      if (moved()) return;
      onOpenServer?.(server);
    },
    [onOpenServer],
  );

  // The handlers change with the shell's operations; the cards see one
  // object that always calls the current ones.
  const handlers = useRef(null);
  handlers.current = { openServer, onEditServer, onCloneServer, askDeleteServer, startDrag };
  const hasClone = typeof onCloneServer === 'function';
  const cardActions = useMemo(
    () => ({
      open: (s) => handlers.current.openServer(s),
      edit: (s) => handlers.current.onEditServer?.(s),
      clone: hasClone ? (s) => handlers.current.onCloneServer(s.id) : null,
      remove: (s) => handlers.current.askDeleteServer(s),
      grip: (s, e) => handlers.current.startDrag(s, e),
    }),
    [hasClone],
  );

  // --- drawing --------------------------------------------------------------
  const insideFolder = folderId !== null && !searching;
  const atRoot = folderId === null && !searching;

  const cards = [];
  for (let i = range.first; i < Math.min(range.last, itemCount); i++) {
    const box = cardBox(i, layout);
    const style = { left: box.left, top: box.top, width: box.width, height: box.height };
    if (i < shownFolders.length) {
      const f = shownFolders[i];
      const renaming = rename && String(rename.id) === String(f.id);
      cards.push(
        <FolderCard
          key={`f-${f.id}`}
          folder={f}
          count={counts.get(String(f.id)) ?? 0}
          style={style}
          rename={renaming ? rename.name : null}
          onRenameChange={(name) => setRename({ id: f.id, name })}
          onRenameCommit={commitRename}
          onRenameCancel={() => setRename(null)}
          onOpen={() => setFolderId(f.id)}
          onStartRename={() => setRename({ id: f.id, name: f.name })}
          onDelete={() => askDeleteFolder(f)}
        />,
      );
    } else {
      const s = shown[i - shownFolders.length];
      cards.push(
        <ServerCard
          // Outside a drag a card's DOM node is reused for whichever server
          // fills its slot, so a keystroke that changes the result only
          // rewrites texts; during a drag each server keeps its own node so
          // it can slide from its old place to its new one.
          key={localOrder ? `s-${s.id}` : `slot-${i}`}
          ref={refFor(s.id)}
          server={s}
          left={box.left}
          top={box.top}
          width={box.width}
          height={box.height}
          placeholder={drag?.id === s.id}
          canReorder={canReorder}
          actions={cardActions}
        />,
      );
    }
  }

  let empty = null;
  if (!profileEmpty && !waiting && itemCount === 0) {
    empty = searching ? (
      <EmptyState icon={SearchX} title="No matches." />
    ) : insideFolder ? (
      <EmptyState icon={FolderOpen} title="Nothing in this folder yet." />
    ) : (
      <EmptyState icon={SearchX} title="No matches." />
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="servers-view">
      <div className="flex shrink-0 flex-col gap-3 px-6 pb-3 pt-5">
        <TextField
          icon={Search}
          type="search"
          value={query}
          placeholder="Search servers…"
          aria-label="Search servers"
          spellCheck={false}
          autoComplete="off"
          className="w-full max-w-xl"
          onChange={(e) => setQuery(e.target.value)}
        />
        {!profileEmpty && !waiting && insideFolder && (
          <div className="flex min-w-0 items-center gap-2" data-testid="folder-header">
            <Button variant="ghost" size="icon" title="Back" aria-label="Back" onClick={() => setFolderId(null)}>
              <ChevronLeft size={18} aria-hidden="true" />
            </Button>
            <Folder size={18} className="shrink-0" style={{ color: activeFolder?.color || 'rgb(var(--primary))' }} aria-hidden="true" />
            <h2 className="min-w-0 flex-1 truncate text-lg font-semibold text-fg" title={activeFolder?.name}>
              {activeFolder?.name}
            </h2>
            <Button variant="primary" icon={Plus} onClick={() => onAddClick?.(folderId)}>
              Add server
            </Button>
          </div>
        )}
        {!profileEmpty && !waiting && atRoot && (
          <div className="flex items-center gap-2" data-testid="servers-toolbar">
            <Button variant="primary" icon={Plus} onClick={() => onAddClick?.(null)}>
              Add server
            </Button>
            {onQuickConnect && (
              <Button variant="secondary" icon={Zap} onClick={() => onQuickConnect()}>
                Quick connect
              </Button>
            )}
          </div>
        )}
      </div>
      <div ref={scrollerRef} className="custom-scrollbar relative min-h-0 flex-1 overflow-y-auto px-6 pb-6" onScroll={updateRange}>
        {waiting ? (
          <LoadingState label="Loading servers…" />
        ) : profileEmpty ? (
          <div className="flex justify-center pt-6">
            <FirstServerButton onClick={() => onAddClick?.(null)} />
          </div>
        ) : (
          <>
            {empty}
            <div
              ref={gridRef}
              className="relative"
              style={{ height: gridHeight(itemCount, layout) }}
              data-testid="server-grid"
              data-count={itemCount}
            >
              {cards}
            </div>
          </>
        )}
      </div>
      {drag && <DragGhost ref={ghostRef} server={drag.server} size={drag.size} />}
    </div>
  );
}
