// The panel in which a saved server is added or changed. The shell keeps it
// mounted, holds its record and runs its save sequence (server_save.js);
// the panel edits the record through `setRecord` and adds folders itself.
import { useCallback, useRef, useState } from 'react';
import { ArrowRight, FolderPlus, Import, KeyRound, Plus, Server, Trash2, X } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { Button, Checkbox, IconButton, InlineError, PasswordField, Select, Switch, TextArea, TextField } from '../shell/controls/index.js';
import { useModalFocus } from '../shell/controls/use_modal_focus.js';
import {
  CONFLICT_CHOICES,
  TAG_COLOURS,
  formatExcludes,
  hasEditInfo,
  isEditing,
  lastEdited,
  newMirror,
  newTunnel,
  parseExcludes,
  readPortField,
  readProxyPortField,
  removeAt,
  replaceAt,
  tunnelHasRemote,
  tunnelLocalPlaceholder,
  blankRecord,
} from './server_record.js';
import { HostImportDialog } from './HostImportDialog.jsx';
import { JumpViaSelect } from './JumpViaSelect.jsx';

const NOTES_PLACEHOLDER = 'Production API node, eu-west.\nMaintenance window: Sun 02:00–04:00 UTC\nDeploy: ./deploy.sh --prod\nPager: @ops-oncall';
const RUN_ON_CONNECT_PLACEHOLDER = 'e.g.\ncd /var/www\nsource .venv/bin/activate\ngit status';
const HOST_PLACEHOLDER = '192.168.1.10 or server.example.com';
const CONFLICT_TITLE =
  'Initial-sync conflict resolution: which side overwrites when a file exists on both with different content. Files missing on one side always copy across.';

const BLANK = blankRecord();

const AUTH_CHOICES = [
  { value: 'vault', label: 'Use a saved login' },
  { value: 'custom_pass', label: 'Type a password' },
  { value: 'custom_key', label: 'Use an SSH key' },
];
const PROXY_CHOICES = [
  { value: 'none', label: 'No proxy' },
  { value: 'socks5', label: 'SOCKS5' },
  { value: 'http', label: 'HTTP' },
];
const TUNNEL_CHOICES = [
  { value: 'D', label: 'Dynamic' },
  { value: 'L', label: 'Local' },
  { value: 'R', label: 'Remote' },
];

function Section({ title, action, children }) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <h3 className="text-xs font-medium text-muted">{title}</h3>
        {action}
      </div>
      {children}
    </section>
  );
}

