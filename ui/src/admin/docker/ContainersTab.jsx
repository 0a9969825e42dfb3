// The container list of the Docker panel with its actions.
import { useEffect, useRef, useState } from 'react';
import { FileText, Pause, Play, RotateCw, Square, SquareTerminal } from 'lucide-react';
import { invoke } from '../../shell/transport.js';
import { useConfirm } from '../../shell/ConfirmProvider.jsx';
import { CountToggle, EmptyLine, ErrorBox, FilterBox, IconBtn, LoadingLine, ResultLine, focusRing } from '../blocks.jsx';
import { dockerError } from '../error_rules.js';
import { actionResult, containerName, containerQuestion, isUp, viewContainers } from '../docker_rows.js';
import { failureText } from '../process_parse.js';
import { Badge } from '../../shell/controls/index.js';

const REFETCH_AFTER_ACTION_MS = 600;

export function ContainersTab({ sessionId, list, refetch, onDetails, onOpenTerminal }) {
  const confirm = useConfirm();
  const [stateFilter, setStateFilter] = useState('running');
  const [filter, setFilter] = useState('');
  const [running, setRunning] = useState({});
  const [results, setResults] = useState({});
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  if (list.loading && !list.data) return <LoadingLine label="Loading containers…" />;
  if (list.error) return <ErrorBox info={dockerError(list.error)} text={list.error} />;
  if (!list.data) return null;

  const all = list.data;
  const runningCount = all.filter((c) => c.state === 'running').length;
  const shown = viewContainers(all, stateFilter, filter);

  const act = async (c, action) => {
    if ((action === 'stop' || action === 'restart') && !(await confirm(containerQuestion(action, c)))) return;
    setRunning((r) => ({ ...r, [c.id]: action }));
    setResults((r) => ({ ...r, [c.id]: null }));
    let result;
    try {
      const answer = await invoke('ssh_docker_container_action', { sessionId, container: containerName(c), action });
      result = actionResult(action, answer);
      if (result.ok) timer.current = setTimeout(refetch, REFETCH_AFTER_ACTION_MS);
    } catch (e) {
      result = { ok: false, msg: failureText(e, 'failed'), sudo: false };
    }
    setResults((r) => ({ ...r, [c.id]: result }));
    setRunning((r) => ({ ...r, [c.id]: null }));
  };

  return (
    <div className="flex min-w-0 flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <CountToggle label="running" tone="green" count={runningCount} active={stateFilter === 'running'} onClick={() => setStateFilter('running')} />
        <CountToggle label="stopped" tone="neutral" count={all.length - runningCount} active={stateFilter === 'stopped'} onClick={() => setStateFilter('stopped')} />
        <CountToggle label="all" tone="primary" count={all.length} active={stateFilter === 'all'} onClick={() => setStateFilter('all')} />
        <FilterBox value={filter} onChange={setFilter} placeholder="Name / image / id" />
      </div>
      {shown.length === 0 ? (
        <EmptyLine>{all.length === 0 ? 'No containers.' : 'No matches.'}</EmptyLine>
      ) : (
        <ul className="divide-y divide-line rounded-lg border border-line">
          {shown.map((c) => {
            const up = isUp(c);
            const doing = running[c.id];
            const btn = (action, icon, tone, title) => (
              <IconBtn icon={icon} tone={tone} title={title} busy={doing === action} disabled={Boolean(doing)} onClick={() => act(c, action)} />
            );
            return (
              <li key={c.id} className="flex min-w-0 items-start gap-2 px-3 py-2" data-testid="container-row" data-name={c.names}>
                <div className="min-w-0 flex-1">
                  <div className="flex min-w-0 items-center gap-2">
                    <button
                      type="button"
                      title="Open container details"
                      onClick={() => onDetails(c)}
                      className={`min-w-0 break-all text-left font-mono text-sm font-semibold text-fg hover:text-primary hover:underline ${focusRing}`}
                    >
                      {c.names || c.id.slice(0, 12)}
                    </button>
                    <Badge tone={up ? 'green' : 'neutral'}>{c.state || (up ? 'running' : 'stopped')}</Badge>
                  </div>
                  <div className="mt-0.5 min-w-0 truncate text-xs text-muted" title={c.image}>{c.image}</div>
                  <div className="min-w-0 truncate text-xs text-faint" title={c.status}>{c.status}</div>
                  {c.ports && <div className="min-w-0 break-words font-mono text-2xs text-faint">{c.ports}</div>}
                  <ResultLine result={results[c.id]} />
                </div>
                <div className="flex shrink-0 flex-wrap items-center justify-end gap-0.5">
                  {!up && btn('start', Play, 'green', 'Start')}
                  {up && btn('pause', Pause, 'amber', 'Pause')}
                  {up && btn('stop', Square, 'amber', 'Stop')}
                  {btn('restart', RotateCw, 'primary', 'Restart')}
                  {up && <IconBtn icon={SquareTerminal} tone="neutral" title="Open terminal in container" onClick={() => onOpenTerminal(containerName(c))} />}
                  <IconBtn icon={FileText} tone="neutral" title="Details (logs / inspect / stats)" onClick={() => onDetails(c)} />
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
