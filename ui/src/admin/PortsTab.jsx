// The Ports tab: listening sockets with their processes, and SIGTERM for a
// listener's process after a confirmation.
import { useEffect, useRef, useState } from 'react';
import { Plug, XCircle } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { Code, EmptyLine, FilterBox, IconBtn, SectionCard } from './blocks.jsx';
import { filterPorts, isWildcard, portCounts } from './ports_parse.js';
import { failureText, killRefusal } from './process_parse.js';
import { Toggle, CopyText, NoticeBox, HeadCell, Table } from '../shell/controls/index.js';

const REPROBE_AFTER_KILL_MS = 500;
const HEADINGS = ['Proto', 'Port', 'Address', 'State', 'Process', 'PID', ''];
const PROTO_TONES = { tcp: 'bg-sky-500/15 text-sky-300', udp: 'bg-violet-500/15 text-violet-300' };

export function PortsTab({ data, sessionId, onRefresh }) {
  const confirm = useConfirm();
  const [proto, setProto] = useState('all');
  const [filter, setFilter] = useState('');
  const [busy, setBusy] = useState(() => new Set());
  const [message, setMessage] = useState(null);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  if (!data.available) {
    return (
      <NoticeBox tone="amber">
        Neither <Code>ss</Code> nor <Code>netstat</Code> is available. Install <Code>iproute2</Code> on the host to enable this tab.
      </NoticeBox>
    );
  }
  const rows = filterPorts(data.rows, proto, filter);
  const counts = portCounts(rows);

  const kill = async (row) => {
    const ok = await confirm({
      title: `Kill PID ${row.pid}?`,
      message: `Send SIGTERM to ${row.process || 'this process'} — it will stop listening on its port.`,
      destructive: true,
      okLabel: 'Kill',
    });
    if (!ok) return;
    setBusy((b) => new Set(b).add(row.pid));
    setMessage(null);
    try {
      const answer = await invoke('ssh_kill_process', { sessionId, pid: Number(row.pid), signal: 'TERM' });
      if (answer?.success) timer.current = setTimeout(onRefresh, REPROBE_AFTER_KILL_MS);
      else setMessage(killRefusal(row.pid, answer));
    } catch (e) {
      setMessage(`PID ${row.pid}: ${failureText(e, 'kill failed')}`);
    }
    setBusy((b) => {
      const n = new Set(b);
      n.delete(row.pid);
      return n;
    });
  };

  return (
    <div className="flex min-w-0 flex-col gap-3">
      {data.partiallyHidden && (
        <NoticeBox tone="amber">Some process names are hidden because your user doesn't own them. Reconnect as root or grant NOPASSWD sudo to see all.</NoticeBox>
      )}
      {message && <NoticeBox tone="red">{message}</NoticeBox>}
      <SectionCard
        title={`Listening · ${counts.tcp} tcp · ${counts.udp} udp`}
        icon={Plug}
        testId="card-ports"
        toolbar={
          <>
            {['all', 'tcp', 'udp'].map((p) => (
              <Toggle key={p} active={proto === p} onClick={() => setProto(p)}>
                {p === 'all' ? 'All' : p.toUpperCase()}
              </Toggle>
            ))}
            <FilterBox value={filter} onChange={setFilter} placeholder="Port / address / process" />
          </>
        }
      >
        {rows.length === 0 ? (
          <EmptyLine>{data.rows.length === 0 ? 'No listening sockets reported.' : 'No matches.'}</EmptyLine>
        ) : (
          <Table head={HEADINGS.map((h, i) => <HeadCell key={i}>{h}</HeadCell>)}>
            {rows.map((r, i) => (
              <tr key={`${r.proto}-${r.localAddr}-${r.localPort}-${i}`} data-testid="port-row">
                <td className="px-1.5 py-1">
                  <span className={`rounded px-1.5 py-px font-mono text-2xs ${PROTO_TONES[r.proto]}`}>{r.proto}</span>
                </td>
                <td className="px-1.5 py-1 font-mono text-fg">{r.localPort ? <CopyText value={r.localPort} /> : '—'}</td>
                <td className="px-1.5 py-1 font-mono">
                  {isWildcard(r.localAddr) ? <span className="text-faint">{r.localAddr}</span> : <CopyText value={r.localAddr} className="text-fg" />}
                </td>
                <td className="px-1.5 py-1 text-muted">{r.state}</td>
                <td className="px-1.5 py-1">{r.hidden ? <span className="italic text-faint">hidden</span> : <CopyText value={r.process} className="text-fg" />}</td>
                <td className="px-1.5 py-1 font-mono text-muted">{r.pid}</td>
                <td className="px-1.5 py-1 text-right">
                  {r.pid && <IconBtn icon={XCircle} tone="rose" title={`Kill PID ${r.pid} (SIGTERM)`} busy={busy.has(r.pid)} onClick={() => kill(r)} />}
                </td>
              </tr>
            ))}
          </Table>
        )}
      </SectionCard>
    </div>
  );
}
