// The fixed prune scopes of the Docker panel, each after a confirmation.
import { useState } from 'react';
import { Loader2, ShieldAlert, Trash2 } from 'lucide-react';
import { invoke } from '../../shell/transport.js';
import { useConfirm } from '../../shell/ConfirmProvider.jsx';
import { Code, ResultLine, focusRing } from '../blocks.jsx';
import { PRUNE_SCOPES, pruneResult } from '../docker_rows.js';
import { failureText } from '../process_parse.js';
import { NoticeBox } from '../../shell/controls/index.js';


export function PruneTab({ sessionId }) {
  const confirm = useConfirm();
  const [runningScope, setRunningScope] = useState(null);
  const [results, setResults] = useState({});

  const prune = async (scope) => {
    const ok = await confirm({ title: `Run prune for ${scope.label}?`, message: 'This is irreversible.', destructive: true });
    if (!ok) return;
    setRunningScope(scope.key);
    setResults((r) => ({ ...r, [scope.key]: null }));
    let result;
    try {
      result = pruneResult(await invoke('ssh_docker_prune', { sessionId, scope: scope.key }));
    } catch (e) {
      result = { ok: false, msg: failureText(e, 'failed'), sudo: false };
    }
    setResults((r) => ({ ...r, [scope.key]: result }));
    setRunningScope(null);
  };

  return (
    <div className="flex min-w-0 flex-col gap-3">
      <NoticeBox tone="amber" icon={ShieldAlert} title="No volumes, no tagged images">
        Tessaline never runs <Code>prune -a</Code> or <Code>--volumes</Code>. Named volumes and tagged images are always preserved; stopped
        containers are removed, with everything written inside them.
      </NoticeBox>
      {PRUNE_SCOPES.map((s) => (
        <div key={s.key} className="flex min-w-0 items-start gap-3 rounded-lg border border-line bg-raised/40 px-3 py-2" data-testid={`prune-${s.key}`}>
          <div className="min-w-0 flex-1">
            <div className="text-sm font-semibold text-fg">{s.label}</div>
            <div className="text-xs text-muted">{s.description}</div>
            {s.warning && <div className="mt-0.5 text-xs text-amber-300">{s.warning}</div>}
            <ResultLine result={results[s.key]} />
          </div>
          <button
            type="button"
            disabled={runningScope !== null}
            onClick={() => prune(s)}
            className={`inline-flex h-7 shrink-0 items-center gap-1.5 rounded-md border border-rose-500/40 px-2 text-xs text-rose-300 hover:bg-rose-500/15 disabled:opacity-50 ${focusRing}`}
          >
            {runningScope === s.key ? <Loader2 size={12} className="animate-spin" /> : <Trash2 size={12} />}
            Prune
          </button>
        </div>
      ))}
    </div>
  );
}
