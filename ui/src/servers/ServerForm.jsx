// The panel in which a saved server is added or changed. The shell keeps it
// mounted, holds its record and runs its save sequence (server_save.js);
// the panel edits the record through `setRecord` and adds folders itself.
import { Import, Server, X } from 'lucide-react';
import { Button, InlineError } from '../shell/controls/index.js';
import { HostImportDialog } from './HostImportDialog.jsx';
import { ConnectionSection, IdentitySection, RouteSection } from './ServerFormHost.jsx';
import { ExtrasSection, ListSections } from './ServerFormExtras.jsx';
import { useServerForm } from './use_server_form.js';

// The inputs are read by useServerForm, under either of their two names.
export function ServerForm(props) {
  const { credentials = [], sshKeys = [], folders = [], servers = [] } = props;
  const { open, record, set, editing, formError, close, panelRef, saving, save, newFolder, setNewFolder, importOpen, setImportOpen, onReloadFolders, onReloadServers } =
    useServerForm(props);

  return (
    <div className={`fixed inset-0 z-drawer ${open ? '' : 'pointer-events-none'}`} aria-hidden={open ? undefined : 'true'} data-testid="server-form-layer">
      <div
        className={`absolute inset-0 bg-black/50 backdrop-blur-sm transition-opacity duration-500 ${open ? 'opacity-100' : 'opacity-0'}`}
        onMouseDown={close}
      />
      <aside
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label="Server details"
        tabIndex={-1}
        inert={open ? undefined : true}
        data-testid="server-form"
        className={`absolute right-0 top-0 flex h-full w-full max-w-[450px] flex-col border-l border-line bg-surface shadow-drawer transition-[transform,opacity,visibility] duration-500 ease-out ${
          open ? 'visible translate-x-0 opacity-100' : 'invisible translate-x-full opacity-0'
        }`}
      >
        <header className="flex h-14 shrink-0 items-center gap-2 border-b border-line px-5">
          <Server size={18} className="shrink-0 text-primary" aria-hidden="true" />
          <h2 className="min-w-0 flex-1 truncate text-base font-semibold text-fg">Server details</h2>
          {!editing && (
            <Button variant="ghost" size="sm" icon={Import} title="Import from ~/.ssh/config" onClick={() => setImportOpen(true)}>
              Import from ~/.ssh/config
            </Button>
          )}
          <button type="button" aria-label="Close" title="Close" className="-mr-2 flex h-8 w-8 items-center justify-center rounded-md text-faint hover:bg-white/5 hover:text-fg" onClick={close}>
            <X size={17} aria-hidden="true" />
          </button>
        </header>
        <div className="custom-scrollbar flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto px-5 py-4">
          {formError && <InlineError testId="server-form-error">{formError}</InlineError>}
          <IdentitySection record={record} set={set} folders={folders} onReloadFolders={onReloadFolders} newFolder={newFolder} setNewFolder={setNewFolder} />
          <ConnectionSection record={record} set={set} credentials={credentials} sshKeys={sshKeys} />
          <RouteSection open={open} record={record} set={set} servers={servers} editing={editing} />
          <ListSections record={record} set={set} />
          <ExtrasSection record={record} set={set} editing={editing} />
        </div>
        <footer className="flex shrink-0 items-center justify-end gap-2 border-t border-line px-5 py-3">
          <Button variant="primary" busy={saving} onClick={save} data-testid="server-form-save">
            {editing ? 'Save changes' : 'Save server'}
          </Button>
        </footer>
      </aside>
      <HostImportDialog open={importOpen} onClose={() => setImportOpen(false)} onReloadServers={onReloadServers} />
    </div>
  );
}
