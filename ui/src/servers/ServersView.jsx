// The servers view: search, folders and server cards of the open profile,
// with reordering by drag. It calls no command itself; every change goes
// through an operation of the shell, which passes the refreshed lists back.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ChevronLeft, Folder, Plus, Search, SearchX, FolderOpen, Zap } from 'lucide-react';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { Button, EmptyState, LoadingState, TextField } from '../shell/controls/index.js';
import { DragGhost, FolderCard, ServerCard } from './ServerCards.jsx';
import {
  deleteFolderQuestion,
  deleteServerQuestion,
  displayedServers,
  findFolder,
  folderServerCounts,
  gridColumns,
  isSearching,
  levelServers,
  renameToSend,
  visibleFolders,
} from './server_levels.js';
import { dragStep, ghostSize, grabOffset, sameOrder } from './drag_order.js';
import { cardBox, cardCentres, gridHeight, visibleRange } from './grid_layout.js';

const CARD_HEIGHT = 68;
const CARD_GAP = 12;
const OVERSCAN_ROWS = 4;
const MOVE_TRANSITION = 'transform 180ms cubic-bezier(0.2, 0, 0, 1)';
const GHOST_TILT = 'rotate(1.5deg) scale(1.03)';

function windowWidth() {
  return typeof window === 'undefined' ? 1280 : window.innerWidth;
}

