// A pane's toolbar: up, the path bar, recent folders, refresh, browse (local
// only), new folder and select all.
import { useState } from 'react';
import { ArrowUpFromLine, Clock, FolderOpen, FolderPlus, HardDrive, RefreshCw, Server } from 'lucide-react';
import { IconButton } from '../shell/controls/index.js';
import { PathBar } from './PathBar.jsx';

const RECENT_CLOSE_MS = 200;

function RecentFolders({ folders, disabled, onNavigate }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative">
      <IconButton
        title="Recent directories"
        icon={Clock}
        disabled={folders.length === 0 || disabled}
        onClick={() => setOpen((o) => !o)}
        onBlur={() => setTimeout(() => setOpen(false), RECENT_CLOSE_MS)}
        aria-expanded={open}
      />
      {open && folders.length > 0 && (
        <div className="absolute right-0 top-8 z-30 w-64 rounded-md border border-line-strong bg-surface py-1 shadow-card">
          <p className="px-3 pb-1 pt-0.5 text-2xs font-semibold uppercase tracking-wider text-faint">Recent</p>
          {folders.map((p) => (
            <button
              key={p}
              type="button"
              title={p}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setOpen(false);
                onNavigate(p);
              }}
              className="block w-full truncate px-3 py-1 text-left font-mono text-xs text-muted hover:bg-white/5 hover:text-fg"
            >
              {p}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function PaneToolbar({ provider, remote, listing, disabled, onBrowse, onNewFolder, selectAll }) {
  const { currentDir, entries, pathText, setPathText, navigate, refresh, loading, recent } = listing;
  return (
    <div className="flex h-10 shrink-0 items-center gap-1 border-b border-line px-2">
      <span title={provider.label} className="flex h-7 w-5 shrink-0 items-center justify-center text-faint">
        {remote ? <Server size={13} aria-hidden="true" /> : <HardDrive size={13} aria-hidden="true" />}
      </span>
      <IconButton title="Up" icon={ArrowUpFromLine} onClick={() => navigate(provider.parentPath(currentDir))} disabled={!currentDir || disabled} />
      <PathBar
        text={pathText}
        onText={setPathText}
        provider={provider}
        currentDir={currentDir}
        entries={entries}
        onNavigate={navigate}
        disabled={disabled}
      />
      <RecentFolders folders={recent.filter((p) => p !== currentDir)} disabled={disabled} onNavigate={navigate} />
      <IconButton title="Refresh" icon={RefreshCw} spin={loading} onClick={refresh} disabled={disabled} />
      {!remote && <IconButton title="Browse for folder" icon={FolderOpen} onClick={onBrowse} disabled={disabled} />}
      <IconButton title="New Folder" icon={FolderPlus} onClick={onNewFolder} disabled={disabled || !currentDir} />
      <IconButton title={selectAll.title} icon={selectAll.icon} onClick={selectAll.onClick} disabled={selectAll.disabled} />
    </div>
  );
}
