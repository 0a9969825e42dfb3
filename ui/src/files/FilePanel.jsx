// One pane of the file browser: a folder listing over a file provider, with
// its toolbar, filter, sortable table, selection, context menu and dialogs.
// The pane never knows where its files live: every read and change goes
// through the provider it is given.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState } from 'react';
import {
  ArrowDown,
  ArrowUp,
  ArrowUpFromLine,
  CheckSquare,
  Clock,
  Download,
  File,
  Folder,
  FolderInput,
  FolderOpen,
  FolderPlus,
  HardDrive,
  Loader2,
  MoreVertical,
  RefreshCw,
  Search,
  Server,
  Square,
  Trash2,
  Upload,
  X,
} from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { useConfirm, useOverwritePrompt } from '../shell/ConfirmProvider.jsx';
import { subscribeAll } from '../shell/subscriptions.js';
import { formatChanged, formatRights, formatSize } from './file_format.js';
import {
  allSelected,
  clickSelection,
  nextSort,
  selectedVisible,
  toggleAll,
  toggleSelection,
  visibleEntries,
  withRecent,
} from './file_listing.js';
import { trimTrailingSeparators } from './file_paths.js';
import { countNotice, deleteQuestion, menuItems, menuPosition, paneError, selectionTooltip } from './pane_texts.js';
import { initialOctal, initialUid, propertyChanges } from './properties.js';
import { openRefusal } from './open_rules.js';
import { downloadBatch, errorText, uploadBatch, uploadDropped } from './transfer_batches.js';
import { FILE_DROP_EVENT } from './file_drop.js';
import { fileColumns } from './file_columns.js';
import { Notice } from './Notice.jsx';
import { PaneDialog } from './PaneDialog.jsx';
import { PathBar } from './PathBar.jsx';
import { useNotice } from './use_notice.js';

const DRAG_THRESHOLD_PX = 6;
const MENU_OUTSIDE_WATCH_MS = 50;
const RECENT_CLOSE_MS = 200;
const focusRing = 'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-primary';