function ghostTransform(pointer, grab) {
  return `translate(${pointer.x - grab.x}px, ${pointer.y - grab.y}px) ${GHOST_TILT}`;
}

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
  const [localOrder, setLocalOrder] = useState(null);
  const [drag, setDrag] = useState(null);

  const controlled = typeof onActiveFolderChange === 'function';
  const folderId = (controlled ? activeFolderId : ownFolderId) ?? null;
  const setFolderId = useCallback(
    (id) => (controlled ? onActiveFolderChange(id) : setOwnFolderId(id)),
    [controlled, onActiveFolderChange],
  );

  const searching = isSearching(query);
  const level = useMemo(() => levelServers(servers, query, folderId), [servers, query, folderId]);
  const shown = useMemo(() => displayedServers(level, localOrder), [level, localOrder]);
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

  // --- layout of the drawn window of cards ---------------------------------
  const scrollerRef = useRef(null);
  const gridRef = useRef(null);
  const [columns, setColumns] = useState(() => gridColumns(windowWidth()));
  const [gridWidth, setGridWidth] = useState(800);
  const [range, setRange] = useState({ first: 0, last: 60 });
  const layout = useMemo(() => ({ columns, width: gridWidth, cardHeight: CARD_HEIGHT, gap: CARD_GAP }), [columns, gridWidth]);
  const itemCount = shownFolders.length + shown.length;

  const updateRange = useCallback(() => {
    const scroller = scrollerRef.current;
    const grid = gridRef.current;
    if (!scroller || !grid) return;
    const top = scroller.scrollTop - grid.offsetTop;
    const next = visibleRange(itemCount, layout, top, scroller.clientHeight, OVERSCAN_ROWS);
    setRange((prev) => (prev.first === next.first && prev.last === next.last ? prev : next));
  }, [itemCount, layout]);
  const updateRangeRef = useRef(updateRange);
  updateRangeRef.current = updateRange;

  // One observer for the life of the grid; it reads the current range
  // function, so a keystroke does not re-create it.
  useLayoutEffect(() => {
    const onResize = () => setColumns(gridColumns(windowWidth()));
    window.addEventListener('resize', onResize);
    const observer = new ResizeObserver(() => {
      if (gridRef.current) setGridWidth(gridRef.current.clientWidth || 800);
      updateRangeRef.current();
    });
    if (gridRef.current) observer.observe(gridRef.current);
    if (scrollerRef.current) observer.observe(scrollerRef.current);
    return () => {
      window.removeEventListener('resize', onResize);
      observer.disconnect();
    };
  }, [profileEmpty, waiting]);

  useLayoutEffect(updateRange, [updateRange]);

  // Back to the top when the level changes.
  useLayoutEffect(() => {
    if (scrollerRef.current) scrollerRef.current.scrollTop = 0;
  }, [folderId, searching]);

  // --- reordering ------------------------------------------------------------
  const cardEls = useRef(new Map());
  const prevBoxes = useRef(new Map());
  const dragRef = useRef(null);
  const localOrderRef = useRef(null);
  const movedRef = useRef(false);
  const ghostRef = useRef(null);
  localOrderRef.current = localOrder;

  const cardRef = useCallback((id) => {
    return (el) => {
      if (el) cardEls.current.set(id, el);
      else cardEls.current.delete(id);
    };
  }, []);
  const refFor = useMemo(() => {
    const cache = new Map();
    return (id) => {
      if (!cache.has(id)) cache.set(id, cardRef(id));
      return cache.get(id);
    };
  }, [cardRef]);

  // Every change of the local order slides the cards from their old places
  // to their new ones.
  useLayoutEffect(() => {
    if (!localOrder) {
      prevBoxes.current = new Map();
      return;
    }
    const offset = shownFolders.length;
    const next = new Map();
    shown.forEach((s, i) => next.set(s.id, cardBox(offset + i, layout)));
    const moved = [];
    for (const [id, el] of cardEls.current) {
      const before = prevBoxes.current.get(id);
      const after = next.get(id);
      if (!before || !after) continue;
      const dx = before.left - after.left;
      const dy = before.top - after.top;
      if (dx === 0 && dy === 0) continue;
      el.style.transition = 'none';
      el.style.transform = `translate(${dx}px, ${dy}px)`;
      moved.push(el);
    }
    if (moved.length) {
      void moved[0].offsetWidth;
      for (const el of moved) {
        el.style.transition = MOVE_TRANSITION;
        el.style.transform = '';
      }
    }
    prevBoxes.current = next;
  }, [shown, localOrder, layout, shownFolders.length]);

  // After a saved reorder the shell's list catches up; then its order leads again.
  useEffect(() => {
    if (!localOrder || drag) return;
    if (sameOrder(localOrder, level.map((s) => s.id))) setLocalOrder(null);
  }, [level, localOrder, drag]);

  useEffect(() => {
    if (!dragRef.current) setLocalOrder(null);
  }, [folderId, searching]);

  const finishDrag = useCallback(async () => {
    const d = dragRef.current;
    if (!d) return;
    dragRef.current = null;
    if (d.frame) cancelAnimationFrame(d.frame);
    window.removeEventListener('pointermove', d.onMove);
    window.removeEventListener('pointerup', d.onUp);
    window.removeEventListener('pointercancel', d.onUp);
    document.body.style.userSelect = d.userSelect;
    for (const el of cardEls.current.values()) {
      el.style.transform = '';
      el.style.transition = '';
    }
    setDrag(null);
    // The click that ends a drag must not open the server.
    setTimeout(() => {
      movedRef.current = false;
    }, 0);
    const final = localOrderRef.current;
    if (!final || sameOrder(final, d.base)) {
      setLocalOrder(null);
      return;
    }
    try {
      await onReorderServers(final);
    } catch {
      setLocalOrder(null);
    }
  }, [onReorderServers]);

  const startDrag = useCallback(
    (server, e) => {
      if (!canReorder || dragRef.current || e.button > 0) return;
      e.preventDefault();
      e.stopPropagation();
      const pointer = { x: e.clientX, y: e.clientY };
      const cardEl = cardEls.current.get(server.id);
      const rect = cardEl?.getBoundingClientRect?.() ?? null;
      const gridRect = gridRef.current.getBoundingClientRect();
      const base = shown.map((s) => s.id);
      const d = {
        id: server.id,
        grab: grabOffset(pointer, rect),
        size: ghostSize(rect),
        pointer,
        centres: cardCentres(shownFolders.length, shown.length, layout, { x: gridRect.left, y: gridRect.top }).map((c, i) => ({ ...c, id: base[i] })),
        scroller: scrollerRef.current,
        startScroll: scrollerRef.current?.scrollTop ?? 0,
        base,
        frame: 0,
        userSelect: document.body.style.userSelect,
      };
      d.onMove = (ev) => {
        movedRef.current = true;
        d.pointer = { x: ev.clientX, y: ev.clientY };
        if (ghostRef.current) ghostRef.current.style.transform = ghostTransform(d.pointer, d.grab);
        if (d.frame) return;
        d.frame = requestAnimationFrame(() => {
          d.frame = 0;
          if (dragRef.current !== d) return;
          const scrolled = (d.scroller?.scrollTop ?? 0) - d.startScroll;
          const current = localOrderRef.current ?? d.base;
          const next = dragStep(current, d.id, d.centres, d.pointer, scrolled);
          if (next !== current) {
            localOrderRef.current = next;
            setLocalOrder(next);
          }
        });
      };
      d.onUp = () => finishDrag();
      dragRef.current = d;
      document.body.style.userSelect = 'none';
      window.addEventListener('pointermove', d.onMove);
      window.addEventListener('pointerup', d.onUp);
      window.addEventListener('pointercancel', d.onUp);
      localOrderRef.current = base;
      setLocalOrder(base);
      setDrag({ id: server.id, size: d.size, server });
    },
    [canReorder, shown, shownFolders.length, layout, finishDrag],
  );

  useLayoutEffect(() => {
    const d = dragRef.current;
    if (drag && d && ghostRef.current) ghostRef.current.style.transform = ghostTransform(d.pointer, d.grab);
  }, [drag]);

  useEffect(
    () => () => {
      const d = dragRef.current;
      if (!d) return;
      dragRef.current = null;
      if (d.frame) cancelAnimationFrame(d.frame);
      window.removeEventListener('pointermove', d.onMove);
      window.removeEventListener('pointerup', d.onUp);
      window.removeEventListener('pointercancel', d.onUp);
      document.body.style.userSelect = d.userSelect;
    },
    [],
  );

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
      if (movedRef.current) return;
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
