// Small pieces the tunnel and mirror panels share: the head with its count
// and form toggle, the error line, the overlay of a disconnected session and
// the log's clear button.
import { AlertCircle, Trash2 } from 'lucide-react';
import { Button } from '../shell/controls/index.js';

export const LEVEL_TEXT = { error: 'text-red-300', warn: 'text-amber-300' };

// Remote and back-end texts are drawn as text only.
export function ErrorLine({ text, testId }) {
  if (!text) return null;
  return (
    <p role="alert" data-testid={testId} className="flex items-start gap-1.5 px-3 py-1.5 text-xs text-red-300">
      <AlertCircle size={13} className="mt-px shrink-0" aria-hidden="true" />
      <span className="min-w-0 break-words">{text}</span>
    </p>
  );
}

export function DisconnectedOverlay({ show }) {
  if (!show) return null;
  return (
    <div className="absolute inset-0 z-20 flex items-center justify-center bg-background/70 text-sm font-medium text-muted">
      Session disconnected
    </div>
  );
}

export function PanelHead({ icon: Icon, countTestId, count, formOpen, openLabel, onToggle }) {
  return (
    <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line px-3">
      <Icon size={14} className="text-faint" aria-hidden="true" />
      <span data-testid={countTestId} className="min-w-0 flex-1 truncate text-sm text-fg">
        {count}
      </span>
      <Button size="sm" variant={formOpen ? 'ghost' : 'secondary'} onClick={onToggle}>
        {formOpen ? 'Cancel' : openLabel}
      </Button>
    </div>
  );
}

export function ClearLogButton({ onClick }) {
  return (
    <button type="button" onClick={onClick} className="flex items-center gap-1 rounded px-1.5 py-0.5 text-muted hover:bg-white/5 hover:text-fg">
      <Trash2 size={12} aria-hidden="true" /> Clear log
    </button>
  );
}
