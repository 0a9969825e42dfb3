// Turns host entries from ~/.ssh/config or another client's export into
// saved servers. Opened from the server form while a server is added; its
// state belongs to the form and every opening starts afresh.
import { useEffect, useRef, useState } from 'react';
import { Check, Import } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { Button, Checkbox, Dialog, LoadingState, TextArea } from '../shell/controls/index.js';

import { allSelected, entryAddress, importSelected, importSummary, toggleAlias, toggleAll } from './host_import.js';
import { errorText } from '../shell/error_text.js';

const PASTE_PLACEHOLDER = `Paste your export here…

[
  {"name": "web", "host": "10.0.0.5", "port": 22, "user": "deploy"},
  {"name": "db", "host": "db.example.com", "port": 2222, "user": "postgres"}
]`;
const PUTTY_EXPORT = 'reg export HKCU\\Software\\SimonTatham\\PuTTY\\Sessions putty.reg';

function ErrorBox({ children }) {
  return (
    <div role="alert" className="whitespace-pre-wrap break-words rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 font-mono text-xs text-red-300 select-text">
      {children}
    </div>
  );
}

function PasteHelp() {
  return (
    <div className="flex flex-col gap-1 text-sm text-muted">
      <p>Paste an export from another SSH client. Recognised sources:</p>
      <ul className="ml-4 list-disc space-y-1 text-xs">
        <li>
          <strong className="text-fg">PuTTY</strong> — export via <code className="font-mono text-fg">{PUTTY_EXPORT}</code>, open the .reg file, paste its contents.
        </li>
        <li>
          <strong className="text-fg">MobaXterm</strong> — Export sessions → open <code className="font-mono text-fg">.mxtsessions</code>, paste.
        </li>
        <li>
          <strong className="text-fg">JSON</strong> — an array of <code className="font-mono text-fg">{'{name,host,port,user}'}</code> or Termius-style{' '}
          <code className="font-mono text-fg">{'{label,address,port,username}'}</code>
        </li>
      </ul>
    </div>
  );
}

