// The pane's small dialogs: rename, new folder, move (one or several) and
// the properties of a remote entry.
import { useEffect, useRef } from 'react';
import { Check } from 'lucide-react';
import { Button, Dialog } from '../shell/controls/index.js';
import { FIELD_CLASS } from '../shell/controls/field_frame.js';
import { dialogTitle } from './pane_texts.js';
import { PERMISSION_COLUMNS, PERMISSION_ROWS, cellOn, flipCell, octalInput } from './properties.js';

function PermissionGrid({ value, onChange }) {
  return (
    <div role="group" aria-label="Permissions" className="mt-3">
      <p className="mb-1.5 text-xs font-medium text-muted">Permissions</p>
      <div className="grid w-max grid-cols-[64px_repeat(3,32px)] items-center gap-1 text-xs">
        <span />
        {PERMISSION_COLUMNS.map((c) => (
          <span key={c.label} className="text-center font-semibold text-faint">
            {c.label}
          </span>
        ))}
        {PERMISSION_ROWS.map((r) => (
          <PermissionRow key={r.label} row={r} value={value} onChange={onChange} />
        ))}
      </div>
    </div>
  );
}

function PermissionRow({ row, value, onChange }) {
  return (
    <>
      <span className="text-muted">{row.label}</span>
      {PERMISSION_COLUMNS.map((c) => {
        const on = cellOn(value, row.shift, c.bit);
        return (
          <button
            key={c.label}
            type="button"
            role="checkbox"
            aria-checked={on}
            aria-label={`${row.label} ${c.label}`}
            onClick={() => onChange(flipCell(value, row.shift, c.bit))}
            className={`flex h-7 w-8 items-center justify-center rounded-md border focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-primary ${
              on ? 'border-primary/60 bg-primary/20 text-primary' : 'border-line bg-overlay text-faint hover:border-line-strong'
            }`}
          >
            {on && <Check size={13} aria-hidden="true" />}
          </button>
        );
      })}
    </>
  );
}

export function PaneDialog({ dialog, selectionSize, onChange, onApply, onClose }) {
  const fieldRef = useRef(null);
  useEffect(() => {
    if (dialog && dialog.type !== 'properties') requestAnimationFrame(() => fieldRef.current?.focus());
  }, [dialog?.type]);
  if (!dialog) return null;
  const props = dialog.type === 'properties';
  const label = dialog.type === 'move' || dialog.type === 'move-bulk' ? 'Destination directory' : 'Name';
  const enter = (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      onApply();
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      title={dialogTitle(dialog.type, selectionSize)}
      width={props ? 400 : 420}
      testId="file-dialog"
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" onClick={onApply}>
            Apply
          </Button>
        </>
      }
    >
      {props ? (
        <div className="text-sm">
          <p className="break-all text-muted">
            <span className="text-faint">Name: </span>
            <span className="text-fg">{dialog.entry.name}</span>
          </p>
          <p className="mt-1 break-all font-mono text-xs text-muted">
            <span className="font-sans text-faint">Path: </span>
            {dialog.entry.path}
          </p>
          <PermissionGrid value={dialog.first} onChange={(v) => onChange({ first: v })} />
          <div className="mt-4 grid grid-cols-2 gap-3">
            <label className="flex flex-col gap-1.5 text-xs font-medium text-muted">
              Octal
              <input
                className={`${FIELD_CLASS} h-9 font-mono`}
                inputMode="numeric"
                value={dialog.first}
                onChange={(e) => onChange({ first: octalInput(e.target.value) })}
                onKeyDown={enter}
              />
            </label>
            <label className="flex flex-col gap-1.5 text-xs font-medium text-muted">
              Owner UID
              <input
                className={`${FIELD_CLASS} h-9 font-mono`}
                value={dialog.second}
                onChange={(e) => onChange({ second: e.target.value })}
                onKeyDown={enter}
              />
            </label>
          </div>
        </div>
      ) : (
        <label className="flex flex-col gap-1.5 text-xs font-medium text-muted">
          {label}
          <input
            ref={fieldRef}
            className={`${FIELD_CLASS} h-9`}
            value={dialog.first}
            spellCheck={false}
            onChange={(e) => onChange({ first: e.target.value })}
            onKeyDown={enter}
          />
        </label>
      )}
    </Dialog>
  );
}
