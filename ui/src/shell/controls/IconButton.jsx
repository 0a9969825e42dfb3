// The small square button that shows only an icon. Its title names it for
// the pointer and for assistive technology. `size`: xs sits inline in a list
// row, sm in a toolbar or card header, md beside a form field (framed like
// the field). `tone` sets the colours; `danger` turns the hover red. `busy`
// swaps the icon for a spinner and disables the button; `spin` turns the
// icon itself (a refresh that is running).
import { forwardRef } from 'react';
import { Loader2 } from 'lucide-react';
import { focusRing } from './field_frame.js';

const SIZES = {
  xs: { box: 'shrink-0 rounded p-1', icon: 13 },
  sm: { box: 'flex h-7 w-7 shrink-0 items-center justify-center rounded-md', icon: 14 },
  md: { box: 'flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border border-line transition-colors', icon: 15 },
};

// [colours, colours with danger]
const TONES = {
  muted: ['text-muted hover:bg-white/5 hover:text-fg', 'text-muted hover:bg-white/5 hover:text-red-300'],
  faint: ['text-faint hover:bg-white/5 hover:text-fg', 'text-faint hover:bg-white/5 hover:text-red-300'],
  framed: [
    'text-faint hover:border-line-strong hover:bg-white/5 hover:text-fg',
    'text-faint hover:border-red-500/40 hover:bg-red-500/10 hover:text-red-300',
  ],
  card: ['text-faint hover:bg-white/10 hover:text-fg', 'text-faint hover:bg-red-500/10 hover:text-red-300'],
  neutral: ['text-muted hover:bg-white/10', 'text-muted hover:bg-white/10'],
  amber: ['text-amber-300 hover:bg-amber-500/15', 'text-amber-300 hover:bg-amber-500/15'],
  primary: ['text-primary hover:bg-primary/15', 'text-primary hover:bg-primary/15'],
  rose: ['text-rose-300 hover:bg-rose-500/15', 'text-rose-300 hover:bg-rose-500/15'],
  green: ['text-emerald-300 hover:bg-emerald-500/15', 'text-emerald-300 hover:bg-emerald-500/15'],
};

export const IconButton = forwardRef(function IconButton(
  { icon: Icon, title, size = 'sm', tone = 'muted', danger = false, iconSize, busy = false, spin = false, disabled, className = '', children, ...rest },
  ref,
) {
  const frame = SIZES[size] ?? SIZES.sm;
  const colours = (TONES[tone] ?? TONES.muted)[danger ? 1 : 0];
  const px = iconSize ?? frame.icon;
  return (
    <button
      ref={ref}
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled || busy}
      className={`${frame.box} ${colours} disabled:cursor-not-allowed disabled:opacity-40 ${focusRing} ${className}`}
      {...rest}
    >
      {busy ? (
        <Loader2 size={px} className="animate-spin" aria-hidden="true" />
      ) : (
        <Icon size={px} className={spin ? 'animate-spin' : undefined} aria-hidden="true" />
      )}
      {children}
    </button>
  );
});
