// The System tab: identity, runtime, memory and disks of the host.
import { Clock, HardDrive, MemoryStick, Server } from 'lucide-react';
import { Row, SectionCard } from './blocks.jsx';
import { coresText, formatBytes, usagePercent, usageTone } from './overview_parse.js';

const BAR_TONES = { red: 'bg-red-500', amber: 'bg-amber-500', green: 'bg-emerald-500' };

function Bar({ percent }) {
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-white/10">
      <div className={`h-full ${BAR_TONES[usageTone(percent)]}`} style={{ width: `${percent}%` }} />
    </div>
  );
}

function UsageBar({ label, used, total }) {
  const percent = usagePercent(used, total);
  return (
    <div className="py-1">
      <div className="mb-1 flex justify-between gap-2 text-xs">
        <span className="text-muted">{label}</span>
        <span className="font-mono text-fg">{`${formatBytes(used)} / ${formatBytes(total)}`}</span>
      </div>
      <Bar percent={percent} />
    </div>
  );
}

function DiskRow({ disk }) {
  const percent = usagePercent(disk.used, disk.size);
  return (
    <li className="py-1.5">
      <div className="flex min-w-0 items-baseline gap-2">
        <span className="min-w-0 truncate font-mono text-sm text-fg" title={disk.mount}>{disk.mount}</span>
        <span className="min-w-0 flex-1 truncate text-right text-xs text-faint">{disk.fsType ? `${disk.fsType} · ${disk.device}` : disk.device}</span>
      </div>
      <div className="my-1">
        <Bar percent={percent} />
      </div>
      <div className="flex justify-between gap-2 text-2xs text-muted">
        <span>{`${formatBytes(disk.used)} used`}</span>
        <span>{`${formatBytes(disk.size)} total · ${Math.round(percent)}%`}</span>
      </div>
    </li>
  );
}

export function SystemTab({ data }) {
  const dash = (v) => v || '—';
  return (
    <div className="grid min-w-0 gap-3" style={{ gridTemplateColumns: 'repeat(auto-fit, minmax(300px, 1fr))' }}>
      <SectionCard title="Identity" icon={Server} testId="card-identity">
        <Row label="Hostname" value={dash(data.hostname)} copy />
        <Row label="OS" value={dash(data.os)} copy />
        <Row label="Kernel" value={dash(data.uname)} copy />
      </SectionCard>
      <SectionCard title="Runtime" icon={Clock} testId="card-runtime">
        <Row label="Uptime" value={data.uptime} />
        {data.load && (
          <Row label="Load avg (1m · 5m · 15m)" value={[data.load.l1, data.load.l5, data.load.l15].map((n) => n.toFixed(2)).join(' · ')} />
        )}
        <Row label="CPU" value={coresText(data.cpuCount)} />
      </SectionCard>
      {data.mem && (
        <SectionCard title="Memory" icon={MemoryStick}>
          <UsageBar label="RAM" used={data.mem.usedMem} total={data.mem.totalMem} />
          {data.mem.totalSwap > 0 && <UsageBar label="Swap" used={data.mem.usedSwap} total={data.mem.totalSwap} />}
        </SectionCard>
      )}
      {data.disks.length > 0 && (
        <SectionCard title={`Disks · ${data.disks.length}`} icon={HardDrive}>
          <ul className="divide-y divide-line">
            {data.disks.map((d, i) => (
              <DiskRow key={`${d.mount}-${i}`} disk={d} />
            ))}
          </ul>
        </SectionCard>
      )}
    </div>
  );
}
