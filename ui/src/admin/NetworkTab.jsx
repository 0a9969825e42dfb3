// The Network tab: interfaces, routes, resolvers and the firewall card.
import { useState } from 'react';
import { Globe, Network, Route } from 'lucide-react';
import { EmptyLine, FilterBox, SectionCard, focusRing } from './blocks.jsx';
import { familyLabel, nicMatches } from './network_parse.js';
import { FirewallCard } from './FirewallCard.jsx';
import { Badge, CopyText } from '../shell/controls/index.js';

const NIC_LIMIT = 20;
const ROUTE_LIMIT = 30;

function Nic({ nic }) {
  return (
    <li className="py-2" data-testid="nic">
      <div className="flex min-w-0 flex-wrap items-center gap-x-2 gap-y-1">
        <span className="font-mono text-sm font-semibold text-fg">{nic.name}</span>
        <Badge tone={nic.state === 'UP' ? 'green' : 'neutral'}>{nic.state}</Badge>
        <span className="min-w-0 font-mono text-xs text-muted">{nic.mac ? <CopyText value={nic.mac} /> : '—'}</span>
        <span className="text-xs text-faint">{`· MTU ${nic.mtu || '—'}`}</span>
      </div>
      {nic.addrs.length === 0 ? (
        <div className="mt-1 text-xs italic text-faint">no addresses</div>
      ) : (
        <ul className="mt-1 space-y-0.5">
          {nic.addrs.map((a, i) => (
            <li key={`${a.local}-${i}`} className="flex min-w-0 items-center gap-2 font-mono text-xs">
              <span className="w-6 shrink-0 text-faint">{familyLabel(a.family)}</span>
              <CopyText value={a.local} className="text-fg" />
              <span className="text-faint">{`/${a.prefixlen}`}</span>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

export function NetworkTab({ data, sessionId }) {
  const [filter, setFilter] = useState('');
  const [all, setAll] = useState(false);
  const shownNics = data.nics.filter((n) => nicMatches(n, filter));
  const up = data.nics.filter((n) => n.state === 'UP').length;
  const { servers, stub } = data.dns;
  return (
    <div className="flex min-w-0 flex-col gap-3">
      <SectionCard
        title={`Interfaces · ${up} up / ${data.nics.length} total`}
        icon={Network}
        testId="card-interfaces"
        toolbar={<FilterBox value={filter} onChange={setFilter} placeholder="Filter by name / IP / MAC" />}
      >
        {shownNics.length === 0 ? (
          <EmptyLine>No NICs match.</EmptyLine>
        ) : (
          <ul className="divide-y divide-line">
            {(all ? shownNics : shownNics.slice(0, NIC_LIMIT)).map((n) => (
              <Nic key={n.name} nic={n} />
            ))}
          </ul>
        )}
        {shownNics.length > NIC_LIMIT && (
          <button type="button" onClick={() => setAll(!all)} className={`mt-2 text-xs text-primary hover:underline ${focusRing}`}>
            {all ? 'Show fewer' : `Show all ${shownNics.length}`}
          </button>
        )}
      </SectionCard>
      {data.routes.length > 0 && (
        <SectionCard title={`Routes (${data.routes.length})`} icon={Route}>
          <ul className="space-y-0.5 font-mono text-xs">
            {data.routes.slice(0, ROUTE_LIMIT).map((r, i) => (
              <li key={`${r.dst}-${i}`} className="flex min-w-0 flex-wrap gap-x-2">
                <span className="text-fg">{r.dst}</span>
                {r.via && <span className="text-muted">{`via ${r.via}`}</span>}
                {r.dev && <span className="text-faint">{r.dev}</span>}
              </li>
            ))}
          </ul>
          {data.routes.length > ROUTE_LIMIT && <div className="mt-1 text-xs text-faint">{`+${data.routes.length - ROUTE_LIMIT} more`}</div>}
        </SectionCard>
      )}
      {servers.length > 0 && (
        <SectionCard title={`DNS Servers (${servers.length})`} icon={Globe}>
          <ul className="space-y-0.5 font-mono text-xs">
            {servers.map((s) => (
              <li key={s} className="flex items-center gap-2">
                <CopyText value={s} className="text-fg" />
                {stub && s.startsWith('127.') && <Badge>stub</Badge>}
              </li>
            ))}
          </ul>
          {stub && servers.some((s) => !s.startsWith('127.')) && (
            <p className="mt-2 text-xs text-faint">Resolved through the local systemd-resolved stub (127.0.0.53).</p>
          )}
        </SectionCard>
      )}
      <FirewallCard summary={data.firewall} sessionId={sessionId} />
    </div>
  );
}
