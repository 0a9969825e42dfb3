// The server form's first part: the name, folder and tag colour; the host,
// port and login; the route (proxy and jump host).
import { FolderPlus, KeyRound, X } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { Button, IconButton, PasswordField, Select, TextField } from '../shell/controls/index.js';
import { TAG_COLOURS, readPortField, readProxyPortField } from './server_record.js';
import { JumpViaSelect } from './JumpViaSelect.jsx';

const HOST_PLACEHOLDER = '192.168.1.10 or server.example.com';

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

export function IdentitySection({ record, set, folders, onReloadFolders, newFolder, setNewFolder }) {
  return (
    <div className="flex flex-col gap-3">
      <TextField label="Name" value={record.name} placeholder="e.g. Work server" autoComplete="off" data-autofocus onChange={(e) => set({ name: e.target.value })} />
      <FolderRow record={record} set={set} folders={folders} onReloadFolders={onReloadFolders} newFolder={newFolder} setNewFolder={setNewFolder} />
      <ColourSwatches value={record.color} onPick={(color) => set({ color })} />
    </div>
  );
}

export function ConnectionSection({ record, set, credentials, sshKeys }) {
  return (
    <div className="flex flex-col gap-3">
      <div className="flex gap-2">
        <TextField label="Host" className="min-w-0 flex-1" value={record.host} placeholder={HOST_PLACEHOLDER} spellCheck={false} autoComplete="off" onChange={(e) => set({ host: e.target.value })} />
        <TextField label="Port" className="w-[96px] shrink-0" type="number" min={1} max={65535} value={record.port ?? ''} onChange={(e) => set({ port: readPortField(e.target.value) })} />
      </div>
      <LoginFields record={record} set={set} credentials={credentials} sshKeys={sshKeys} />
    </div>
  );
}

export function RouteSection({ open, record, set, servers, editing }) {
  return (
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
  );
}
