// The small coloured notice of a pane or of the browser frame. Texts may
// come from the server (names, errors): drawn as text only.
import { AlertCircle, CheckCircle2, Info } from 'lucide-react';

const TONES = {
  success: ['border-emerald-500/40 bg-emerald-950/90 text-emerald-200', CheckCircle2],
  error: ['border-red-500/40 bg-red-950/90 text-red-200', AlertCircle],
  info: ['border-sky-500/40 bg-slate-900/95 text-sky-200', Info],
};

export function Notice({ notice, className = 'max-w-[420px]' }) {
  if (!notice) return null;
  const [tone, Icon] = TONES[notice.type] ?? TONES.info;
  return (
    <div
      role={notice.type === 'error' ? 'alert' : 'status'}
      data-testid="file-notice"
      data-type={notice.type}
      className={`pointer-events-none z-20 flex items-start gap-2 rounded-lg border px-3 py-2 text-xs shadow-card ${tone} ${className}`}
    >
      <Icon size={14} className="mt-px shrink-0" aria-hidden="true" />
      <span className="min-w-0 break-words">{notice.msg}</span>
    </div>
  );
}
