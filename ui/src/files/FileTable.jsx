// A pane's table: the header with select-all and the sort buttons, and one
// row per shown entry. The columns that fit the pane's width are chosen by
// fileColumns; the remote pane adds an options button to each row.
import { ArrowDown, ArrowUp, CheckSquare, File, Folder, Loader2, MoreVertical, Square } from 'lucide-react';
import { focusRing } from '../shell/controls/index.js';
import { formatChanged, formatRights, formatSize } from './file_format.js';
import { nextSort, toggleSelection } from './file_listing.js';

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

function HeaderRow({ gridStyle, shows, remote, sort, setSort, selectAll }) {
  const onSort = (c) => setSort((s) => nextSort(s, c));
  const SelIcon = selectAll.icon;
  return (
    <div role="row" style={gridStyle} className="grid h-7 shrink-0 items-center gap-2 border-b border-line px-2">
      <button
        type="button"
        role="columnheader"
        title={selectAll.shortTitle}
        aria-label={selectAll.shortTitle}
        onClick={selectAll.onClick}
        className={`flex h-5 w-5 items-center justify-center rounded text-faint hover:text-fg ${focusRing}`}
      >
        <SelIcon size={13} aria-hidden="true" />
      </button>
      <SortHeader column="name" label="NAME" sort={sort} onSort={onSort} />
      {shows('size') && <SortHeader column="size" label="SIZE" sort={sort} onSort={onSort} className="justify-end" />}
      {shows('modified') && <SortHeader column="modified" label="CHANGED" sort={sort} onSort={onSort} />}
      {shows('permissions') && <SortHeader column="permissions" label="RIGHTS" sort={sort} onSort={onSort} />}
      {remote && <span />}
    </div>
  );
}

function FileRow({ entry, selected, gridStyle, shows, remote, setSel, gestures, openEntry, openMenu }) {
  return (
    <div
      role="row"
      tabIndex={-1}
      aria-selected={selected}
      data-fs-row-path={entry.path}
      data-fs-row-isdir={entry.isDir ? '1' : '0'}
      onMouseDown={(e) => gestures.startDrag(e, entry)}
      onClick={(e) => gestures.onRowClick(e, entry)}
      onDoubleClick={() => openEntry(entry)}
      onContextMenu={(e) => openMenu(e, entry)}
      onKeyDown={(e) => gestures.onRowKey(e, entry)}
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
        <ChangedCell text={formatChanged(entry.modified)} />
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
}

// The changed time in a column narrower than all of it keeps its day whole:
// the time wraps onto a second line that the one-line cell does not show.
function ChangedCell({ text }) {
  const cut = text.indexOf(' ');
  return (
    <span role="cell" title={text} className="flex h-4 min-w-0 flex-wrap overflow-hidden tabular-nums text-faint">
      <span data-changed-day="">{cut < 0 ? text : text.slice(0, cut)}</span>
      {cut >= 0 && <span className="whitespace-pre">{text.slice(cut)}</span>}
    </span>
  );
}

export function FileTable({ label, remote, columns, visible, loading, sel, setSel, sort, setSort, selectAll, listRef, clearSelection, ...rowProps }) {
  const shows = (id) => columns.shown.includes(id);
  const gridStyle = { gridTemplateColumns: columns.template };
  return (
    <div role="table" aria-label={`${label} listing`} className="flex min-h-0 flex-1 flex-col">
      <HeaderRow gridStyle={gridStyle} shows={shows} remote={remote} sort={sort} setSort={setSort} selectAll={selectAll} />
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
          visible.map((entry) => (
            <FileRow
              key={entry.path}
              entry={entry}
              selected={sel.selection.has(entry.path)}
              gridStyle={gridStyle}
              shows={shows}
              remote={remote}
              setSel={setSel}
              {...rowProps}
            />
          ))
        )}
      </div>
    </div>
  );
}
