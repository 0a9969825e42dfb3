// The library beside a session's terminals: snippets to run or paste into
// the active terminal, notes, and the server's own notes, edited in place.
import { Copy, Library, Loader2, RefreshCw, X } from 'lucide-react';
import { Button } from '../shell/controls/index.js';
import { panelMatches, previewLine } from './session_library.js';
import { useSessionLibrary } from './use_session_library.js';

const TAB_NAMES = { commands: 'Commands', notes: 'Notes', node: 'Node' };
const field = 'w-full rounded-md border border-line bg-overlay px-2 py-1.5 text-xs text-fg outline-none focus:border-primary';
const iconButton = 'flex h-7 w-7 items-center justify-center rounded text-faint hover:bg-white/5 hover:text-fg disabled:opacity-50';
const saveKey = (e, save) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    save();
  }
};

function Empty({ title, line }) {
  return (
    <div className="px-4 py-10 text-center">
      <p className="text-sm font-semibold text-fg">{title}</p>
      <p className="mt-1 text-xs text-muted">{line}</p>
    </div>
  );
}

function CommandCard({ c, lib }) {
  const open = lib.edit?.kind === 'command' && lib.edit.id === c.id;
  if (open) {
    const e = lib.edit;
    const cancel = (ev) => ev.key === 'Escape' && (ev.preventDefault(), lib.cancelEdit());
    return (
      <li className="flex flex-col gap-2 rounded-lg border border-primary/40 bg-background p-2" data-testid="panel-command">
        <input className={field} placeholder="Title" aria-label="Title" autoFocus value={e.title} onKeyDown={cancel} onChange={(ev) => lib.setEdit({ ...e, title: ev.target.value })} />
        <textarea
          className={`${field} resize-none font-mono`}
          rows={5}
          placeholder="Command body — runnable in shell"
          aria-label="Command body"
          value={e.body}
          onKeyDown={(ev) => (cancel(ev), saveKey(ev, lib.saveEdit))}
          onChange={(ev) => lib.setEdit({ ...e, body: ev.target.value })}
        />
        <div className="flex justify-end gap-1">
          <Button size="sm" variant="ghost" disabled={lib.editSaving} onClick={lib.cancelEdit}>
            Cancel
          </Button>
          <Button size="sm" variant="primary" title="Save (Ctrl+Enter)" busy={lib.editSaving} disabled={!lib.editIsChanged} onClick={lib.saveEdit}>
            Save
          </Button>
        </div>
      </li>
    );
  }
  return (
    <li className="flex flex-col gap-1.5 rounded-lg border border-line bg-background p-2" data-testid="panel-command">
      <p className="truncate text-xs font-semibold text-fg">{c.title}</p>
      <p className="truncate font-mono text-2xs text-muted" title={c.content}>
        {previewLine(c.content)}
      </p>
      <div className="flex gap-1">
        <Button size="sm" variant="primary" title="Run in active terminal (writes + Enter)" onClick={() => lib.run(c)}>
          Run
        </Button>
        <Button size="sm" title="Paste into active terminal (no Enter)" onClick={() => lib.paste(c.content)}>
          Paste
        </Button>
        <Button size="sm" variant="ghost" title="Edit command inline" onClick={() => lib.openCommand(c)}>
          Edit
        </Button>
      </div>
    </li>
  );
}

function NoteCard({ n, lib }) {
  const open = lib.edit?.kind === 'note' && lib.edit.id === n.id;
  const e = open ? lib.edit : null;
  return (
    <li className={`flex flex-col rounded-lg border bg-background ${open ? 'border-primary/40' : 'border-line'}`} data-testid="panel-note">
      <button type="button" onClick={() => lib.toggleNote(n)} className="flex min-w-0 flex-col gap-0.5 p-2 text-left">
        <span className="truncate text-xs font-semibold text-fg">{(open ? e.title : n.title) || 'Untitled'}</span>
        {!open && (n.body ? <span className="truncate text-2xs text-muted">{previewLine(n.body).replace(/ \.\.\.$/, '')}</span> : <em className="text-2xs text-faint">(empty)</em>)}
      </button>
      {open && (
        <div className="flex flex-col gap-2 px-2 pb-2">
          <input className={field} placeholder="Title" aria-label="Title" value={e.title} onChange={(ev) => lib.setEdit({ ...e, title: ev.target.value })} onKeyDown={(ev) => saveKey(ev, lib.saveEdit)} />
          <textarea
            className={`${field} resize-none`}
            rows={6}
            autoFocus
            placeholder="Note body — markdown, paths, snippets…"
            aria-label="Note body"
            value={e.body}
            onKeyDown={(ev) => saveKey(ev, lib.saveEdit)}
            onChange={(ev) => lib.setEdit({ ...e, body: ev.target.value })}
          />
          <div className="flex justify-end gap-1">
            <Button size="sm" variant="ghost" title="Copy current body to clipboard" onClick={() => lib.copy(e.body)}>
              Copy
            </Button>
            <Button size="sm" title="Paste body into active terminal (no Enter)" onClick={() => lib.paste(e.body)}>
              Paste
            </Button>
            <Button size="sm" variant="primary" title={lib.editIsChanged ? 'Save changes (Ctrl+Enter)' : 'No unsaved changes'} busy={lib.editSaving} disabled={!lib.editIsChanged} onClick={lib.saveEdit}>
              Save
            </Button>
          </div>
        </div>
      )}
    </li>
  );
}

