// The command history popup over the whole window: find a command run
// before in any terminal and put it back into this one.
import { useEffect, useId, useLayoutEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { History, Search, X } from 'lucide-react';
import { Checkbox } from '../shell/controls/index.js';
import { ageText, emptyHistoryText } from './history_rules.js';
import { useCommandHistory } from './use_command_history.js';

export function HistoryPopup({ open, filterServerId, onInsert, onClose }) {
  const h = useCommandHistory({ open, filterServerId, onInsert, onClose });
  const titleId = useId();
  const inputRef = useRef(null);
  const listRef = useRef(null);

  // The search takes the keyboard as the popup is drawn, before the next key
  // event: what is typed straight after Ctrl+R must not reach the shell.
  useLayoutEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open, filterServerId]);

  useEffect(() => {
    listRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [h.selection, h.rows.length]);

  if (!open) return null;
  const now = Date.now();
  return createPortal(
    <div
      className="fixed inset-0 z-[1200] flex justify-center bg-black/60 px-4 pt-[10vh]"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid="history-popup"
        onKeyDown={h.onKeyDown}
        className="flex h-fit max-h-[70vh] w-full max-w-[720px] flex-col rounded-xl border border-line bg-surface font-mono shadow-card"
      >
        <header className="flex h-11 shrink-0 items-center gap-2 border-b border-line px-4">
          <History size={15} className="shrink-0 text-primary" aria-hidden="true" />
          <h2 id={titleId} className="min-w-0 flex-1 truncate text-sm font-semibold text-fg">
            Command History
          </h2>
          {filterServerId !== null && (
            <Checkbox label="This server only" className="text-xs" checked={h.onlyThisServer} onChange={(e) => h.setOnlyThisServer(e.target.checked)} />
          )}
          <button type="button" aria-label="Close" title="Close" onClick={onClose} className="flex h-7 w-7 items-center justify-center rounded-md text-faint hover:bg-white/5 hover:text-fg">
            <X size={15} aria-hidden="true" />
          </button>
        </header>
        <div className="flex h-11 shrink-0 items-center gap-2 border-b border-line px-4">
          <Search size={14} className="shrink-0 text-faint" aria-hidden="true" />
          <input
            ref={inputRef}
            value={h.search}
            onChange={(e) => h.setSearch(e.target.value)}
            placeholder="Search command history…"
            aria-label="Search command history"
            spellCheck={false}
            className="h-8 min-w-0 flex-1 bg-transparent text-sm text-fg outline-none placeholder:text-faint"
          />
          <span className="shrink-0 text-xs text-faint" data-testid="history-count">
            {h.rows.length}
          </span>
        </div>
        <ul ref={listRef} role="listbox" aria-label="Commands" className="custom-scrollbar min-h-0 flex-1 overflow-y-auto py-1">
          {h.rows.length === 0 ? (
            <li className="px-4 py-6 text-center text-xs text-muted">{emptyHistoryText(h.error, h.search)}</li>
          ) : (
            h.rows.map((row, i) => {
              const on = i === h.selection;
              return (
                <li
                  key={row.id}
                  role="option"
                  aria-selected={on}
                  onMouseMove={() => !on && h.setSelection(i)}
                  onClick={() => h.choose(i, false)}
                  className={`cursor-pointer px-4 py-1.5 ${on ? 'bg-primary/15' : ''}`}
                >
                  <div className={`whitespace-pre-wrap break-all text-sm ${on ? 'text-primary' : 'text-fg'}`}>{row.command}</div>
                  <div className="mt-0.5 text-2xs text-faint">
                    <span title={new Date(row.ts).toISOString()}>{ageText(row.ts, now)}</span>
                    {row.server_name && <span>{` · ${row.server_name}`}</span>}
                  </div>
                </li>
              );
            })
          )}
        </ul>
        <footer className="flex h-9 shrink-0 items-center gap-4 border-t border-line px-4 text-2xs text-faint">
          <span>
            <kbd className="text-muted">Enter</kbd> insert
          </span>
          <span>
            <kbd className="text-muted">Shift+Enter</kbd> insert + run
          </span>
          <span>
            <kbd className="text-muted">Esc</kbd> close
          </span>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
