// The pane's path field with folder completion: typing lists the parent
// folder of what was typed (after a short pause) and suggests its entries.
import { useEffect, useMemo, useRef, useState } from 'react';
import { File, Folder } from 'lucide-react';
import { completionParts } from './file_paths.js';
import { suggestionsFor } from './file_listing.js';

const SUGGEST_WAIT_MS = 220;
const HIDE_AFTER_BLUR_MS = 250;

export function PathBar({ text, onText, provider, currentDir, entries, onNavigate, disabled }) {
  const [focused, setFocused] = useState(false);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [suggest, setSuggest] = useState({ dir: null, entries: [] });
  const inputRef = useRef(null);
  const hideTimer = useRef(0);

  const parts = completionParts(text);
  useEffect(() => {
    if (!focused || !parts || parts.folder === currentDir || parts.folder === suggest.dir) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      provider
        .list(parts.folder)
        .then((r) => live && setSuggest({ dir: r.currentPath, entries: r.entries }))
        .catch(() => {});
    }, SUGGEST_WAIT_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [focused, parts?.folder, currentDir, suggest.dir, provider]);
  useEffect(() => () => clearTimeout(hideTimer.current), []);

  const suggestions = useMemo(
    () =>
      open && focused
        ? suggestionsFor(parts, { currentDir, currentEntries: entries, suggestDir: suggest.dir, suggestEntries: suggest.entries })
        : [],
    [open, focused, parts?.folder, parts?.leaf, currentDir, entries, suggest],
  );

  const choose = (entry) => {
    onText(entry.path);
    setOpen(false);
    setHighlight(-1);
    if (entry.isDir) onNavigate(entry.path);
  };

  const onKeyDown = (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (highlight >= 0 && highlight < suggestions.length) {
        choose(suggestions[highlight]);
      } else if (text.trim() !== '') {
        setOpen(false);
        inputRef.current?.blur();
        onNavigate(text.trim());
      }
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (suggestions.length === 0) return;
      e.preventDefault();
      const n = suggestions.length;
      if (e.key === 'ArrowDown') setHighlight((h) => (h < 0 ? 0 : (h + 1) % n));
      else setHighlight((h) => (h < 0 ? n - 1 : (h - 1 + n) % n));
    } else if (e.key === 'Escape') {
      if (open) {
        e.stopPropagation();
        setOpen(false);
      }
    }
  };

  return (
    <div className="relative min-w-0 flex-1">
      <input
        ref={inputRef}
        value={text}
        placeholder="Path…"
        aria-label="Path"
        spellCheck={false}
        disabled={disabled}
        onChange={(e) => {
          onText(e.target.value);
          setHighlight(-1);
          setOpen(true);
        }}
        onFocus={() => {
          clearTimeout(hideTimer.current);
          setFocused(true);
          setOpen(true);
        }}
        onBlur={() => {
          hideTimer.current = setTimeout(() => {
            setFocused(false);
            setOpen(false);
          }, HIDE_AFTER_BLUR_MS);
        }}
        onKeyDown={onKeyDown}
        className="h-7 w-full min-w-0 rounded-md border border-line bg-overlay px-2 font-mono text-xs text-fg outline-none placeholder:text-faint hover:border-line-strong focus:border-primary/70 focus:ring-2 focus:ring-primary/25 disabled:opacity-60"
      />
      {suggestions.length > 0 && (
        <ul
          role="listbox"
          aria-label="Path suggestions"
          className="custom-scrollbar absolute left-0 right-0 top-8 z-30 max-h-60 overflow-y-auto rounded-md border border-line-strong bg-surface py-1 shadow-card"
        >
          {suggestions.map((s, i) => (
            <li
              key={s.path}
              role="option"
              aria-selected={i === highlight}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => choose(s)}
              className={`flex cursor-pointer items-center gap-2 px-2 py-1 text-xs ${i === highlight ? 'bg-primary/15 text-fg' : 'text-muted hover:bg-white/5'}`}
            >
              {s.isDir ? <Folder size={13} className="shrink-0 text-primary" aria-hidden="true" /> : <File size={13} className="shrink-0 text-faint" aria-hidden="true" />}
              <span className="min-w-0 flex-1 truncate">{s.name}</span>
              {s.isDir && <span className="rounded bg-raised px-1 text-2xs text-faint">dir</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
