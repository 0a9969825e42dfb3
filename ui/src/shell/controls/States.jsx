// The three states every list and panel draws in the same way: nothing to
// show, still loading, and a failure with its text.
import { AlertCircle, Loader2 } from 'lucide-react';

export function EmptyState({ icon: Icon, title, children, action, className = '' }) {
  return (
    <div className={`flex flex-col items-center justify-center gap-2 px-6 py-10 text-center ${className}`}>
      {Icon && (
        <span className="mb-1 flex h-12 w-12 items-center justify-center rounded-2xl bg-raised text-faint">
          <Icon size={22} aria-hidden="true" />
        </span>
      )}
      {title && <h3 className="text-base font-semibold text-fg">{title}</h3>}
      {children && <div className="max-w-sm text-sm text-muted">{children}</div>}
      {action && <div className="mt-2">{action}</div>}
    </div>
  );
}

export function LoadingState({ label = 'Loading…', className = '' }) {
  return (
    <div role="status" className={`flex items-center justify-center gap-2 px-6 py-10 text-sm text-muted ${className}`}>
      <Loader2 size={16} className="animate-spin text-primary" aria-hidden="true" />
      <span>{label}</span>
    </div>
  );
}

// Error texts often come from remote peers: they are drawn as text only.
export function InlineError({ children, className = '', mono = false, testId }) {
  if (children === null || children === undefined || children === '') return null;
  return (
    <div role="alert" data-testid={testId} className={`flex items-start gap-2 rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-300 ${className}`}>
      <AlertCircle size={16} className="mt-0.5 shrink-0" aria-hidden="true" />
      <span className={`min-w-0 whitespace-pre-wrap break-words select-text ${mono ? 'font-mono text-xs' : ''}`}>{children}</span>
    </div>
  );
}
