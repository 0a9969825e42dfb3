// The two kinds of card in the server grid, and the ghost that follows the
// pointer while a server card is dragged.
import { forwardRef, memo, useEffect, useRef, useState } from 'react';
import { Check, Copy, Folder, Globe, GripVertical, Pencil, Server, Trash2, X } from 'lucide-react';
import { badgeLetter, serverCountLabel } from './server_levels.js';
import { Badge } from '../shell/controls/index.js';

const ACCENT = 'rgb(var(--primary))';

// Card actions show while the pointer is over the card, while a control in
// it has the keyboard focus, and always on devices without hover.
const HOVER_ACTIONS = 'opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 [@media(hover:none)]:opacity-100';

// A server card's action buttons are always there (for the keyboard and for
// screen readers) but draw their icons only while they can be seen: a grid
// of thousands of matches redraws its cards on every search keystroke, and
// the hidden icons were most of each card's elements.
const ALWAYS_SHOWN = typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia('(hover: none)').matches;

function useShownActions() {
  const [pointer, setPointer] = useState(false);
  const [focus, setFocus] = useState(false);
  const handlers = {
    onMouseEnter: () => setPointer(true),
    onMouseLeave: () => setPointer(false),
    onFocus: () => setFocus(true),
    onBlur: (e) => {
      if (!e.currentTarget.contains(e.relatedTarget)) setFocus(false);
    },
  };
  return { shown: ALWAYS_SHOWN || pointer || focus, handlers };
}

// Icons of the server card are made once: a grid redraw after a keystroke
// then only rewrites texts and attributes.
const GRIP_ICON = <GripVertical size={15} aria-hidden="true" />;
const GLOBE_ICON = <Globe size={12} className="shrink-0 text-faint" aria-hidden="true" />;
const SERVER_ICON = <Server size={16} />;
const CLONE_ICON = <Copy size={15} aria-hidden="true" />;
const EDIT_ICON = <Pencil size={15} aria-hidden="true" />;
const DELETE_ICON = <Trash2 size={15} aria-hidden="true" />;