export function HostImportDialog({ open, onClose, onReloadServers }) {
  const [tab, setTab] = useState('ssh');
  const [pasted, setPasted] = useState('');
  const [loading, setLoading] = useState(false);
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState(null);
  const [entries, setEntries] = useState([]);
  const [selected, setSelected] = useState(() => new Set());
  const wasOpen = useRef(false);

  const readConfig = async () => {
    setLoading(true);
    try {
      setEntries((await invoke('parse_ssh_config', { path: null })) ?? []);
    } catch (e) {
      setError(errorText(e));
    }
    setLoading(false);
  };

  useEffect(() => {
    if (open && !wasOpen.current) {
      setTab('ssh');
      setPasted('');
      setError(null);
      setEntries([]);
      setSelected(new Set());
      readConfig();
    }
    wasOpen.current = open;
  }, [open]);

  const close = () => {
    if (importing) return;
    setError(null);
    setEntries([]);
    setSelected(new Set());
    setPasted('');
    onClose();
  };

  const switchTab = (next) => {
    if (importing || next === tab) return;
    setTab(next);
    setError(null);
    setEntries([]);
    setSelected(new Set());
    if (next === 'ssh') readConfig();
  };

  const parsePasted = async () => {
    setLoading(true);
    setError(null);
    setEntries([]);
    setSelected(new Set());
    try {
      setEntries((await invoke('parse_client_import', { text: pasted })) ?? []);
    } catch (e) {
      setError(errorText(e));
    }
    setLoading(false);
  };

  const runImport = async () => {
    if (importing || selected.size === 0) return;
    setImporting(true);
    setError(null);
    const result = await importSelected(entries, selected, invoke);
    setImporting(false);
    const summary = importSummary(result);
    if (summary) {
      setError(summary);
      // What was stored leaves the selection, so that importing again retries only what failed
      // instead of adding the others a second time.
      setSelected(new Set(result.failedAliases));
    }
    await Promise.resolve(onReloadServers?.()).catch(() => {});
    if (!summary) onClose();
  };

  const tabClass = (t) =>
    `h-8 rounded-md px-3 text-xs font-medium transition-colors disabled:opacity-60 ${tab === t ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-white/5 hover:text-fg'}`;

  let body;
  if (tab === 'paste' && entries.length === 0 && !loading) {
    body = (
      <div className="flex flex-col gap-3">
        <PasteHelp />
        <TextArea aria-label="Pasted export" rows={10} inputClassName="font-mono text-xs" value={pasted} placeholder={PASTE_PLACEHOLDER} spellCheck={false} onChange={(e) => setPasted(e.target.value)} />
        {error && <ErrorBox>{error}</ErrorBox>}
        <div>
          <Button variant="secondary" disabled={!pasted.trim()} onClick={parsePasted}>
            Parse pasted text
          </Button>
        </div>
      </div>
    );
  } else if (loading) {
    body = <LoadingState label={tab === 'ssh' ? 'Reading ~/.ssh/config…' : 'Parsing pasted text…'} />;
  } else if (error && entries.length === 0) {
    body = <ErrorBox>{error}</ErrorBox>;
  } else if (entries.length === 0) {
    body = <p className="py-8 text-center text-sm text-muted">No importable hosts found in ~/.ssh/config.</p>;
  } else {
    body = (
      <div className="flex flex-col">
        <div className="sticky top-0 z-10 flex items-center justify-between gap-2 border-b border-line bg-surface py-2">
          <Checkbox label={`Select all (${entries.length})`} checked={allSelected(selected, entries)} onChange={() => setSelected(toggleAll(selected, entries))} />
          <span className="text-xs text-muted">{`${selected.size} selected`}</span>
        </div>
        <ul className="flex flex-col gap-1 py-2">
          {entries.map((entry, i) => {
            const on = selected.has(entry.host_alias);
            return (
              <li key={`${entry.host_alias}-${i}`}>
                <label className={`flex cursor-pointer items-start gap-3 rounded-lg px-2 py-2 ${on ? 'bg-primary/10' : 'hover:bg-white/5'}`}>
                  <span className="relative mt-0.5 flex h-4 w-4 shrink-0">
                    <input
                      type="checkbox"
                      aria-label={entry.host_alias}
                      className="peer h-4 w-4 cursor-pointer appearance-none rounded-sm border border-line-strong bg-overlay transition-colors checked:border-primary checked:bg-primary"
                      checked={on}
                      onChange={() => setSelected(toggleAlias(selected, entry.host_alias))}
                    />
                    <Check size={12} strokeWidth={3} className="pointer-events-none absolute left-0.5 top-0.5 hidden text-white peer-checked:block" aria-hidden="true" />
                  </span>
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate text-sm font-semibold text-fg">{entry.host_alias}</span>
                    <span className="truncate font-mono text-xs text-muted">{entryAddress(entry)}</span>
                    {(entry.identity_file || entry.proxy_jump) && (
                      <span className="truncate font-mono text-xs text-faint">
                        {entry.identity_file ? `key: ${entry.identity_file}` : ''}
                        {entry.identity_file && entry.proxy_jump ? '  ' : ''}
                        {entry.proxy_jump ? `jump: ${entry.proxy_jump}` : ''}
                      </span>
                    )}
                  </span>
                </label>
              </li>
            );
          })}
        </ul>
        {error && <ErrorBox>{error}</ErrorBox>}
      </div>
    );
  }

  return (
    <Dialog
      open={open}
      onClose={close}
      title="Import SSH hosts"
      icon={Import}
      width={560}
      testId="host-import-dialog"
      closeDisabled={importing}
      footer={
        <>
          <Button variant="ghost" disabled={importing} onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" disabled={importing || loading || selected.size === 0} busy={importing} onClick={runImport}>
            {importing ? 'Importing…' : `Import ${selected.size} selected`}
          </Button>
        </>
      }
    >
      <div className="mb-3 flex flex-wrap gap-1" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'ssh'} className={tabClass('ssh')} disabled={importing} onClick={() => switchTab('ssh')}>
          From ~/.ssh/config
        </button>
        <button type="button" role="tab" aria-selected={tab === 'paste'} className={tabClass('paste')} disabled={importing} onClick={() => switchTab('paste')}>
          Paste PuTTY / MobaXterm / JSON
        </button>
      </div>
      {body}
    </Dialog>
  );
}
