// The Services tab: running, failed and activating systemd units, with
// start, stop and restart (the last two after a confirmation).
import { useEffect, useRef, useState } from 'react';
import { Activity, Play, RotateCw, Square } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { Code, CountToggle, EmptyLine, FilterBox, IconBtn, ResultLine, SectionCard } from './blocks.jsx';
import { firstStateFilter, serviceCounts, serviceQuestion, serviceResult, serviceTone, viewServices } from './services_parse.js';
import { failureText } from './process_parse.js';
import { Badge, CopyText, NoticeBox } from '../shell/controls/index.js';

const REPROBE_AFTER_ACTION_MS = 800;

export function ServicesTab({ data, sessionId, onRefresh }) {
  const confirm = useConfirm();
  const [filter, setFilter] = useState('');
  const [stateFilter, setStateFilter] = useState('active');
  const [chosen, setChosen] = useState(false);
  const [busy, setBusy] = useState(() => new Set());
  const [results, setResults] = useState({});
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  useEffect(() => {
    if (chosen || data.rows.length === 0) return;
    setChosen(true);
    setStateFilter(firstStateFilter(data.rows));
  }, [data, chosen]);

  if (!data.available) {
    return (
      <NoticeBox tone="amber">
        <Code>systemctl</Code> not available. This server likely uses a different init system (e.g. OpenRC, runit).
      </NoticeBox>
    );
  }
  const counts = serviceCounts(data.rows);
  const rows = viewServices(data.rows, stateFilter, filter);

  const act = async (unit, action) => {
    if (action !== 'start' && !(await confirm(serviceQuestion(action, unit)))) return;
    setBusy((b) => new Set(b).add(unit));
    setResults((r) => ({ ...r, [unit]: null }));
    let result;
    try {
      const answer = await invoke('ssh_systemctl_action', { sessionId, unit, action });
      result = serviceResult(action, answer);
      if (result.ok) timer.current = setTimeout(onRefresh, REPROBE_AFTER_ACTION_MS);
    } catch (e) {
      result = { ok: false, msg: failureText(e, `${action} failed`), sudo: false };
    }
    setResults((r) => ({ ...r, [unit]: result }));
    setBusy((b) => {
      const n = new Set(b);
      n.delete(unit);
      return n;
    });
  };

  const toggles = [
    ['active', 'green', counts.active],
    ['inactive', 'neutral', counts.inactive],
    ['failed', 'red', counts.failed],
    ['all', 'primary', data.rows.length],
  ];
  return (
    <SectionCard
      title="Services"
      icon={Activity}
      testId="card-services"
      toolbar={
        <>
          {toggles.map(([id, tone, count]) => (
            <CountToggle key={id} label={id} tone={tone} count={count} active={stateFilter === id} onClick={() => setStateFilter(id)} />
          ))}
          <FilterBox value={filter} onChange={setFilter} placeholder="Filter services…" />
        </>
      }
    >
      {rows.length === 0 ? (
        <EmptyLine>No matching services.</EmptyLine>
      ) : (
        <ul className="custom-scrollbar max-h-[60vh] divide-y divide-line overflow-y-auto">
          {rows.map((r) => {
            const working = busy.has(r.unit);
            return (
              <li key={r.unit} className="flex min-w-0 items-start gap-2 py-2" data-testid="service-row" data-unit={r.unit}>
                <div className="min-w-0 flex-1">
                  <div className="flex min-w-0 flex-wrap items-center gap-x-2 gap-y-1">
                    <span className="min-w-0 font-mono text-sm text-fg"><CopyText value={r.unit} /></span>
                    <Badge tone={serviceTone(r.active)}>{r.active}</Badge>
                    {r.sub && r.sub !== r.active && <span className="text-2xs uppercase tracking-wide text-faint">{r.sub}</span>}
                  </div>
                  {r.desc && <div className="mt-0.5 break-words text-xs text-muted">{r.desc}</div>}
                  <ResultLine result={results[r.unit]} />
                </div>
                <div className="flex shrink-0 items-center gap-1">
                  {r.active !== 'active' && <IconBtn icon={Play} tone="green" title="Start" disabled={working} onClick={() => act(r.unit, 'start')} />}
                  {r.active === 'active' && <IconBtn icon={Square} tone="rose" title="Stop" disabled={working} onClick={() => act(r.unit, 'stop')} />}
                  <IconBtn icon={RotateCw} tone="amber" title="Restart" busy={working} onClick={() => act(r.unit, 'restart')} />
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </SectionCard>
  );
}
