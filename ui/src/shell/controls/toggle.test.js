import { describe, expect, it } from 'vitest';
import { toggleClass } from './Toggle.jsx';
import { focusRing } from './field_frame.js';

// Each look keeps the classes its view drew before there was one toggle.
const CASES = [
  ['framed', true, `inline-flex h-7 shrink-0 items-center gap-1.5 rounded-md border px-2 text-xs border-primary/60 bg-primary/15 text-fg ${focusRing}`],
  ['framed', false, `inline-flex h-7 shrink-0 items-center gap-1.5 rounded-md border px-2 text-xs border-line text-muted hover:bg-white/5 hover:text-fg ${focusRing}`],
  ['tab', true, `inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-xs font-medium bg-white/10 text-fg ${focusRing}`],
  ['metric', false, 'h-7 rounded-md border px-2.5 text-xs font-medium disabled:opacity-50 border-line text-muted hover:text-fg'],
  ['cell', true, 'h-6 w-6 rounded text-xs bg-primary/20 text-primary'],
];

describe('toggle looks', () => {
  it.each(CASES)('%s, pressed %s', (look, active, want) => {
    expect(toggleClass(look, active)).toBe(want);
  });
});
