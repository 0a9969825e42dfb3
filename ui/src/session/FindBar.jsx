// The find bar over a terminal: Enter finds the next match, Shift+Enter the
// previous one, Escape closes it (clearing the marks and giving the keyboard
// back to the terminal), Ctrl+F again selects the text.
const SEARCH_OPTIONS = {
  caseSensitive: false,
  decorations: {
    matchBackground: '#facc15',
    matchBorder: '#facc15',
    matchOverviewRuler: '#facc15',
    activeMatchBackground: '#f97316',
    activeMatchBorder: '#f97316',
    activeMatchColorOverviewRuler: '#f97316',
  },
};

export function FindBar({ searchRef, termRef, inputRef, text, setText, onClose }) {
  const find = (backwards) => {
    if (!text) return;
    if (backwards) searchRef.current?.findPrevious(text, SEARCH_OPTIONS);
    else searchRef.current?.findNext(text, SEARCH_OPTIONS);
  };
  const closeFind = () => {
    onClose();
    searchRef.current?.clearDecorations();
    termRef.current?.focus();
  };

  return (
    <div className="absolute right-3 top-2 z-20 flex items-center gap-1 rounded-md border border-line-strong bg-raised p-1 shadow-xl">
      <input
        ref={inputRef}
        autoFocus
        value={text}
        placeholder="Find"
        aria-label="Find in terminal"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            e.preventDefault();
            find(e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            closeFind();
          } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') {
            e.preventDefault();
            e.currentTarget.select();
          }
        }}
        className="h-7 w-48 rounded bg-overlay px-2 text-xs text-fg outline-none ring-1 ring-line-strong focus:ring-primary"
      />
      <FindButton label="Previous match (Shift+Enter)" onClick={() => find(true)}>
        ↑
      </FindButton>
      <FindButton label="Next match (Enter)" onClick={() => find(false)}>
        ↓
      </FindButton>
      <FindButton label="Close (Esc)" onClick={closeFind}>
        ✕
      </FindButton>
    </div>
  );
}

function FindButton({ label, onClick, children }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-white/5 hover:text-fg focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-primary"
    >
      {children}
    </button>
  );
}
