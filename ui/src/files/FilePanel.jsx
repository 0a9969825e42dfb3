// One pane of the file browser: a folder listing over a file provider, with
// its toolbar, filter, sortable table, selection, context menu and dialogs.
// The pane never knows where its files live: every read and change goes
// through the provider it is given.
import { forwardRef, useCallback, useImperativeHandle, useMemo, useRef, useState } from 'react';
import { CheckSquare, Square } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { useConfirm, useOverwritePrompt } from '../shell/ConfirmProvider.jsx';
import { allSelected, selectedVisible, selectionWithin, toggleAll, visibleEntries } from './file_listing.js';
import { fileColumns } from './file_columns.js';
import { FileTable } from './FileTable.jsx';
import { Notice } from './Notice.jsx';
import { PaneDialog } from './PaneDialog.jsx';
import { PaneFilter } from './PaneFilter.jsx';
import { PaneMenu } from './PaneMenu.jsx';
import { PaneToolbar } from './PaneToolbar.jsx';
import { SelectionBar } from './SelectionBar.jsx';
import { useNotice } from './use_notice.js';
import { usePaneActions } from './use_pane_actions.js';
import { usePaneEvents } from './use_pane_events.js';
import { usePaneListing } from './use_pane_listing.js';
import { usePaneMenu } from './use_pane_menu.js';
import { useRowGestures } from './use_row_gestures.js';
import { useWidth } from './use_width.js';

const noSelection = () => ({ selection: new Set(), anchor: null });

export const FilePanel = forwardRef(function FilePanel(
  { provider, disabled = false, sessionId, onDragMove, initialPath, onPathChange, getOppositeDir },
  ref,
) {
  const remote = provider.id === 'remote';
  const confirm = useConfirm();
  const overwritePrompt = useOverwritePrompt();
  const [notice, notify] = useNotice();
  const [sel, setSel] = useState(noSelection);
  const [sort, setSort] = useState({ column: 'name', ascending: true });
  const [filter, setFilter] = useState('');
  const clearSelection = () => setSel(noSelection());

  const callbacks = useRef({});
  callbacks.current = { onPathChange, onDragMove, getOppositeDir };
  const oppositeDir = () => callbacks.current.getOppositeDir?.() ?? null;

  const onListed = useCallback((r, { keepSelection = false } = {}) => {
    setSel((s) => (keepSelection ? selectionWithin(s, r.entries) : noSelection()));
    callbacks.current.onPathChange?.(r.currentPath);
  }, []);
  // The remote files this pane opened for editing: {folder, name}.
  const edited = useRef([]);
  const listing = usePaneListing({ provider, initialPath, notify, onListed });
  const { currentDir, entries, loading, refresh, dirRef } = listing;
  useImperativeHandle(ref, () => ({ refresh, currentDir: () => dirRef.current || null }), [refresh, dirRef]);

  const listRef = useRef(null);
  const listWidth = useWidth(listRef);
  const visible = useMemo(() => visibleEntries(entries, sort, filter), [entries, sort, filter]);
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const selectedEntries = selectedVisible(sel.selection, visible);

  const deps = useMemo(() => ({ invoke, prompt: overwritePrompt, notify }), [overwritePrompt, notify]);
  usePaneEvents({ remote, sessionId, notify, deps, listing, listRef, visibleRef, setSel, edited });

  const actions = usePaneActions({ provider, remote, sessionId, notify, confirm, deps, listing, sel, visibleRef, clearSelection, oppositeDir, edited });
  const { menu, menuRef, openMenu, closeMenu } = usePaneMenu({ sel, setSel, visible });
  const gestures = useRowGestures({
    visible,
    setSel,
    openEntry: actions.openEntry,
    openMenu,
    disabled,
    paneId: provider.id,
    onDragMove: () => callbacks.current.onDragMove,
  });

  const everySelected = allSelected(sel.selection, visible);
  const selectAll = {
    icon: everySelected ? CheckSquare : Square,
    title: everySelected ? 'Deselect all (Ctrl+A)' : 'Select all (Ctrl+A)',
    shortTitle: everySelected ? 'Deselect all' : 'Select all',
    onClick: () => setSel((s) => toggleAll(s, visible)),
    disabled: visible.length === 0 || disabled,
  };

  return (
    <div
      className="relative flex h-full min-h-0 min-w-0 flex-1 flex-col bg-surface"
      data-fs-pane={provider.id}
      data-fs-current-path={currentDir}
      data-testid={`file-pane-${provider.id}`}
      aria-label={`${provider.label} files`}
      role="region"
    >
      <PaneToolbar
        provider={provider}
        remote={remote}
        listing={listing}
        disabled={disabled}
        onBrowse={actions.browse}
        onNewFolder={() => actions.openDialog('mkdir')}
        selectAll={selectAll}
      />
      <PaneFilter filter={filter} setFilter={setFilter} shown={visible.length} total={entries.length} />
      {/* A line of its own above the list, across the pane: readable at any
          panel width, clear of the frame's transfer cards at the bottom
          right, and covering no row (the rows move down under it). */}
      <Notice notice={notice} className="mx-2 mt-1.5 shrink-0" />
      <FileTable
        label={provider.label}
        remote={remote}
        columns={fileColumns(listWidth, remote)}
        visible={visible}
        loading={loading}
        sel={sel}
        setSel={setSel}
        sort={sort}
        setSort={setSort}
        selectAll={selectAll}
        listRef={listRef}
        clearSelection={clearSelection}
        gestures={gestures}
        openEntry={actions.openEntry}
        openMenu={openMenu}
      />
      <SelectionBar
        remote={remote}
        count={sel.selection.size}
        itemCount={entries.length}
        opposite={sel.selection.size > 0 ? (getOppositeDir?.() ?? null) : null}
        onTransfer={() => actions.transferSelection(selectedEntries)}
        onMove={() => actions.openDialog('move-bulk')}
        onDelete={() => actions.removeEntries(selectedEntries)}
        onClear={clearSelection}
      />

      <PaneMenu
        menu={menu}
        menuRef={menuRef}
        remote={remote}
        canChmod={Boolean(provider.chmod)}
        onRun={(id, targets) => {
          closeMenu();
          actions.runMenuItem(id, targets);
        }}
      />

      <PaneDialog
        dialog={actions.dialog}
        selectionSize={sel.selection.size}
        onChange={actions.editDialog}
        onApply={actions.applyDialog}
        onClose={actions.closeDialog}
      />

      {disabled && (
        <div className="absolute inset-0 z-20 flex items-center justify-center bg-background/70 backdrop-blur-[1px]">
          <span className="rounded-lg border border-line bg-surface px-3 py-1.5 text-sm text-muted">Session disconnected</span>
        </div>
      )}
    </div>
  );
});
