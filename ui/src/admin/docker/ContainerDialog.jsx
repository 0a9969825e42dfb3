// The container details dialog: log with live streaming, stats, environment
// and mounts, and the raw inspection.
import { useEffect, useRef, useState } from 'react';
import { Copy, Play, RefreshCw, Square, SquareTerminal } from 'lucide-react';
import { invoke } from '../../shell/transport.js';
import { Dialog, Toggle, writeClipboard } from '../../shell/controls/index.js';
import { ErrorBox, LoadingLine, EmptyLine, focusRing } from '../blocks.jsx';
import { dockerError } from '../error_rules.js';
import { TAIL_CHOICES, containerName, envEntries, mountEntries, networkEntries, portEntries, readInspect, readStats } from '../docker_rows.js';
import { failureText } from '../process_parse.js';
import { useContainerLogs } from './use_container_logs.js';

const STICK_SLACK_PX = 8;
const TABS = [
  ['logs', 'Logs'],
  ['stats', 'Stats'],
  ['config', 'Env · Mounts · Ports'],
  ['inspect', 'Inspect'],
];

function SmallButton({ icon: Icon, onClick, disabled, busy, tone = 'neutral', children }) {
  const tones = { neutral: 'border-line text-fg', green: 'border-emerald-500/40 text-emerald-300', rose: 'border-rose-500/40 text-rose-300' };
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={`inline-flex h-7 items-center gap-1.5 rounded-md border px-2 text-xs hover:bg-white/5 disabled:opacity-50 ${tones[tone]} ${focusRing}`}
    >
      {Icon && <Icon size={12} className={busy ? 'animate-spin' : ''} />}
      {children}
    </button>
  );
}

function Section({ title, children }) {
  return (
    <section className="space-y-1">
      <h5 className="text-xs font-semibold uppercase tracking-wide text-faint">{title}</h5>
      {children}
    </section>
  );
}

function LogsTab({ logs }) {
  const box = useRef(null);
  const stick = useRef(true);
  useEffect(() => {
    if (stick.current && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [logs.text]);
  return (
    <div className="flex min-h-0 flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <select
          aria-label="Tail"
          value={logs.tail}
          onChange={(e) => logs.setTail(Number(e.target.value))}
          className="h-7 rounded-md border border-line bg-surface px-1.5 text-xs text-fg"
        >
          {TAIL_CHOICES.map(([label, n]) => (
            <option key={n} value={n}>{label}</option>
          ))}
        </select>
        <SmallButton icon={RefreshCw} busy={logs.loading} disabled={logs.loading || logs.live} onClick={logs.snapshot}> Reload</SmallButton>
        {logs.live ? (
          <SmallButton icon={Square} tone="rose" onClick={logs.stopLive}> Stop live</SmallButton>
        ) : (
          <SmallButton icon={Play} tone="green" onClick={logs.goLive}> Go live</SmallButton>
        )}
        {logs.live && <span className="text-xs text-emerald-300" data-testid="log-streaming">● streaming</span>}
        <SmallButton icon={Copy} onClick={() => writeClipboard(logs.text)}> Copy</SmallButton>
      </div>
      {logs.error && (
        <ErrorBox
          info={dockerError(logs.error)}
          text={logs.error}
          onRetry={() => {
            logs.setError(null);
            logs.snapshot();
          }}
        />
      )}
      <pre
        ref={box}
        data-testid="container-log"
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollTop + el.clientHeight >= el.scrollHeight - STICK_SLACK_PX;
        }}
        className="custom-scrollbar h-[50vh] overflow-auto whitespace-pre rounded-md border border-line bg-black/30 p-2 font-mono text-2xs text-fg"
      >
        {logs.text || (logs.loading ? 'Loading…' : '(no log output)')}
      </pre>
    </div>
  );
}

function useFetched(run) {
  const [s, setS] = useState({ loading: false, error: null, data: null });
  const load = async () => {
    setS({ loading: true, error: null, data: null });
    try {
      setS({ loading: false, error: null, data: await run() });
    } catch (e) {
      setS({ loading: false, error: failureText(e, 'failed'), data: null });
    }
  };
  return [s, load, setS];
}

