// Shared look of every text-like field, so inputs, selects and text areas
// line up in one form.
export const FIELD_CLASS =
  'w-full rounded-lg border border-line bg-overlay px-3 text-sm text-fg placeholder:text-faint outline-none transition-colors hover:border-line-strong focus:border-primary/70 focus-visible:outline-none focus:ring-2 focus:ring-primary/25 disabled:opacity-60 aria-[invalid=true]:border-red-500/60';

export const FIELD_HEIGHT = 'h-9';

// The keyboard focus mark of buttons and other controls that are not fields.
export const focusRing = 'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-primary';
