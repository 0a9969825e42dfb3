// The library view: the profile's command snippets and notes, searched
// together. The editor drawer of each kind and their state belong to the
// shell (`v`, see use_library.js), so an open editor outlives a switch of
// the view.
import { Lock, NotebookPen, Plus, Search, SquareTerminal } from 'lucide-react';
import { Button, TextField } from '../shell/controls/index.js';
import { RecordCard, ViewError, ViewHeading } from './RecordCard.jsx';
import { libraryEmptyText, matchingCommands, matchingNotes, noteTitle } from './library_rules.js';

const TABS = [
  { id: 'commands', label: 'Commands', icon: SquareTerminal },
  { id: 'notes', label: 'Notes', icon: NotebookPen },
];

export function LibraryView({ commands, notes, search, setSearch, tab, setTab, v }) {
  const shown = { commands: matchingCommands(commands, search), notes: matchingNotes(notes, search) };
  const list = shown[tab];
  return (
    <div className="custom-scrollbar h-full overflow-y-auto" data-testid="library-view">
      <div className="mx-auto flex max-w-6xl flex-col gap-5 p-6">
        <ViewHeading
          title="Library"
          line="Reusable snippets and freeform notes — encrypted with your profile key."
          badge={
            <span title="All entries are AES-256-GCM encrypted inside the current profile vault." className="inline-flex items-center gap-1 rounded-full bg-primary/10 px-2 py-0.5 text-2xs font-medium text-primary">
              <Lock size={11} aria-hidden="true" />
              Vault-locked
            </span>
          }
        />
        <div className="flex flex-wrap items-center gap-2">
          <TextField className="min-w-[200px] flex-1" icon={Search} aria-label="Search library" placeholder="Search title or content…" value={search} onChange={(e) => setSearch(e.target.value)} />
          <Button variant="primary" icon={Plus} onClick={tab === 'commands' ? v.addCommand : v.addNote}>
            {tab === 'commands' ? 'Add Command' : 'Add Note'}
          </Button>
        </div>
        <div role="tablist" aria-label="Library" className="flex gap-1 border-b border-line">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              onClick={() => setTab(t.id)}
              className={`-mb-px flex h-9 items-center gap-2 border-b-2 px-3 text-sm ${tab === t.id ? 'border-primary text-primary' : 'border-transparent text-muted hover:text-fg'}`}
            >
              <t.icon size={14} aria-hidden="true" />
              {t.label}
              <span className="rounded-full bg-raised px-1.5 text-2xs text-muted">{shown[t.id].length}</span>
            </button>
          ))}
        </div>
        <ViewError error={v.viewError} onDismiss={v.clearViewError} testId="library-error" />
        {list.length === 0 ? (
          <p className="rounded-xl border border-dashed border-line px-4 py-8 text-center text-sm text-muted">{libraryEmptyText(tab, search)}</p>
        ) : (
          <ul className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-3">
            {tab === 'commands'
              ? list.map((c) => (
                  <RecordCard key={c.id} testId="command-card" title={c.title} titleClassName="text-primary" editLabel="Edit command" deleteLabel="Delete command" onEdit={() => v.editCommand(c)} onDelete={() => v.deleteCommand(c)}>
                    <pre className="line-clamp-3 whitespace-pre-wrap break-all rounded-md bg-background px-2 py-1.5 font-mono text-xs text-muted">{c.content}</pre>
                  </RecordCard>
                ))
              : list.map((n) => (
                  <RecordCard key={n.id} testId="note-card" title={noteTitle(n)} editLabel="Edit note" deleteLabel="Delete note" onEdit={() => v.editNote(n)} onDelete={() => v.deleteNote(n)}>
                    <button type="button" onClick={() => v.editNote(n)} className="line-clamp-4 whitespace-pre-wrap break-words text-left text-xs text-muted hover:text-fg">
                      {n.body}
                    </button>
                  </RecordCard>
                ))}
          </ul>
        )}
      </div>
    </div>
  );
}
