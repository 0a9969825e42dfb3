// A read-only view of the compose file named by a container's labels.
import { useEffect, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { invoke } from '../../shell/transport.js';
import { Dialog, useCopied, writeClipboard, NoticeBox } from '../../shell/controls/index.js';
import { ErrorBox, LoadingLine, focusRing } from '../blocks.jsx';
import { dockerError } from '../error_rules.js';
import { failureText } from '../process_parse.js';

export function ComposeFileDialog({ sessionId, container, onClose }) {
  const path = container.configFile;
  const [state, setState] = useState({ loading: Boolean(path), error: null, data: null });
  const [copied, copy] = useCopied();

  useEffect(() => {
    if (!path) return;
    let live = true;
    (async () => {
      try {
        const answer = await invoke('ssh_docker_compose_view', { sessionId, composeFile: path });
        if (!answer?.success) throw new Error(answer?.data || 'compose view failed');
        if (live) setState({ loading: false, error: null, data: answer.data ?? '' });
      } catch (e) {
        if (live) setState({ loading: false, error: failureText(e, 'view failed'), data: null });
      }
    })();
    return () => {
      live = false;
    };
  }, [sessionId, path]);

  return (
    <Dialog open onClose={onClose} title={`compose.yaml · ${container.containerName}`} width={760} testId="compose-dialog">
      <div className="flex min-w-0 flex-col gap-3">
        <div className="space-y-1 rounded-lg border border-line bg-raised/40 px-3 py-2 text-xs">
          <div className="flex gap-2">
            <span className="w-16 shrink-0 text-faint">Container</span>
            <span className="min-w-0 break-all text-fg">
              {container.containerName} <span className="text-muted">{`project: ${container.project}`}</span>
              {container.service && <span className="text-muted">{` · service: ${container.service}`}</span>}
            </span>
          </div>
          <div className="flex items-center gap-2">
            <span className="w-16 shrink-0 text-faint">File</span>
            <span className="min-w-0 break-all font-mono text-fg">{path || '(no compose file label)'}</span>
            {path && (
              <button type="button" title="Copy path" aria-label="Copy path" onClick={() => copy(path)} className={`rounded p-1 text-faint hover:text-fg ${focusRing}`}>
                {copied ? <Check size={12} className="text-emerald-400" /> : <Copy size={12} />}
              </button>
            )}
          </div>
        </div>
        {path ? (
          <section className="space-y-2">
            <div className="flex items-center gap-2">
              <h5 className="flex-1 text-xs font-semibold uppercase tracking-wide text-faint">compose.yaml</h5>
              {state.data !== null && (
                <button type="button" onClick={() => writeClipboard(state.data)} className={`inline-flex items-center gap-1 text-xs text-muted hover:text-fg ${focusRing}`}>
                  <Copy size={12} /> Copy
                </button>
              )}
            </div>
            <NoticeBox tone="amber">This file may contain secrets (DB passwords, API keys). View-only — Tessaline never edits compose files.</NoticeBox>
            {state.loading && <LoadingLine label="Reading compose file…" />}
            {state.error && <ErrorBox info={dockerError(state.error)} text={state.error} />}
            {state.data !== null && (
              <pre data-testid="compose-file" className="custom-scrollbar max-h-[60vh] overflow-auto whitespace-pre rounded-md border border-line bg-black/30 p-2 font-mono text-2xs text-fg">
                {state.data}
              </pre>
            )}
          </section>
        ) : (
          <p className="text-sm italic text-faint">No compose file path on this container's labels.</p>
        )}
      </div>
    </Dialog>
  );
}
