// A panel that slides in from the right edge over the main layout; a click
// on the dimmed area beside it or Escape closes it.
import { useRef } from 'react';
import { X } from 'lucide-react';
import { useModalFocus } from './use_modal_focus.js';

export function Drawer({ open, onClose, title, icon: Icon, width = 460, headerActions, footer, children, testId }) {
  const panelRef = useRef(null);
  useModalFocus(panelRef, open, onClose);
  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-drawer flex justify-end bg-black/50"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose?.();
      }}
    >
      <aside
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label={typeof title === 'string' ? title : undefined}
        tabIndex={-1}
        data-testid={testId}
        style={{ width, maxWidth: '100%' }}
        className="slide-in-right flex h-full flex-col border-l border-line bg-surface shadow-drawer"
      >
        <header className="flex h-14 shrink-0 items-center gap-2 border-b border-line px-5">
          {Icon && <Icon size={18} className="shrink-0 text-primary" aria-hidden="true" />}
          <h2 className="min-w-0 flex-1 truncate text-base font-semibold text-fg">{title}</h2>
          {headerActions}
          {onClose && (
            <button type="button" aria-label="Close" title="Close" className="-mr-2 flex h-8 w-8 items-center justify-center rounded-md text-faint hover:bg-white/5 hover:text-fg" onClick={onClose}>
              <X size={17} aria-hidden="true" />
            </button>
          )}
        </header>
        <div className="custom-scrollbar min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
        {footer && <footer className="flex shrink-0 items-center justify-end gap-2 border-t border-line px-5 py-3">{footer}</footer>}
      </aside>
    </div>
  );
}
