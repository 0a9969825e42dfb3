import { describe, expect, it } from 'vitest';
import { badgeClass } from './Badge.jsx';

// Each look keeps the classes the views drew before there was one badge.
const CASES = [
  ['tag', 'green', '', 'inline-flex shrink-0 items-center rounded border px-1.5 text-2xs font-medium leading-4 border-emerald-500/30 bg-emerald-500/10 text-emerald-300'],
  ['tag', undefined, '', 'inline-flex shrink-0 items-center rounded border px-1.5 text-2xs font-medium leading-4 border-line bg-white/5 text-muted'],
  ['chip', 'err', '', 'shrink-0 rounded px-1.5 py-px text-2xs font-medium bg-red-500/15 text-red-300'],
  ['chip', 'unknown', 'w-14', 'shrink-0 rounded px-1.5 py-px text-2xs font-medium bg-white/5 text-muted w-14'],
  ['pill', 'primary', '', 'shrink-0 whitespace-pre rounded-full px-2 py-0.5 text-2xs font-medium bg-primary/15 text-primary'],
  ['role', 'amber', '', 'inline-flex shrink-0 items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium border-amber-500/30 bg-amber-500/10 text-amber-300'],
  ['letter', undefined, '', 'flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-raised text-sm font-semibold'],
];

describe('badge looks', () => {
  it.each(CASES)('%s / %s', (look, tone, extra, want) => {
    expect(badgeClass(look, tone, extra)).toBe(want);
  });
});