function ToolButton({ label, icon: Icon, onClick, disabled, spin, children, ...rest }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-muted hover:bg-white/5 hover:text-fg disabled:cursor-not-allowed disabled:opacity-40 ${focusRing}`}
      {...rest}
    >
      <Icon size={14} className={spin ? 'animate-spin' : ''} aria-hidden="true" />
      {children}
    </button>
  );
}

function SortHeader({ column, label, sort, onSort, className = '' }) {
  const active = sort.column === column;
  const Arrow = sort.ascending ? ArrowUp : ArrowDown;
  return (
    <button
      type="button"
      role="columnheader"
      aria-sort={active ? (sort.ascending ? 'ascending' : 'descending') : 'none'}
      onClick={() => onSort(column)}
      className={`flex h-full min-w-0 items-center gap-1 rounded text-2xs font-semibold tracking-wider ${active ? 'text-fg' : 'text-faint hover:text-muted'} ${focusRing} ${className}`}
    >
      <span className="truncate">{label}</span>
      {active && <Arrow size={11} aria-hidden="true" />}
    </button>
  );
}

// The element's inner width (without its scroll bar), followed as it changes;
// null until measured.
function useWidth(ref) {
  const [width, setWidth] = useState(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const measure = () => setWidth(el.clientWidth || null);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

function inEditable(target) {
  if (!target) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable;
}

export const FilePanel = forwardRef(function FilePanel(
  { provider, disabled = false, sessionId, onDragMove, initialPath, onPathChange, getOppositeDir },
  ref,
) {
  const remote = provider.id === 'remote';
  const confirm = useConfirm();
  const overwritePrompt = useOverwritePrompt();
  const [notice, notify] = useNotice();

  const [currentDir, setCurrentDir] = useState('');
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(false);
  const [recent, setRecent] = useState([]);
  const [sel, setSel] = useState({ selection: new Set(), anchor: null });
  const [sort, setSort] = useState({ column: 'name', ascending: true });
  const [pathText, setPathText] = useState('');
  const [filter, setFilter] = useState('');
  const [menu, setMenu] = useState(null);
  const [dialog, setDialog] = useState(null);
  const [recentOpen, setRecentOpen] = useState(false);

  const listRef = useRef(null);
  const listWidth = useWidth(listRef);
  const menuRef = useRef(null);
  const dirRef = useRef('');
  dirRef.current = currentDir;
  const callbacks = useRef({});
  callbacks.current = { onPathChange, onDragMove, getOppositeDir };

  const visible = useMemo(() => visibleEntries(entries, sort, filter), [entries, sort, filter]);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const selectedEntries = selectedVisible(sel.selection, visible);
  const clearSelection = () => setSel({ selection: new Set(), anchor: null });

  const apply = useCallback((r) => {
    setEntries(r.entries);
    setCurrentDir(r.currentPath);
    setPathText(r.currentPath);
    setSel({ selection: new Set(), anchor: null });
    setRecent((old) => withRecent(old, r.currentPath));
    callbacks.current.onPathChange?.(r.currentPath);
  }, []);

  const navigate = useCallback(
    async (path) => {
      setLoading(true);
      try {
        apply(await provider.list(path));
      } catch (e) {
        notify(`List failed: ${errorText(e)}`, 'error');
      } finally {
        setLoading(false);
      }
    },
    [provider, apply, notify],
  );
  const refresh = useCallback(() => navigate(dirRef.current), [navigate]);

  useImperativeHandle(ref, () => ({ refresh, currentDir: () => dirRef.current || null }), [refresh]);

  // First load, whenever the pane gets a provider: the remembered folder if
  // it still lists, else the provider's home.
  const initialRef = useRef(initialPath);
  useEffect(() => {
    let live = true;
    (async () => {
      setLoading(true);
      try {
        if (initialRef.current) {
          try {
            const r = await provider.list(initialRef.current);
            if (live) apply(r);
            return;
          } catch {
            // The remembered folder is gone: fall back to home, silently.
          }
        }
        try {
          const home = await provider.homePath();
          const r = await provider.list(home);
          if (live) apply(r);
        } catch (e) {
          if (live) notify(`Failed to load: ${errorText(e)}`, 'error');
        }
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [provider, apply, notify]);

  // Live-edit uploads report here.
  useEffect(() => {
    if (!sessionId) return undefined;
    return subscribeAll([
      [
        `sftp-sync-status-${sessionId}`,
        (p) => {
          if (p?.status === 'success') notify(p.message || 'Changes uploaded', 'success');
          else if (p?.status === 'error') notify(p.message || 'Auto-sync failed', 'error');
        },
      ],
    ]);
  }, [sessionId, notify]);

  const deps = useMemo(() => ({ invoke, prompt: overwritePrompt, notify }), [overwritePrompt, notify]);

  // Files dropped from the desktop onto the remote pane's list.
  useEffect(() => {
    if (!remote || !sessionId) return undefined;
    return subscribeAll([
      [
        FILE_DROP_EVENT,
        async (p) => {
          const paths = Array.isArray(p?.paths) ? p.paths.filter((x) => typeof x === 'string') : [];
          if (paths.length === 0 || !p.position) return;
          const hit = document.elementFromPoint(p.position.x, p.position.y);
          if (!hit || !listRef.current?.contains(hit)) return;
          const folder = dirRef.current;
          await uploadDropped(paths, { sessionId, folder }, deps);
          navigate(folder);
        },
      ],
    ]);
  }, [remote, sessionId, deps, navigate]);

  // Ctrl+A anywhere toggles the selection while focus is in this list.
  useEffect(() => {
    const onKey = (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'a') return;
      if (inEditable(e.target)) return;
      if (!listRef.current?.contains(document.activeElement)) return;
      e.preventDefault();
      setSel((s) => toggleAll(s, visibleRef.current));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The menu closes on a press outside it, watched shortly after opening so
  // the press that opened it does not count.
  useEffect(() => {
    if (!menu) return undefined;
    const onDown = (e) => {
      if (!menuRef.current?.contains(e.target)) setMenu(null);
    };
    const onKey = (e) => e.key === 'Escape' && setMenu(null);
    const timer = setTimeout(() => window.addEventListener('mousedown', onDown), MENU_OUTSIDE_WATCH_MS);
    window.addEventListener('keydown', onKey);
    requestAnimationFrame(() => menuRef.current?.querySelector('button')?.focus());
    return () => {
      clearTimeout(timer);
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  // --- actions ---------------------------------------------------------

  const openEntry = async (entry) => {
    if (entry.isDir) {
      navigate(entry.path);
      return;
    }
    const refusal = openRefusal(entry);
    if (remote) {
      if (refusal) {
        notify(`Open failed: ${refusal}`, 'error');
        return;
      }
      notify(`Opening ${entry.name} in default editor…`, 'info');
      try {
        await invoke('sftp_open_remote_file', { sessionId, remotePath: entry.path });
      } catch (e) {
        notify(`Open failed: ${errorText(e)}`, 'error');
      }
    } else {
      if (refusal) {
        notify(`Open failed: ${refusal}`, 'error');
        return;
      }
      try {
        await invoke('local_open_file', { localPath: entry.path });
      } catch (e) {
        notify(`Open failed: ${errorText(e)}`, 'error');
      }
    }
  };

  const reveal = async (entry) => {
    try {
      await invoke('local_open_in_explorer', { localPath: entry.path });
    } catch (e) {
      notify(`Reveal failed: ${errorText(e)}`, 'error');
    }
  };

  const browse = async () => {
    try {
      const path = await invoke('select_local_folder', {});
      if (path) navigate(path);
    } catch (e) {
      notify(`Browse failed: ${errorText(e)}`, 'error');
    }
  };

  const removeEntries = async (list) => {
    if (list.length === 0) return;
    if (!(await confirm(deleteQuestion(list)))) return;
    let removed = 0;
    for (const e of list) {
      try {
        await provider.remove(e.path, e.isDir);
        removed += 1;
      } catch (err) {
        notify(`Delete failed for ${e.name}: ${errorText(err)}`, 'error');
      }
    }
    if (removed > 0) {
      clearSelection();
      notify(countNotice('Deleted', list.length, removed, list[0].name), 'success');
      refresh();
    }
  };

  const transferSelection = (list) => {
    const opposite = callbacks.current.getOppositeDir?.() ?? null;
    if (remote) downloadBatch(list, { sessionId, destination: opposite }, deps);
    else uploadBatch(list, { sessionId, destination: opposite }, deps);
  };

  const applyDialog = async () => {
    const d = dialog;
    setDialog(null);
    if (!d) return;
    const value = d.first;
    try {
      if (d.type === 'rename' && value) {
        await provider.rename(d.entry.path, provider.joinPath(provider.parentPath(d.entry.path), value));
        notify(`Renamed to ${value}`, 'success');
      } else if (d.type === 'mkdir' && value) {
        await provider.mkdir(provider.joinPath(dirRef.current, value));
        notify(`Created ${value}`, 'success');
      } else if (d.type === 'move' && value) {
        const dest = trimTrailingSeparators(value);
        const target = provider.joinPath(dest, d.entry.name);
        if (target === d.entry.path) throw paneError('Destination is the current location — nothing to move.');
        await provider.rename(d.entry.path, target);
        notify(`Moved ${d.entry.name} → ${dest}`, 'success');
      } else if (d.type === 'move-bulk' && value) {
        const dest = trimTrailingSeparators(value);
        const list = selectedVisible(sel.selection, visibleRef.current);
        let moved = 0;
        for (const e of list) {
          try {
            await provider.rename(e.path, provider.joinPath(dest, e.name));
            moved += 1;
          } catch (err) {
            notify(`Move failed for ${e.name}: ${errorText(err)}`, 'error');
          }
        }
        if (moved > 0) {
          clearSelection();
          notify(
            list.length === 1 ? `Moved ${list[0].name} → ${dest}` : `Moved ${moved} of ${list.length} items → ${dest}`,
            'success',
          );
        }
      } else if (d.type === 'properties' && provider.chmod && value) {
        // Only what the user changed goes out: the mode keeps the entry's
        // setuid, setgid and sticky bits, and a new owner keeps the group.
        const plan = propertyChanges(d.entry, value, d.second);
        if (plan.error) throw paneError(plan.error);
        for (const c of plan.changes) {
          if (c.kind === 'chmod') await provider.chmod(d.entry.path, c.mode);
          else if (provider.chown) await provider.chown(d.entry.path, c.uid);
        }
        notify('Properties updated', 'success');
      }
    } catch (e) {
      notify(`Failed: ${errorText(e)}`, 'error');
      return;
    }
    refresh();
  };

  const openDialog = (type, entry = null) => {
    const first =
      type === 'rename' ? entry.name : type === 'properties' ? initialOctal(entry.permissions) : type === 'mkdir' ? '' : dirRef.current;
    setDialog({ type, entry, first, second: type === 'properties' ? initialUid(entry.uid) : '' });
  };

  const runMenuItem = (id, targets) => {
    setMenu(null);
    const one = targets[0];
    switch (id) {
      case 'open-dir':
        navigate(one.path);
        break;
      case 'download':
        downloadBatch(targets, { sessionId, destination: callbacks.current.getOppositeDir?.() ?? null }, deps);
        break;
      case 'edit':
      case 'open-file':
        openEntry(one);
        break;
      case 'reveal':
        reveal(one);
        break;
      case 'mkdir':
        openDialog('mkdir');
        break;
      case 'rename':
        openDialog('rename', one);
        break;
      case 'move':
        openDialog('move', one);
        break;
      case 'move-bulk':
        openDialog('move-bulk');
        break;
      case 'properties':
        openDialog('properties', one);
        break;
      case 'delete':
        removeEntries(targets);
        break;
      default:
    }
  };

  const openMenu = (e, entry) => {
    e.preventDefault();
    e.stopPropagation();
    let selection = sel.selection;
    if (!selection.has(entry.path)) {
      selection = new Set([entry.path]);
      setSel({ selection, anchor: entry.path });
    }
    const chosen = selectedVisible(selection, visible);
    const targets = chosen.length > 0 ? chosen : [entry];
    setMenu({ ...menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight), entry, targets });
  };

  // Dragging a file row out toward the other pane.
  const startDrag = (e, entry) => {
    if (e.button !== 0 || entry.isDir || disabled) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    const move = (ev) => {
      if (!dragging && Math.abs(ev.clientX - x0) < DRAG_THRESHOLD_PX && Math.abs(ev.clientY - y0) < DRAG_THRESHOLD_PX) return;
      dragging = true;
      callbacks.current.onDragMove?.({ paneId: provider.id, entry, x: ev.clientX, y: ev.clientY });
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      callbacks.current.onDragMove?.(null);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const onRowClick = (e, entry) => {
    setSel((s) => clickSelection(s, visible, entry.path, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  };

  const onRowKey = (e, entry) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      openEntry(entry);
    } else if (e.key === ' ') {
      e.preventDefault();
      setSel((s) => toggleSelection(s, entry.path));
    } else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      const r = e.currentTarget.getBoundingClientRect();
      openMenu({ preventDefault() {}, stopPropagation() {}, clientX: r.left + 24, clientY: r.bottom }, entry);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const sib = e.key === 'ArrowDown' ? e.currentTarget.nextElementSibling : e.currentTarget.previousElementSibling;
      sib?.focus();
    }
  };

  const everySelected = allSelected(sel.selection, visible);
  const otherRecent = recent.filter((p) => p !== currentDir);
  const opposite = sel.selection.size > 0 ? (getOppositeDir?.() ?? null) : null;
  const columns = fileColumns(listWidth, remote);
  const shows = (id) => columns.shown.includes(id);
  const gridStyle = { gridTemplateColumns: columns.template };
  const SelIcon = everySelected ? CheckSquare : Square;

  return (
    <div
      className="relative flex h-full min-h-0 min-w-0 flex-1 flex-col bg-surface"
      data-fs-pane={provider.id}
      data-fs-current-path={currentDir}
      data-testid={`file-pane-${provider.id}`}
      aria-label={`${provider.label} files`}
      role="region"
    >
      {/* toolbar */}
      <div className="flex h-10 shrink-0 items-center gap-1 border-b border-line px-2">
        <span title={provider.label} className="flex h-7 w-5 shrink-0 items-center justify-center text-faint">
          {remote ? <Server size={13} aria-hidden="true" /> : <HardDrive size={13} aria-hidden="true" />}
        </span>
        <ToolButton label="Up" icon={ArrowUpFromLine} onClick={() => navigate(provider.parentPath(currentDir))} disabled={!currentDir || disabled} />
        <PathBar
          text={pathText}
          onText={setPathText}
          provider={provider}
          currentDir={currentDir}
          entries={entries}
          onNavigate={navigate}
          disabled={disabled}
        />
        <div className="relative">
          <ToolButton
            label="Recent directories"
            icon={Clock}
            disabled={otherRecent.length === 0 || disabled}
            onClick={() => setRecentOpen((o) => !o)}
            onBlur={() => setTimeout(() => setRecentOpen(false), RECENT_CLOSE_MS)}
            aria-expanded={recentOpen}
          />
          {recentOpen && otherRecent.length > 0 && (
            <div className="absolute right-0 top-8 z-30 w-64 rounded-md border border-line-strong bg-surface py-1 shadow-card">
              <p className="px-3 pb-1 pt-0.5 text-2xs font-semibold uppercase tracking-wider text-faint">Recent</p>
              {otherRecent.map((p) => (
                <button
                  key={p}
                  type="button"
                  title={p}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => {
                    setRecentOpen(false);
                    navigate(p);
                  }}
                  className="block w-full truncate px-3 py-1 text-left font-mono text-xs text-muted hover:bg-white/5 hover:text-fg"
                >
                  {p}
                </button>
              ))}
            </div>
          )}
        </div>
        <ToolButton label="Refresh" icon={RefreshCw} spin={loading} onClick={refresh} disabled={disabled} />
        {!remote && <ToolButton label="Browse for folder" icon={FolderOpen} onClick={browse} disabled={disabled} />}
        <ToolButton label="New Folder" icon={FolderPlus} onClick={() => openDialog('mkdir')} disabled={disabled || !currentDir} />
        <ToolButton
          label={everySelected ? 'Deselect all (Ctrl+A)' : 'Select all (Ctrl+A)'}
          icon={SelIcon}
          onClick={() => setSel((s) => toggleAll(s, visible))}
          disabled={visible.length === 0 || disabled}
        />
      </div>

      {/* filter */}
      <div className="flex h-8 shrink-0 items-center gap-2 border-b border-line px-2">
        <Search size={13} className="shrink-0 text-faint" aria-hidden="true" />
        <input
          value={filter}
          placeholder="Filter by name…"
          aria-label="Filter by name"
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              setFilter('');
              e.currentTarget.blur();
            }
          }}
          className="h-6 min-w-0 flex-1 bg-transparent text-xs text-fg outline-none placeholder:text-faint"
        />
        {filter !== '' && (
          <>
            <span className="shrink-0 text-2xs tabular-nums text-faint" data-testid="filter-count">
              {visible.length}/{entries.length}
            </span>
            <button type="button" title="Clear filter" aria-label="Clear filter" onClick={() => setFilter('')} className={`rounded p-0.5 text-faint hover:text-fg ${focusRing}`}>
              <X size={12} aria-hidden="true" />
            </button>
          </>
        )}
      </div>

      {/* table */}
      <div role="table" aria-label={`${provider.label} listing`} className="flex min-h-0 flex-1 flex-col">
        <div role="row" style={gridStyle} className="grid h-7 shrink-0 items-center gap-2 border-b border-line px-2">
          <button
            type="button"
            role="columnheader"
            title={everySelected ? 'Deselect all' : 'Select all'}
            aria-label={everySelected ? 'Deselect all' : 'Select all'}
            onClick={() => setSel((s) => toggleAll(s, visible))}
            className={`flex h-5 w-5 items-center justify-center rounded text-faint hover:text-fg ${focusRing}`}
          >
            <SelIcon size={13} aria-hidden="true" />
          </button>
          <SortHeader column="name" label="NAME" sort={sort} onSort={(c) => setSort((s) => nextSort(s, c))} />
          {shows('size') && (
            <SortHeader column="size" label="SIZE" sort={sort} onSort={(c) => setSort((s) => nextSort(s, c))} className="justify-end" />
          )}
          {shows('modified') && <SortHeader column="modified" label="CHANGED" sort={sort} onSort={(c) => setSort((s) => nextSort(s, c))} />}
          {shows('permissions') && (
            <SortHeader column="permissions" label="RIGHTS" sort={sort} onSort={(c) => setSort((s) => nextSort(s, c))} />
          )}
          {remote && <span />}
        </div>
        <div
          ref={listRef}
          tabIndex={0}
          role="rowgroup"
          data-testid="file-list"
          onClick={(e) => {
            if (e.target === e.currentTarget) clearSelection();
          }}
          className={`custom-scrollbar min-h-0 flex-1 overflow-y-auto outline-none ${focusRing}`}
        >
          {visible.length === 0 ? (
            <div className="pointer-events-none flex h-full min-h-[96px] items-center justify-center gap-2 text-sm text-faint">
              {loading ? (
                <>
                  <Loader2 size={14} className="animate-spin text-primary" aria-hidden="true" /> Loading…
                </>
              ) : (
                'Empty'
              )}
            </div>
          ) : (
            visible.map((entry) => {
              const selected = sel.selection.has(entry.path);
              return (
                <div
                  key={entry.path}
                  role="row"
                  tabIndex={-1}
                  aria-selected={selected}
                  data-fs-row-path={entry.path}
                  data-fs-row-isdir={entry.isDir ? '1' : '0'}
                  onMouseDown={(e) => startDrag(e, entry)}
                  onClick={(e) => onRowClick(e, entry)}
                  onDoubleClick={() => openEntry(entry)}
                  onContextMenu={(e) => openMenu(e, entry)}
                  onKeyDown={(e) => onRowKey(e, entry)}
                  style={gridStyle}
                  className={`grid h-7 cursor-default select-none items-center gap-2 px-2 text-xs outline-none focus-visible:bg-white/5 focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-primary ${
                    selected ? 'bg-primary/15 text-fg' : 'text-muted hover:bg-white/[0.04]'
                  }`}
                >
                  <button
                    type="button"
                    title={selected ? 'Deselect' : 'Select'}
                    aria-label={selected ? 'Deselect' : 'Select'}
                    onMouseDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      setSel((s) => toggleSelection(s, entry.path));
                    }}
                    className={`flex h-5 w-5 items-center justify-center rounded ${selected ? 'text-primary' : 'text-faint hover:text-fg'} ${focusRing}`}
                  >
                    {selected ? <CheckSquare size={13} aria-hidden="true" /> : <Square size={13} aria-hidden="true" />}
                  </button>
                  <span role="cell" className="flex min-w-0 items-center gap-2" title={entry.name}>
                    {entry.isDir ? (
                      <Folder size={14} className="shrink-0 text-primary" aria-hidden="true" />
                    ) : (
                      <File size={14} className="shrink-0 text-faint" aria-hidden="true" />
                    )}
                    <span className={`truncate ${entry.isDir ? 'text-fg' : ''}`}>{entry.name}</span>
                  </span>
                  {shows('size') && (
                    <span role="cell" className="truncate text-right tabular-nums">
                      {entry.isDir ? '' : formatSize(entry.size)}
                    </span>
                  )}
                  {shows('modified') && (
                    <span role="cell" className="truncate tabular-nums text-faint">
                      {formatChanged(entry.modified)}
                    </span>
                  )}
                  {shows('permissions') && (
                    <span role="cell" className="truncate font-mono text-2xs text-faint">
                      {formatRights(entry.permissions, entry.isDir)}
                    </span>
                  )}
                  {remote && (
                    <button
                      type="button"
                      title="Options"
                      aria-label="Options"
                      onMouseDown={(e) => e.stopPropagation()}
                      onClick={(e) => openMenu(e, entry)}
                      className={`flex h-5 w-5 items-center justify-center rounded text-faint hover:bg-white/10 hover:text-fg ${focusRing}`}
                    >
                      <MoreVertical size={13} aria-hidden="true" />
                    </button>
                  )}
                </div>
              );
            })
          )}
        </div>
      </div>

      {/* selection bar: its row is always there, so a first click that
          selects never moves the rows under the pointer */}
      <div
        className={`flex h-9 shrink-0 items-center gap-1 border-t px-2 text-xs ${
          sel.selection.size > 0 ? 'border-primary/30 bg-primary/10' : 'border-line'
        }`}
        data-testid={sel.selection.size > 0 ? 'selection-bar' : undefined}
      >
        {sel.selection.size > 0 ? (
          <>
            <span className="mr-auto truncate font-medium text-fg">{sel.selection.size} selected</span>
            {remote ? (
              <SelButton icon={Download} title={selectionTooltip(true, opposite)} onClick={() => transferSelection(selectedEntries)}>
                Download
              </SelButton>
            ) : (
              <SelButton icon={Upload} title={selectionTooltip(false, opposite)} disabled={!opposite} onClick={() => transferSelection(selectedEntries)}>
                Upload
              </SelButton>
            )}
            <SelButton icon={FolderInput} title="Move…" onClick={() => openDialog('move-bulk')}>
              Move…
            </SelButton>
            <SelButton icon={Trash2} title="Delete" danger onClick={() => removeEntries(selectedEntries)}>
              Delete
            </SelButton>
            <SelButton icon={X} title="Clear" onClick={clearSelection}>
              Clear
            </SelButton>
          </>
        ) : (
          <span className="truncate text-faint">
            {entries.length === 1 ? '1 item' : `${entries.length} items`}
          </span>
        )}
      </div>

      {/* Left of the frame's transfer cards, which sit at the bottom right. */}
      <Notice notice={notice} className="absolute bottom-12 left-3 max-w-[calc(100%-310px)]" />

      {menu && (
        <div
          ref={menuRef}
          role="menu"
          data-testid="file-menu"
          style={{ left: menu.left, top: menu.top }}
          className="fixed z-menu w-[200px] rounded-lg border border-line-strong bg-surface p-1 shadow-card"
        >
          {menuItems(menu.targets, { remote, canChmod: Boolean(provider.chmod) }).map((item, i) =>
            item.separator ? (
              <div key={`sep-${i}`} role="separator" className="my-1 border-t border-line" />
            ) : (
              <button
                key={item.id}
                type="button"
                role="menuitem"
                onClick={() => runMenuItem(item.id, menu.targets)}
                onKeyDown={(e) => {
                  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                    e.preventDefault();
                    const items = [...menuRef.current.querySelectorAll('[role=menuitem]')];
                    const k = items.indexOf(e.currentTarget);
                    items[(k + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length]?.focus();
                  }
                }}
                className={`flex h-7 w-full items-center rounded-md px-2 text-left text-xs outline-none ${
                  item.danger ? 'text-red-300 hover:bg-red-500/10 focus-visible:bg-red-500/10' : 'text-fg hover:bg-white/5 focus-visible:bg-white/5'
                }`}
              >
                <span className="truncate">{item.label}</span>
              </button>
            ),
          )}
        </div>
      )}

      <PaneDialog
        dialog={dialog}
        selectionSize={sel.selection.size}
        onChange={(patch) => setDialog((d) => (d ? { ...d, ...patch } : d))}
        onApply={applyDialog}
        onClose={() => setDialog(null)}
      />

      {disabled && (
        <div className="absolute inset-0 z-20 flex items-center justify-center bg-background/70 backdrop-blur-[1px]">
          <span className="rounded-lg border border-line bg-surface px-3 py-1.5 text-sm text-muted">Session disconnected</span>
        </div>
      )}
    </div>
  );
});

function SelButton({ icon: Icon, title, onClick, disabled, danger, children }) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={onClick}
      className={`flex h-7 shrink-0 items-center gap-1 rounded-md px-2 disabled:cursor-not-allowed disabled:opacity-40 ${focusRing} ${
        danger ? 'text-red-300 hover:bg-red-500/10' : 'text-fg hover:bg-white/10'
      }`}
    >
      <Icon size={13} aria-hidden="true" />
      {children}
    </button>
  );
}
