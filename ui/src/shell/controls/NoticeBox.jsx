// A notice in a tinted box: a warning or a refusal over a panel, or a
// success the user dismisses. Texts may come from a host or a service: they
// are drawn as text only. A red notice is an alert, every other a status.
// With `onDismiss` the text sits in one line beside a dismiss mark;
// `keepLines` keeps the text's own line breaks.
import { AlertTriangle, X } from 'lucide-react';

const NOTICE_TONES = {
  amber: 'border-amber-500/30 bg-amber-500/10 text-amber-200',
  red: 'border-red-500/30 bg-red-500/10 text-red-200',
  neutral: 'border-line bg-white/5 text-muted',
  green: 'border-emerald-500/30 bg-emerald-500/10 text-emerald-300',
};

function DismissableText({ keepLines, onDismiss, children }) {
  return (
    <>
      <span className={`min-w-0 flex-1 ${keepLines ? 'whitespace-pre-wrap ' : ''}break-words`}>{children}</span>
      <button type="button" aria-label="Dismiss" className="rounded p-0.5 hover:bg-emerald-500/10" onClick={onDismiss}>
        <X size={14} aria-hidden="true" />
      </button>
    </>
  );
}

export function NoticeBox({ tone = 'amber', icon: Icon = AlertTriangle, title, children, testId, onDismiss, keepLines = true }) {
  return (
    <div role={tone === 'red' ? 'alert' : 'status'} data-testid={testId} className={`flex items-start gap-2 rounded-lg border px-3 py-2 text-sm ${NOTICE_TONES[tone]}`}>
      <Icon size={onDismiss ? 16 : 15} className="mt-0.5 shrink-0" aria-hidden="true" />
      {onDismiss ? (
        <DismissableText keepLines={keepLines} onDismiss={onDismiss}>
          {children}
        </DismissableText>
      ) : (
        <div className="min-w-0 whitespace-pre-wrap break-words">
          {title && <div className="font-semibold">{title}</div>}
          {children}
        </div>
      )}
    </div>
  );
}