function NodeNotes({ lib, serverId, serverName }) {
  const busy = lib.node.saving || !lib.nodeIsChanged;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 p-3">
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-xs font-semibold text-fg">{serverName || `Node #${serverId}`}</span>
        <Button size="sm" variant="ghost" icon={Copy} title="Copy current draft to clipboard" disabled={!lib.node.draft} onClick={() => lib.copy(lib.node.draft)}>
          Copy
        </Button>
      </div>
      <textarea
        className={`${field} min-h-[120px] flex-1 resize-none`}
        aria-label="Server notes"
        placeholder={'Notes for this node — paths, credentials hints, runbook steps…\nSaved on tab switch or Ctrl+Enter.'}
        value={lib.node.draft}
        onChange={(e) => lib.setNodeDraft(e.target.value)}
        onKeyDown={(e) => saveKey(e, lib.saveNode)}
      />
      <div className="flex justify-end gap-1">
        <Button size="sm" variant="ghost" title="Revert to last saved version" disabled={busy} onClick={lib.revertNode}>
          Revert
        </Button>
        <Button size="sm" variant="primary" title="Save (Ctrl+Enter, auto-saves on tab switch)" busy={lib.node.saving} disabled={busy} onClick={lib.saveNode}>
          Save
        </Button>
      </div>
    </div>
  );
}

export function SessionLibraryPanel({ sessionId, serverId, serverName, terminalId, onClose, hidden }) {
  const lib = useSessionLibrary({ sessionId, serverId, terminalId, onClose });
  const tabs = lib.tabs ? ['commands', 'notes', 'node'] : ['commands', 'notes'];
  const counts = { commands: lib.commands.length, notes: lib.notes.length };
  const items = lib.tab === 'node' ? [] : panelMatches(lib.tab === 'commands' ? lib.commands : lib.notes, lib.search, lib.tab);
  const head = lib.tab === 'node' && serverName ? `Library · Node · ${serverName}` : `Library · ${TAB_NAMES[lib.tab]}`;
  let body;
  if (lib.loading) {
    body = (
      <div className="flex items-center justify-center gap-2 py-10 text-xs text-muted" role="status">
        <Loader2 size={14} className="animate-spin text-primary" aria-hidden="true" />
        {`Loading ${TAB_NAMES[lib.tab].toLowerCase()}...`}
      </div>
    );
  } else if (lib.tab === 'node') {
    body = <NodeNotes lib={lib} serverId={serverId} serverName={serverName} />;
  } else if (items.length === 0) {
    body =
      lib.tab === 'commands' ? (
        <Empty title="No Commands Found" line={lib.search ? 'No matches for your search query.' : 'Save commands in the main app to surface them here.'} />
      ) : (
        <Empty title="No Notes Found" line={lib.search ? 'No matches for your search query.' : 'Add notes from the Notes tab to surface them here.'} />
      );
  } else {
    body = (
      <ul className="flex flex-col gap-2 p-3">
        {lib.tab === 'commands' ? items.map((c) => <CommandCard key={c.id} c={c} lib={lib} />) : items.map((n) => <NoteCard key={n.id} n={n} lib={lib} />)}
      </ul>
    );
  }
  return (
    <section aria-label="Library" data-testid="tool-panel-cmds" className={`${hidden ? 'hidden' : 'flex'} h-full min-w-0 flex-1 flex-col bg-surface`}>
      <header className="flex h-10 shrink-0 items-center gap-2 border-b border-line px-3">
        <Library size={14} className="shrink-0 text-faint" aria-hidden="true" />
        <h3 className="min-w-0 flex-1 truncate text-sm font-semibold text-fg">{head}</h3>
        <button type="button" title="Refresh list" aria-label="Refresh list" className={iconButton} disabled={lib.loading} onClick={lib.refresh}>
          <RefreshCw size={14} className={lib.loading ? 'animate-spin' : ''} aria-hidden="true" />
        </button>
        <button type="button" title="Close Panel" aria-label="Close Panel" className={iconButton} onClick={lib.close}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <div role="tablist" aria-label="Library" className={`grid shrink-0 border-b border-line ${tabs.length === 3 ? 'grid-cols-3' : 'grid-cols-2'}`}>
        {tabs.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={lib.tab === t}
            onClick={() => lib.changeTab(t)}
            className={`-mb-px flex h-9 items-center justify-center gap-1.5 border-b-2 text-xs ${lib.tab === t ? 'border-primary text-primary' : 'border-transparent text-muted hover:text-fg'}`}
          >
            {TAB_NAMES[t]}
            {t !== 'node' && <span className="rounded-full bg-raised px-1.5 text-2xs">{counts[t]}</span>}
            {t === 'node' && lib.nodeIsChanged && <span className="text-amber-400" title="Unsaved server notes">●</span>}
          </button>
        ))}
      </div>
      {lib.tab !== 'node' && (
        <div className="shrink-0 border-b border-line p-2">
          <input
            className={field}
            aria-label="Search library"
            placeholder={lib.tab === 'commands' ? 'Search commands (title + body)...' : 'Search notes (title + body)...'}
            value={lib.search}
            onChange={(e) => lib.setSearch(e.target.value)}
          />
        </div>
      )}
      <div className="custom-scrollbar flex min-h-0 flex-1 flex-col overflow-y-auto">{body}</div>
    </section>
  );
}
