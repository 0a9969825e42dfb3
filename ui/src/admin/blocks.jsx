// The small pieces every administration view is built from. Everything they
// draw that came from the host is passed as text children, never as markup.
import { Loader2, Search } from 'lucide-react';
import { CopyText, IconButton, Toggle, focusRing } from '../shell/controls/index.js';

export { focusRing };


export function Code({ children }) {
  return <code className="rounded bg-black/30 px-1 font-mono text-xs">{children}</code>;
}

export function SectionCard({ title, icon: Icon, actions, toolbar, children, testId }) {
  return (
    <section data-testid={testId} className="min-w-0 rounded-lg border border-line bg-raised/40">
      <header className="flex min-h-9 items-center gap-2 border-b border-line px-3 py-1.5">
        {Icon && <Icon size={14} className="shrink-0 text-faint" aria-hidden="true" />}
        <h4 className="min-w-0 flex-1 truncate text-sm font-semibold text-fg" title={typeof title === 'string' ? title : undefined}>
          {title}
        </h4>
        {actions && <div className="flex shrink-0 items-center gap-1">{actions}</div>}
      </header>
      {toolbar && <div className="flex flex-wrap items-center gap-2 border-b border-line px-3 py-2">{toolbar}</div>}
      <div className="min-w-0 p-3">{children}</div>
    </section>
  );
}

export function Row({ label, value, copy = false }) {
  return (
    <div className="flex min-w-0 items-baseline gap-3 py-1 text-sm">
      <span className="w-28 shrink-0 text-muted">{label}</span>
      <span className="min-w-0 flex-1 break-words text-fg">{copy && value !== '—' ? <CopyText value={value} /> : value}</span>
    </div>
  );
}

export function FilterBox({ value, onChange, placeholder }) {
  return (
    <label className="flex h-7 min-w-[140px] flex-1 items-center gap-1.5 rounded-md border border-line bg-surface px-2 text-xs focus-within:border-primary">
      <Search size={12} className="shrink-0 text-faint" aria-hidden="true" />
      <input
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        aria-label={placeholder}
        className="min-w-0 flex-1 bg-transparent text-fg placeholder:text-faint focus:outline-none"
      />
    </label>
  );
}

const COUNT_TONES = { green: 'text-emerald-300', red: 'text-red-300', primary: 'text-primary', neutral: 'text-muted' };

export function CountToggle({ label, count, tone = 'neutral', active, onClick }) {
  return (
    <Toggle active={active} onClick={onClick}>
      <span>{label}</span>
      <span className={`font-mono ${COUNT_TONES[tone]}`}>{count}</span>
    </Toggle>
  );
}

export function EmptyLine({ children }) {
  return <p className="py-2 text-sm italic text-faint">{children}</p>;
}

export function LoadingLine({ label }) {
  return (
    <div role="status" className="flex items-center gap-2 py-3 text-sm text-muted">
      <Loader2 size={14} className="animate-spin text-primary" aria-hidden="true" />
      <span>{label}</span>
    </div>
  );
}

// A row action of the administration views: tinted by what it does.
export function IconBtn({ icon, title, onClick, tone = 'green', busy = false, disabled = false }) {
  return <IconButton icon={icon} title={title} onClick={onClick} tone={tone} busy={busy} disabled={disabled} iconSize={13} />;
}

export function ResultLine({ result }) {
  if (!result) return null;
  return (
    <div className={`mt-1 whitespace-pre-wrap break-words text-xs ${result.ok ? 'text-emerald-300' : 'text-red-300'}`} data-testid="action-result">
      <span className="font-semibold">{result.ok ? 'OK' : 'Error'}</span> {result.msg}
    </div>
  );
}

export function ErrorBox({ info, text, onRetry }) {
  return (
    <div role="alert" data-testid="error-box" className="rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-200">
      <div className="font-semibold">{info.title}</div>
      {info.hint && <div className="mt-0.5 text-xs text-red-200/80">{info.hint}</div>}
      {text && info.title !== text && <pre className="mt-1 whitespace-pre-wrap break-words font-mono text-2xs text-red-300/90">{text}</pre>}
      {onRetry && (
        <button type="button" onClick={onRetry} className={`mt-2 rounded border border-red-400/40 px-2 py-0.5 text-xs hover:bg-red-500/20 ${focusRing}`}>
          Retry
        </button>
      )}
    </div>
  );
}

export function Pre({ children, max = '40vh', testId }) {
  return (
    <pre data-testid={testId} style={{ maxHeight: max }} className="custom-scrollbar overflow-auto whitespace-pre rounded-md border border-line bg-black/30 p-2 font-mono text-2xs text-fg">
      {children}
    </pre>
  );
}
