// A button that stays pressed while its choice is on (`aria-pressed`): a
// filter, a tab of a panel, an interval. Each look keeps the shape its view
// has always drawn: `framed` (bordered chip: the administration filters),
// `sub` (bordered chip without icon room: a panel's sub-lists), `tab` (a
// panel's tabs, with icon room), `dialogTab` (a dialog's tabs), `accent`
// (the workspace's panel buttons), `metric` (a monitor's metric groups),
// `interval` (the sync interval) and `cell` (the wall's column count).
import { focusRing } from './field_frame.js';

const LOOKS = {
  framed: {
    base: 'inline-flex h-7 shrink-0 items-center gap-1.5 rounded-md border px-2 text-xs',
    on: 'border-primary/60 bg-primary/15 text-fg',
    off: 'border-line text-muted hover:bg-white/5 hover:text-fg',
    ring: true,
  },
  sub: {
    base: 'h-7 rounded-md border px-2 text-xs',
    on: 'border-primary/60 bg-primary/15 text-fg',
    off: 'border-line text-muted hover:bg-white/5',
    ring: true,
  },
  tab: {
    base: 'inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-xs font-medium',
    on: 'bg-white/10 text-fg',
    off: 'text-muted hover:bg-white/5 hover:text-fg',
    ring: true,
  },
  dialogTab: {
    base: 'h-7 rounded-md px-2 text-xs font-medium',
    on: 'bg-white/10 text-fg',
    off: 'text-muted hover:bg-white/5',
    ring: true,
  },
  accent: {
    base: 'flex h-7 items-center gap-1.5 rounded-md px-2 text-xs',
    on: 'bg-primary/15 text-primary',
    off: 'text-muted hover:bg-white/5 hover:text-fg',
    ring: true,
  },
  metric: {
    base: 'h-7 rounded-md border px-2.5 text-xs font-medium disabled:opacity-50',
    on: 'border-primary/60 bg-primary/15 text-primary',
    off: 'border-line text-muted hover:text-fg',
    ring: false,
  },
  interval: {
    base: 'h-7 min-w-9 rounded-md border px-2 text-xs font-medium',
    on: 'border-primary bg-primary/15 text-primary',
    off: 'border-line text-muted hover:border-line-strong hover:text-fg',
    ring: false,
  },
  cell: {
    base: 'h-6 w-6 rounded text-xs',
    on: 'bg-primary/20 text-primary',
    off: 'text-muted hover:bg-white/5 hover:text-fg',
    ring: false,
  },
};

export function toggleClass(look, active) {
  const l = LOOKS[look];
  return [l.base, active ? l.on : l.off, l.ring ? focusRing : ''].filter(Boolean).join(' ');
}

export function Toggle({ active, look = 'framed', children, ...rest }) {
  return (
    <button type="button" aria-pressed={active} className={toggleClass(look, active)} {...rest}>
      {children}
    </button>
  );
}