export function ContainerDialog({ sessionId, container, onClose, onOpenTerminal }) {
  const name = containerName(container);
  const [tab, setTab] = useState('logs');
  const logs = useContainerLogs(sessionId, name);
  const [inspect, loadInspect, setInspect] = useFetched(async () => {
    try {
      const answer = await invoke('ssh_docker_inspect', { sessionId, kind: 'container', name });
      return readInspect(answer?.data ?? '');
    } catch (e) {
      throw new Error(failureText(e, 'inspect failed'));
    }
  });
  const [stats, loadStats] = useFetched(async () => {
    try {
      const answer = await invoke('ssh_docker_stats', { sessionId, container: name });
      return readStats(answer?.data ?? '', name);
    } catch (e) {
      throw new Error(failureText(e, 'stats failed'));
    }
  });

  useEffect(() => {
    if (tab === 'logs' && logs.text === '' && !logs.loading && !logs.error) logs.snapshot();
    if ((tab === 'inspect' || tab === 'config') && !inspect.data && !inspect.loading && !inspect.error) loadInspect();
    if (tab === 'stats' && !stats.data && !stats.loading && !stats.error) loadStats();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab]);

  const cfg = inspect.data;
  const env = envEntries(cfg?.Config?.Env);
  const mounts = mountEntries(cfg);
  const ports = portEntries(cfg);
  const nets = networkEntries(cfg);
  const json = cfg ? JSON.stringify(cfg, null, 2) : '';

  return (
    <Dialog open onClose={onClose} title={`Container · ${name}`} width={880} testId="container-dialog">
      <div className="flex min-w-0 flex-col gap-3">
        <div className="flex flex-wrap items-center gap-1 border-b border-line pb-2">
          {TABS.map(([id, label]) => (
            <Toggle key={id} look="dialogTab" active={tab === id} onClick={() => setTab(id)}>
              {label}
            </Toggle>
          ))}
          <span className="flex-1" />
          <SmallButton icon={SquareTerminal} onClick={() => onOpenTerminal(name)}> Open Terminal</SmallButton>
        </div>
        {tab === 'logs' && <LogsTab logs={logs} />}
        {tab === 'stats' && (
          <div className="space-y-2">
            {stats.loading && <LoadingLine label="Reading stats…" />}
            {stats.error && <ErrorBox info={dockerError(stats.error)} text={stats.error} />}
            {stats.data && (
              <div className="grid grid-cols-2 gap-2 sm:grid-cols-3 lg:grid-cols-5">
                {[
                  ['CPU', stats.data.cpuPerc],
                  ['Memory', stats.data.memPerc, stats.data.memUsage],
                  ['Net I/O', stats.data.netIO],
                  ['Block I/O', stats.data.blockIO],
                  ['PIDs', stats.data.pids],
                ].map(([label, value, second]) => (
                  <div key={label} className="rounded-lg border border-line bg-raised/40 px-3 py-2">
                    <div className="text-2xs uppercase tracking-wide text-faint">{label}</div>
                    <div className="font-mono text-sm text-fg">{value || '—'}</div>
                    {second && <div className="font-mono text-2xs text-muted">{second}</div>}
                  </div>
                ))}
              </div>
            )}
            {!stats.data && !stats.error && !stats.loading && <EmptyLine>Stats unavailable. Container may be stopped.</EmptyLine>}
            <SmallButton icon={RefreshCw} busy={stats.loading} disabled={stats.loading} onClick={loadStats}> Refresh</SmallButton>
          </div>
        )}
        {tab === 'config' && (
          <div className="space-y-3" data-testid="container-config">
            {inspect.loading && <LoadingLine label="Reading config…" />}
            {inspect.error && <ErrorBox info={dockerError(inspect.error)} text={inspect.error} onRetry={() => { setInspect((s) => ({ ...s, error: null })); loadInspect(); }} />}
            {cfg && (
              <>
                <Section title={`Environment (${env.length})`}>
                  {env.length === 0 ? <EmptyLine>No env vars set.</EmptyLine> : (
                    <ul className="space-y-0.5 font-mono text-2xs">
                      {env.map((e, i) => (
                        <li key={i} className="break-all" data-testid="env-entry">
                          <span className="text-sky-300">{e.name}</span>
                          <span className="text-faint">=</span>
                          <span className="text-fg">{e.value}</span>
                        </li>
                      ))}
                    </ul>
                  )}
                </Section>
                <Section title={`Mounts (${mounts.length})`}>
                  {mounts.length === 0 ? <EmptyLine>No mounts.</EmptyLine> : mounts.map((m, i) => (
                    <div key={i} className="font-mono text-2xs"><div className="text-fg">{m.head}</div><div className="text-muted">{m.dest}</div></div>
                  ))}
                </Section>
                <Section title="Ports">
                  {ports.length === 0 ? <EmptyLine>No ports.</EmptyLine> : ports.map((p) => <div key={p} className="font-mono text-2xs text-fg">{p}</div>)}
                </Section>
                <Section title={`Networks (${nets.length})`}>
                  {nets.length === 0 ? <EmptyLine>Not connected to any network.</EmptyLine> : nets.map((n) => (
                    <div key={n.name} className="font-mono text-2xs"><span className="text-fg">{n.name}</span> <span className="text-muted">{n.detail}</span></div>
                  ))}
                </Section>
              </>
            )}
          </div>
        )}
        {tab === 'inspect' && (
          <div className="space-y-2">
            <div className="flex gap-2">
              <SmallButton icon={RefreshCw} busy={inspect.loading} disabled={inspect.loading} onClick={loadInspect}> Refresh</SmallButton>
              <SmallButton icon={Copy} disabled={!cfg} onClick={() => writeClipboard(json)}> Copy JSON</SmallButton>
            </div>
            {inspect.error && <ErrorBox info={dockerError(inspect.error)} text={inspect.error} onRetry={() => { setInspect((s) => ({ ...s, error: null })); loadInspect(); }} />}
            <pre data-testid="container-inspect" className="custom-scrollbar max-h-[50vh] overflow-auto whitespace-pre rounded-md border border-line bg-black/30 p-2 font-mono text-2xs text-fg">
              {json || (inspect.loading ? 'Loading…' : '(no data)')}
            </pre>
          </div>
        )}
      </div>
    </Dialog>
  );
}
