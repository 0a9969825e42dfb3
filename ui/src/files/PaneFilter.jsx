// The name filter under a pane's toolbar, with the count of what it shows.
import { Search, X } from 'lucide-react';
import { focusRing } from '../shell/controls/index.js';

export function PaneFilter({ filter, setFilter, shown, total }) {
  return (
    <div className="flex h-8 shrink-0 items-center gap-2 border-b border-line px-2">
      <Search size={13} className="shrink-0 text-faint" aria-hidden="true" />
      <input
        value={filter}
        placeholder="Filter by name…"
        aria-label="Filter by name"
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            setFilter('');
            e.currentTarget.blur();
          }
        }}
        className="h-6 min-w-0 flex-1 bg-transparent text-xs text-fg outline-none placeholder:text-faint"
      />
      {filter !== '' && (
        <>
          <span className="shrink-0 text-2xs tabular-nums text-faint" data-testid="filter-count">
            {shown}/{total}
          </span>
          <button type="button" title="Clear filter" aria-label="Clear filter" onClick={() => setFilter('')} className={`rounded p-0.5 text-faint hover:text-fg ${focusRing}`}>
            <X size={12} aria-hidden="true" />
          </button>
        </>
      )}
    </div>
  );
}