function FolderRow({ record, set, folders, onReloadFolders, newFolder, setNewFolder }) {
  const add = async () => {
    const name = newFolder.name;
    if (!name.trim()) return;
    try {
      await invoke('add_folder', { name, parentId: null });
      setNewFolder({ open: false, name: '' });
      await Promise.resolve(onReloadFolders?.()).catch(() => {});
    } catch (e) {
      console.error('add_folder failed:', e);
    }
  };
  if (newFolder.open) {
    return (
      <div className="flex items-end gap-2">
        <TextField
          label="Folder"
          className="flex-1"
          value={newFolder.name}
          placeholder="Folder name…"
          autoFocus
          onChange={(e) => setNewFolder({ open: true, name: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />
        <Button variant="primary" onClick={add}>
          Add
        </Button>
        <IconButton size="md" tone="framed" title="Back to the folder list" icon={X} onClick={() => setNewFolder({ open: false, name: newFolder.name })} />
      </div>
    );
  }
  return (
    <div className="flex items-end gap-2">
      <Select label="Folder" className="flex-1" value={record.folderId} onChange={(e) => set({ folderId: e.target.value })}>
        <option value="">-- Root --</option>
        {folders.map((f) => (
          <option key={f.id} value={String(f.id)}>
            {f.name}
          </option>
        ))}
      </Select>
      <IconButton size="md" tone="framed" title="New folder" icon={FolderPlus} onClick={() => setNewFolder({ open: true, name: newFolder.name })} />
    </div>
  );
}

function ColourSwatches({ value, onPick }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-xs font-medium text-muted">Tag colour</span>
      <div className="flex flex-wrap items-center gap-2" role="radiogroup" aria-label="Tag colour">
        {TAG_COLOURS.map((c) => {
          const active = (value ?? null) === c.value;
          return (
            <button
              key={c.name}
              type="button"
              role="radio"
              aria-checked={active}
              title={c.name}
              aria-label={c.name}
              onClick={() => onPick(c.value)}
              className={`h-6 w-6 rounded-full border transition-transform hover:scale-110 ${active ? 'ring-2 ring-white ring-offset-2 ring-offset-[var(--surface)]' : ''} ${
                c.value ? 'border-transparent' : 'border-line-strong bg-raised'
              }`}
              style={c.value ? { background: c.value } : { background: 'rgb(var(--primary) / 0.35)' }}
            />
          );
        })}
      </div>
    </div>
  );
}

function LoginFields({ record, set, credentials, sshKeys }) {
  const login = credentials.find((c) => String(c.id) === record.credentialId) ?? null;
  return (
    <>
      <Select label="How to log in" value={record.authType} options={AUTH_CHOICES} onChange={(e) => set({ authType: e.target.value })} />
      {record.authType === 'vault' && (
        <>
          <Select label="Saved login" value={record.credentialId} onChange={(e) => set({ credentialId: e.target.value })}>
            <option value="">-- Pick one --</option>
            {credentials.map((c) => (
              <option key={c.id} value={String(c.id)}>
                {`${c.name} (${c.username ?? ''})`}
              </option>
            ))}
          </Select>
          {login && (
            <div className="flex items-center gap-2 rounded-lg border border-line bg-overlay px-3 py-2 text-sm" data-testid="saved-login-line">
              <KeyRound size={14} className="shrink-0 text-primary" aria-hidden="true" />
              <span className="text-muted">Sign in as</span>
              <span className="min-w-0 flex-1 truncate font-mono text-fg">{login.username || '—'}</span>
              <span className="shrink-0 text-xs text-faint">{login.auth_type === 'key' ? 'using key' : 'using password'}</span>
            </div>
          )}
        </>
      )}
      {(record.authType === 'custom_pass' || record.authType === 'custom_key') && (
        <TextField label="Username" value={record.username} placeholder="root" spellCheck={false} autoComplete="off" onChange={(e) => set({ username: e.target.value })} />
      )}
      {record.authType === 'custom_pass' && (
        <PasswordField label="Password" value={record.password} placeholder="••••••" onChange={(e) => set({ password: e.target.value, password_dirty: true })} />
      )}
      {record.authType === 'custom_key' && (
        <Select label="SSH key" value={record.keyId} onChange={(e) => set({ keyId: e.target.value })}>
          <option value="">-- Pick a key --</option>
          {sshKeys.map((k) => (
            <option key={k.id} value={String(k.id)}>
              {k.name}
            </option>
          ))}
        </Select>
      )}
    </>
  );
}

function TunnelRows({ tunnels, setTunnels }) {
  if (tunnels.length === 0) return <p className="text-xs text-faint">No port forwards.</p>;
  return (
    <div className="flex flex-col gap-2">
      {tunnels.map((t, i) => {
        const change = (patch) => setTunnels(replaceAt(tunnels, i, { ...t, ...patch }));
        return (
          <div key={t.rid ?? `i-${i}`} className="flex items-center gap-2" data-testid="tunnel-row">
            <Select aria-label="Forward type" className="w-[108px] shrink-0" value={t.type} options={TUNNEL_CHOICES} onChange={(e) => change({ type: e.target.value })} />
            <TextField aria-label="Local" className="min-w-0 flex-1" value={t.local ?? ''} placeholder={tunnelLocalPlaceholder(t.type)} spellCheck={false} onChange={(e) => change({ local: e.target.value })} />
            {tunnelHasRemote(t.type) && (
              <>
                <ArrowRight size={14} className="shrink-0 text-faint" aria-hidden="true" />
                <TextField aria-label="Remote" className="min-w-0 flex-1" value={t.remote ?? ''} placeholder="Remote (80)" spellCheck={false} onChange={(e) => change({ remote: e.target.value })} />
              </>
            )}
            <IconButton size="md" tone="framed" title="Remove port forward" icon={Trash2} danger onClick={() => setTunnels(removeAt(tunnels, i))} />
          </div>
        );
      })}
    </div>
  );
}

// The excludes text stays as typed while the field has the focus, so a
// trailing comma survives until the next name follows.
function ExcludesField({ excludes, onChange }) {
  const [draft, setDraft] = useState(null);
  return (
    <TextField
      aria-label="Excludes"
      className="min-w-0 flex-1"
      value={draft ?? formatExcludes(excludes)}
      placeholder="Excludes: .git, node_modules, *.swp"
      spellCheck={false}
      onFocus={() => setDraft(formatExcludes(excludes))}
      onBlur={() => setDraft(null)}
      onChange={(e) => {
        setDraft(e.target.value);
        onChange(parseExcludes(e.target.value));
      }}
    />
  );
}

function MirrorRows({ mirrors, setMirrors }) {
  if (mirrors.length === 0) return <p className="text-xs text-faint">No folder mirrors.</p>;
  return (
    <div className="flex flex-col gap-3">
      {mirrors.map((m, i) => {
        const change = (patch) => setMirrors(replaceAt(mirrors, i, { ...m, ...patch }));
        return (
          <div key={i} className="flex flex-col gap-2 rounded-lg border border-line bg-overlay/60 p-2.5" data-testid="mirror-row">
            <div className="flex items-center gap-2">
              <TextField aria-label="Local folder" className="min-w-0 flex-1" inputClassName="font-mono" value={m.local ?? ''} placeholder="/local/path" spellCheck={false} onChange={(e) => change({ local: e.target.value })} />
              <ArrowRight size={14} className="shrink-0 text-faint" aria-hidden="true" />
              <TextField aria-label="Remote folder" className="min-w-0 flex-1" inputClassName="font-mono" value={m.remote ?? ''} placeholder="/remote/path" spellCheck={false} onChange={(e) => change({ remote: e.target.value })} />
              <IconButton size="md" tone="framed" title="Remove mirror" icon={Trash2} danger onClick={() => setMirrors(removeAt(mirrors, i))} />
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <Checkbox label="Soft delete" checked={m.soft_delete !== false} onChange={(e) => change({ soft_delete: e.target.checked })} />
              <Select
                aria-label="Conflict resolution"
                title={CONFLICT_TITLE}
                className="w-[128px] shrink-0"
                value={m.conflict_resolution || 'local'}
                options={CONFLICT_CHOICES}
                onChange={(e) => change({ conflict_resolution: e.target.value })}
              />
              <ExcludesField excludes={m.excludes} onChange={(excludes) => change({ excludes })} />
            </div>
          </div>
        );
      })}
    </div>
  );
}

function LastEditedLine({ record }) {
  const { line, tooltip } = lastEdited(record.updatedAt, record.editedBy);
  return (
    <p className="text-xs text-faint" title={tooltip ?? undefined} data-testid="last-edited">
      {line}
    </p>
  );
}

// The shell may name the inputs either way: open / isOpen, record /
// formData, setRecord / setFormData, isEditing / isEdit, formError / error,
// onReloadFolders / onFoldersChanged, onReloadServers / onServersChanged.
export function ServerForm(props) {
  const {
    onSave,
    onClose,
    credentials = [],
    sshKeys = [],
    folders = [],
    servers = [],
  } = props;
  const open = Boolean(props.open ?? props.isOpen);
  const record = props.record ?? props.formData ?? BLANK;
  const setRecord = props.setRecord ?? props.setFormData;
  const editingProp = props.isEditing ?? props.isEdit;
  const formError = props.formError ?? props.error ?? null;
  const onReloadFolders = props.onReloadFolders ?? props.onFoldersChanged;
  const onReloadServers = props.onReloadServers ?? props.onServersChanged;
  const panelRef = useRef(null);
  const [saving, setSaving] = useState(false);
  // Both belong to the form and survive closing and reopening it.
  const [newFolder, setNewFolder] = useState({ open: false, name: '' });
  const [importOpen, setImportOpen] = useState(false);
  const close = useCallback(() => onClose?.(), [onClose]);
  useModalFocus(panelRef, open && !importOpen, close);

  const editing = editingProp ?? isEditing(record);
  const set = (patch) => setRecord((r) => ({ ...r, ...patch }));

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      await onSave?.();
    } finally {
      setSaving(false);
    }
  };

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
          <div className="flex flex-col gap-3">
            <TextField label="Name" value={record.name} placeholder="e.g. Work server" autoComplete="off" data-autofocus onChange={(e) => set({ name: e.target.value })} />
            <FolderRow record={record} set={set} folders={folders} onReloadFolders={onReloadFolders} newFolder={newFolder} setNewFolder={setNewFolder} />
            <ColourSwatches value={record.color} onPick={(color) => set({ color })} />
          </div>
          <div className="flex flex-col gap-3">
            <div className="flex gap-2">
              <TextField label="Host" className="min-w-0 flex-1" value={record.host} placeholder={HOST_PLACEHOLDER} spellCheck={false} autoComplete="off" onChange={(e) => set({ host: e.target.value })} />
              <TextField label="Port" className="w-[96px] shrink-0" type="number" min={1} max={65535} value={record.port ?? ''} onChange={(e) => set({ port: readPortField(e.target.value) })} />
            </div>
            <LoginFields record={record} set={set} credentials={credentials} sshKeys={sshKeys} />
          </div>
          <div className="flex flex-col gap-3">
            <Select label="Proxy" value={record.proxyType || 'none'} options={PROXY_CHOICES} onChange={(e) => set({ proxyType: e.target.value })} />
            {record.proxyType && record.proxyType !== 'none' && (
              <div className="flex gap-2">
                <TextField label="Proxy Host" className="min-w-0 flex-1" value={record.proxyHost ?? ''} spellCheck={false} onChange={(e) => set({ proxyHost: e.target.value })} />
                <TextField
                  label="Port"
                  className="w-[96px] shrink-0"
                  type="number"
                  value={record.proxyPort ? record.proxyPort : ''}
                  onChange={(e) => set({ proxyPort: readProxyPortField(e.target.value) })}
                />
              </div>
            )}
            <JumpViaSelect
              open={open}
              servers={servers}
              editedId={editing ? record.id : null}
              value={record.jumpHostId}
              onChange={(e) => set({ jumpHostId: e.target.value })}
            />
          </div>
          <Section
            title="Port forwarding"
            action={
              <Button size="sm" variant="ghost" icon={Plus} onClick={() => set({ tunnels: [...(record.tunnels ?? []), newTunnel()] })}>
                Add
              </Button>
            }
          >
            <TunnelRows tunnels={record.tunnels ?? []} setTunnels={(tunnels) => set({ tunnels })} />
          </Section>
          <Section
            title="Folder mirrors"
            action={
              <Button size="sm" variant="ghost" icon={Plus} onClick={() => set({ mirrors: [...(record.mirrors ?? []), newMirror()] })}>
                Add
              </Button>
            }
          >
            <MirrorRows mirrors={record.mirrors ?? []} setMirrors={(mirrors) => set({ mirrors })} />
          </Section>
          <div className="flex items-center justify-between gap-4 rounded-lg border border-line bg-overlay/60 px-3 py-2.5">
            <div className="min-w-0">
              <p className="text-sm font-medium text-fg">Autostart</p>
              <p className="text-xs text-muted">Open + connect this node automatically when the app launches.</p>
            </div>
            <Switch aria-label="Autostart" checked={Boolean(record.autostart)} onChange={(e) => set({ autostart: e.target.checked })} />
          </div>
          <div className="flex flex-col gap-1.5">
            <TextArea
              label="Notes"
              hint="Description, runbook, contacts — only for this server."
              rows={6}
              inputClassName="font-mono text-xs"
              value={record.notes ?? ''}
              placeholder={NOTES_PLACEHOLDER}
              onChange={(e) => set({ notes: e.target.value })}
            />
            {editing && hasEditInfo(record) && <LastEditedLine record={record} />}
          </div>
          <TextArea
            label="Run on connect"
            hint="Commands auto-run once on the first terminal. One per line."
            rows={4}
            spellCheck={false}
            inputClassName="font-mono text-xs"
            value={record.runOnConnect ?? ''}
            placeholder={RUN_ON_CONNECT_PLACEHOLDER}
            onChange={(e) => set({ runOnConnect: e.target.value })}
          />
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