function CardButton({ title, icon: Icon, iconElement, onClick, danger = false, bare = false }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-faint transition-colors ${
        danger ? 'hover:bg-red-500/10 hover:text-red-300' : 'hover:bg-white/10 hover:text-fg'
      }`}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      onKeyDown={(e) => e.stopPropagation()}
    >
      {bare ? null : (iconElement ?? <Icon size={15} aria-hidden="true" />)}
    </button>
  );
}

function LetterBadge({ name, colour }) {
  const letter = badgeLetter(name);
  return (
    <Badge look="letter" style={{ color: colour ?? ACCENT }} aria-hidden="true">
      {letter ?? SERVER_ICON}
    </Badge>
  );
}

function ServerText({ server }) {
  return (
    <span className="flex min-w-0 flex-1 flex-col">
      <span className="truncate text-sm font-semibold text-fg" title={server.name} data-testid="server-name">
        {server.name}
      </span>
      <span className="flex min-w-0 items-center gap-1 text-xs text-muted">
        {GLOBE_ICON}
        <span className="truncate font-mono" title={server.host}>
          {server.host}
        </span>
      </span>
    </span>
  );
}

// `actions` is one stable object of the grid ({open, edit, clone, remove,
// grip}, each taking the server), so a card redraws only when its own
// server, place or mode changes.
const ServerCardBody = forwardRef(function ServerCard({ server, left, top, width, height, placeholder, canReorder, actions }, ref) {
  const style = { left, top, width, height };
  const actionsShown = useShownActions();
  if (placeholder) {
    return (
      <div
        ref={ref}
        style={{ ...style, borderColor: ACCENT }}
        className="absolute rounded-xl border-2 border-dashed bg-primary/5"
        data-server-id={server.id}
        data-testid="server-card-placeholder"
      />
    );
  }
  return (
    <div
      ref={ref}
      style={style}
      role="button"
      tabIndex={0}
      data-server-id={server.id}
      data-testid="server-card"
      aria-label={`Open ${server.name}`}
      className="group focus-inset absolute flex cursor-pointer items-center gap-2 overflow-hidden rounded-xl border border-line bg-surface pl-3 pr-2 transition-colors hover:border-line-strong hover:bg-raised"
      onClick={() => actions.open(server)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          actions.open(server);
        }
      }}
      {...actionsShown.handlers}
    >
      <span className="absolute inset-y-0 left-0 w-[3px]" style={{ background: server.color || ACCENT }} aria-hidden="true" />
      {canReorder && (
        <span
          title="Drag to reorder"
          data-testid="drag-handle"
          className="-ml-1 flex h-8 w-5 shrink-0 cursor-grab touch-none items-center justify-center text-faint hover:text-fg active:cursor-grabbing"
          onPointerDown={(e) => actions.grip(server, e)}
          onClick={(e) => e.stopPropagation()}
        >
          {GRIP_ICON}
        </span>
      )}
      <LetterBadge name={server.name} colour={server.color || null} />
      <ServerText server={server} />
      <span className={`absolute inset-y-0 right-0 flex items-center gap-0.5 bg-raised pl-2 pr-2 shadow-[-12px_0_12px_-4px_var(--raised)] ${HOVER_ACTIONS}`}>
        {actions.clone && <CardButton title="Clone" iconElement={CLONE_ICON} bare={!actionsShown.shown} onClick={() => actions.clone(server)} />}
        <CardButton title="Edit" iconElement={EDIT_ICON} bare={!actionsShown.shown} onClick={() => actions.edit(server)} />
        <CardButton title="Delete" iconElement={DELETE_ICON} bare={!actionsShown.shown} onClick={() => actions.remove(server)} danger />
      </span>
    </div>
  );
});

export const ServerCard = memo(ServerCardBody);

// Follows the pointer in a layer above everything; its transform is written
// directly on every pointer move, so the grid does not redraw.
export const DragGhost = forwardRef(function DragGhost({ server, size }, ref) {
  return (
    <div
      ref={ref}
      aria-hidden="true"
      className="pointer-events-none fixed left-0 top-0 z-menu flex items-center gap-2 overflow-hidden rounded-xl border bg-raised pl-3 pr-2 shadow-card"
      style={{ width: size.width, height: size.height, borderColor: ACCENT, willChange: 'transform' }}
    >
      <span className="absolute inset-y-0 left-0 w-[3px]" style={{ background: server.color || ACCENT }} />
      <LetterBadge name={server.name} colour={server.color || null} />
      <ServerText server={server} />
    </div>
  );
});

function RenameField({ folder, value, onChange, onCommit, onCancel }) {
  const inputRef = useRef(null);
  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, []);
  return (
    <span className="flex min-w-0 flex-1 items-center gap-1">
      <input
        ref={inputRef}
        value={value}
        aria-label={`New name for ${folder.name}`}
        className="h-8 min-w-0 flex-1 rounded-md border border-primary/60 bg-overlay px-2 text-sm text-fg outline-none focus:ring-2 focus:ring-primary/25"
        onClick={(e) => e.stopPropagation()}
        onMouseDown={(e) => e.stopPropagation()}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            e.preventDefault();
            onCommit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <CardButton title="Save name" icon={Check} onClick={onCommit} />
      <CardButton title="Cancel" icon={X} onClick={onCancel} />
    </span>
  );
}

export function FolderCard({ folder, count, style, rename, onRenameChange, onRenameCommit, onRenameCancel, onOpen, onStartRename, onDelete }) {
  const renaming = rename !== null;
  const colour = folder.color || ACCENT;
  return (
    <div
      style={style}
      role="button"
      tabIndex={renaming ? -1 : 0}
      data-folder-id={folder.id}
      data-testid="folder-card"
      aria-label={`Open folder ${folder.name}`}
      className="group focus-inset absolute flex cursor-pointer items-center gap-3 overflow-hidden rounded-xl border border-line bg-surface pl-4 pr-2 transition-colors hover:border-line-strong hover:bg-raised"
      onClick={() => !renaming && onOpen()}
      onKeyDown={(e) => {
        if (renaming || e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onOpen();
        }
      }}
    >
      <span className="absolute inset-y-0 left-0 w-[3px]" style={{ background: colour }} aria-hidden="true" />
      <Folder size={20} className="shrink-0" style={{ color: colour }} aria-hidden="true" />
      {renaming ? (
        <RenameField folder={folder} value={rename} onChange={onRenameChange} onCommit={onRenameCommit} onCancel={onRenameCancel} />
      ) : (
        <>
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-sm font-semibold text-fg" title={folder.name}>
              {folder.name}
            </span>
            <span className="text-xs text-muted">{serverCountLabel(count)}</span>
          </span>
          <span className="relative flex shrink-0 items-center">
            <span className="rounded-full bg-raised px-2 py-0.5 text-xs font-medium text-muted transition-opacity group-hover:opacity-0 group-focus-within:opacity-0 [@media(hover:none)]:hidden">
              {count}
            </span>
            <span className={`absolute right-0 flex items-center [@media(hover:none)]:static ${HOVER_ACTIONS}`}>
              <CardButton title="Rename folder" icon={Pencil} onClick={onStartRename} />
              <CardButton title="Delete folder" icon={Trash2} onClick={onDelete} danger />
            </span>
          </span>
        </>
      )}
    </div>
  );
}
