// Connect to a host that is not saved yet: the form checks the input and
// hands a QuickAuth record to the shell, which opens the session tab and
// keeps the host as a server at the root of the profile.
import { useEffect, useRef, useState } from 'react';
import { KeyRound, Lock, Zap } from 'lucide-react';
import { Button, Dialog, PasswordField, TextArea, TextField } from '../shell/controls/index.js';
import { quickPortFromText, quickStart, submitQuick } from './quick_auth.js';

const HOST_PLACEHOLDER = '192.168.1.10 or server.example.com';
const KEY_PLACEHOLDER = '-----BEGIN OPENSSH PRIVATE KEY-----';

function ModeSwitch({ mode, onChange }) {
  const item = (value, label, Icon) => (
    <button
      type="button"
      role="radio"
      aria-checked={mode === value}
      className={`flex h-8 flex-1 items-center justify-center gap-1.5 rounded-md text-xs font-medium transition-colors ${
        mode === value ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-white/5 hover:text-fg'
      }`}
      onClick={() => onChange(value)}
    >
      <Icon size={14} aria-hidden="true" />
      {label}
    </button>
  );
  return (
    <div role="radiogroup" aria-label="Log-in mode" className="flex gap-1 rounded-lg border border-line bg-overlay p-1">
      {item('password', 'Password', Lock)}
      {item('key', 'SSH Key', KeyRound)}
    </div>
  );
}

export function QuickConnectForm({ open: openProp, isOpen, onClose, onConnect }) {
  const open = Boolean(openProp ?? isOpen);
  const [form, setForm] = useState(quickStart);
  const hostRef = useRef(null);
  const set = (patch) => setForm((f) => ({ ...f, ...patch }));

  useEffect(() => {
    if (!open) return undefined;
    const frame = requestAnimationFrame(() => hostRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const submit = () => {
    const out = submitQuick({ ...form, error: null });
    setForm(out.state);
    if (out.auth) onConnect?.(out.auth);
  };
  const cancel = () => {
    setForm(quickStart());
    onClose?.();
  };

  return (
    <Dialog
      open={open}
      onClose={cancel}
      title="Quick Connect"
      icon={Zap}
      width={440}
      testId="quick-connect-form"
      footer={
        <>
          <Button variant="ghost" onClick={cancel}>
            Cancel
          </Button>
          <Button variant="primary" icon={Zap} onClick={submit}>
            Connect
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {form.error && (
          <div role="alert" data-testid="quick-connect-error" className="rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 font-mono text-xs text-red-300 select-text">
            {form.error}
          </div>
        )}
        <div className="flex gap-2">
          <TextField ref={hostRef} label="Host" className="min-w-0 flex-1" value={form.host} placeholder={HOST_PLACEHOLDER} spellCheck={false} autoComplete="off" onChange={(e) => set({ host: e.target.value })} />
          <TextField label="Port" className="w-[96px] shrink-0" type="number" min={1} max={65535} value={form.port} onChange={(e) => set({ port: quickPortFromText(e.target.value) })} />
        </div>
        <TextField label="Username" value={form.username} placeholder="root" spellCheck={false} autoComplete="off" onChange={(e) => set({ username: e.target.value })} />
        <ModeSwitch mode={form.mode} onChange={(mode) => set({ mode })} />
        {form.mode === 'password' ? (
          <PasswordField
            label="Password"
            value={form.password}
            placeholder="••••••"
            onChange={(e) => set({ password: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                submit();
              }
            }}
          />
        ) : (
          <>
            <TextArea
              label="Private Key (PEM)"
              rows={5}
              spellCheck={false}
              inputClassName="resize-y font-mono text-xs"
              value={form.privateKey}
              placeholder={KEY_PLACEHOLDER}
              onChange={(e) => set({ privateKey: e.target.value })}
            />
            <PasswordField label="Passphrase (if any)" value={form.passphrase} placeholder="leave empty if unencrypted" onChange={(e) => set({ passphrase: e.target.value })} />
          </>
        )}
        <p className="text-xs text-faint">This host is saved as a node in your root directory for reuse. Edit or remove it anytime from the node grid.</p>
      </div>
    </Dialog>
  );
}
