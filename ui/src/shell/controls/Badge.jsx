// One badge: a short word (or a server's letter) on a tinted ground. Each
// look keeps the shape the views have always drawn: `tag` (square, bordered:
// the administration views), `chip` (square, flat: the tunnel and mirror
// panels), `pill` (round, flat: the profile list), `role` (round, bordered,
// with an icon: a share role) and `letter` (a server card's initial, its
// colour set by the caller). A tone the look does not know falls back to the
// look's plain tone.
const LOOKS = {
  tag: {
    base: 'inline-flex shrink-0 items-center rounded border px-1.5 text-2xs font-medium leading-4',
    plain: 'neutral',
    tones: {
      green: 'border-emerald-500/30 bg-emerald-500/10 text-emerald-300',
      amber: 'border-amber-500/30 bg-amber-500/10 text-amber-300',
      red: 'border-red-500/30 bg-red-500/10 text-red-300',
      neutral: 'border-line bg-white/5 text-muted',
    },
  },
  chip: {
    base: 'shrink-0 rounded px-1.5 py-px text-2xs font-medium',
    plain: 'none',
    tones: {
      ok: 'bg-emerald-500/15 text-emerald-300',
      info: 'bg-sky-500/15 text-sky-300',
      light: 'bg-sky-400/10 text-sky-200',
      err: 'bg-red-500/15 text-red-300',
      warn: 'bg-amber-500/15 text-amber-300',
      none: 'bg-white/5 text-muted',
    },
  },
  pill: {
    base: 'shrink-0 whitespace-pre rounded-full px-2 py-0.5 text-2xs font-medium',
    plain: 'none',
    tones: {
      ok: 'bg-emerald-500/15 text-emerald-300',
      primary: 'bg-primary/15 text-primary',
      none: 'bg-white/5 text-muted',
    },
  },
  role: {
    base: 'inline-flex shrink-0 items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium',
    plain: 'none',
    tones: {
      amber: 'border-amber-500/30 bg-amber-500/10 text-amber-300',
      sky: 'border-sky-500/30 bg-sky-500/10 text-sky-300',
      none: 'border-line bg-raised text-muted',
    },
  },
  letter: {
    base: 'flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-raised text-sm font-semibold',
    plain: null,
    tones: {},
  },
};

export function badgeClass(look = 'tag', tone = undefined, className = '') {
  const l = LOOKS[look];
  return [l.base, l.tones[tone] ?? l.tones[l.plain], className].filter(Boolean).join(' ');
}

export function Badge({ look = 'tag', tone, className = '', children, ...rest }) {
  return (
    <span className={badgeClass(look, tone, className)} {...rest}>
      {children}
    </span>
  );
}
