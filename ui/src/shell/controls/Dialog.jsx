// A centred modal card over a dimmed backdrop: title with an optional icon,
// a close mark, a scrolling body and an optional footer row of buttons.
import { useRef } from 'react';
import { X } from 'lucide-react';
import { useModalFocus } from './use_modal_focus.js';

export function Dialog({ open, onClose, title, icon: Icon, iconClassName = 'text-primary', width = 420, footer, children, labelledBy, className = '', testId, closeDisabled = false }) {
  const cardRef = useRef(null);
  useModalFocus(cardRef, open, onClose);
  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-dialog flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose?.();
      }}
    >
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-label={labelledBy ? undefined : typeof title === 'string' ? title : undefined}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        data-testid={testId}
        style={{ width, maxWidth: '100%' }}
        className={`relative flex max-h-full flex-col rounded-xl border border-line bg-surface shadow-card animate-in ${className}`}
      >
        <div className="flex shrink-0 items-center gap-2 px-5 pb-3 pt-4">
          {Icon && <Icon size={18} className={`shrink-0 ${iconClassName}`} aria-hidden="true" />}
          <h2 className="min-w-0 flex-1 truncate text-base font-semibold text-fg">{title}</h2>
          {onClose && (
            <button type="button" aria-label="Close" title="Close" disabled={closeDisabled} className="-mr-2 flex h-7 w-7 items-center justify-center rounded-md text-faint hover:bg-white/5 hover:text-fg disabled:opacity-40" onClick={onClose}>
              <X size={16} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="custom-scrollbar min-h-0 flex-1 overflow-y-auto px-5 pb-4">{children}</div>
        {footer && <div className="flex shrink-0 items-center justify-end gap-2 border-t border-line px-5 py-3">{footer}</div>}
      </div>
    </div>
  );
}
