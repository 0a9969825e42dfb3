// The bar under a pane's table: what is selected and what can be done with
// it, or the item count. Its row is always there, so a first click that
// selects never moves the rows under the pointer.
import { Download, FolderInput, Trash2, Upload, X } from 'lucide-react';
import { focusRing } from '../shell/controls/index.js';
import { selectionTooltip } from './pane_texts.js';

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

export function SelectionBar({ remote, count, itemCount, opposite, onTransfer, onMove, onDelete, onClear }) {
  return (
    <div
      className={`flex h-9 shrink-0 items-center gap-1 border-t px-2 text-xs ${count > 0 ? 'border-primary/30 bg-primary/10' : 'border-line'}`}
      data-testid={count > 0 ? 'selection-bar' : undefined}
    >
      {count > 0 ? (
        <>
          <span className="mr-auto truncate font-medium text-fg">{count} selected</span>
          {remote ? (
            <SelButton icon={Download} title={selectionTooltip(true, opposite)} onClick={onTransfer}>
              Download
            </SelButton>
          ) : (
            <SelButton icon={Upload} title={selectionTooltip(false, opposite)} disabled={!opposite} onClick={onTransfer}>
              Upload
            </SelButton>
          )}
          <SelButton icon={FolderInput} title="Move…" onClick={onMove}>
            Move…
          </SelButton>
          <SelButton icon={Trash2} title="Delete" danger onClick={onDelete}>
            Delete
          </SelButton>
          <SelButton icon={X} title="Clear" onClick={onClear}>
            Clear
          </SelButton>
        </>
      ) : (
        <span className="truncate text-faint">{itemCount === 1 ? '1 item' : `${itemCount} items`}</span>
      )}
    </div>
  );
}
