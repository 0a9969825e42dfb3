// A card of the logins and library views: its content, and edit and delete
// buttons that show while the pointer is over it (or a control in it has
// the keyboard focus, or the device has no hover).
import { Pencil, Trash2 } from 'lucide-react';
import { Button, IconButton, InlineError } from '../shell/controls/index.js';

const HOVER_ACTIONS = 'opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 [@media(hover:none)]:opacity-100';

export function RecordCard({ title, titleClassName = 'text-fg', icon: Icon, onEdit, onDelete, editLabel, deleteLabel, testId, children }) {
  return (
    <li data-testid={testId} className="group relative flex min-w-0 flex-col gap-1.5 rounded-xl border border-line bg-surface p-4 hover:border-line-strong">
      <div className="flex min-w-0 items-center gap-2">
        {Icon && <Icon size={15} className="shrink-0 text-faint" aria-hidden="true" />}
        {/* A long name takes a second line before it is cut; the whole of it is its tooltip. */}
        <h3
          className={`line-clamp-2 min-w-0 flex-1 break-words text-sm font-semibold ${titleClassName}`}
          title={typeof title === 'string' ? title : undefined}
        >
          {title}
        </h3>
        <div className={`flex shrink-0 items-center gap-0.5 ${HOVER_ACTIONS}`}>
          <IconButton tone="card" title={editLabel} icon={Pencil} onClick={onEdit} />
          <IconButton tone="card" title={deleteLabel} icon={Trash2} danger onClick={onDelete} />
        </div>
      </div>
      {children}
    </li>
  );
}

export function ViewHeading({ title, line, badge, actions }) {
  return (
    <header className="flex flex-wrap items-start justify-between gap-3">
      <div className="min-w-0">
        <h1 className="flex items-center gap-2 text-xl font-semibold text-fg">
          {title}
          {badge}
        </h1>
        <p className="mt-1 text-sm text-muted">{line}</p>
      </div>
      {actions && <div className="flex flex-wrap gap-2">{actions}</div>}
    </header>
  );
}

// A failed action of the view, above its lists, until dismissed.
export function ViewError({ error, onDismiss, testId }) {
  if (!error) return null;
  return (
    <div className="flex items-start gap-2">
      <InlineError className="flex-1" testId={testId}>
        {error}
      </InlineError>
      <Button variant="ghost" size="sm" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}

export function DrawerFooter({ saving, disabled = false, title, onSave, onClose }) {
  return (
    <>
      <Button variant="ghost" onClick={onClose}>
        Cancel
      </Button>
      <Button variant="primary" busy={saving} disabled={disabled} title={title} onClick={onSave}>
        Save
      </Button>
    </>
  );
}
