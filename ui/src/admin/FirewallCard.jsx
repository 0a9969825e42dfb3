// The firewall card of the Network tab: firewalld zones, the ufw status, or
// the iptables / nftables chains with each listing fetched on expanding.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Shield } from 'lucide-react';
import { invoke } from '../shell/transport.js';
import { Code, EmptyLine, FilterBox, LoadingLine, Pre, SectionCard, focusRing } from './blocks.jsx';
import { chainKey, chainMatches, chainTitle, policyTone, rulesText, startsExpanded } from './firewall_parse.js';
import { failureText } from './process_parse.js';
import { Badge, NoticeBox } from '../shell/controls/index.js';


function Chips({ label, words }) {
  return (
    <div className="flex min-w-0 items-baseline gap-2 text-xs">
      <span className="w-16 shrink-0 text-faint">{label}</span>
      {words.length === 0 ? (
        <span className="italic text-faint">none</span>
      ) : (
        <span className="flex min-w-0 flex-wrap gap-1">
          {words.map((w) => (
            <span key={w} className="rounded border border-line bg-white/5 px-1.5 font-mono text-2xs text-fg">{w}</span>
          ))}
        </span>
      )}
    </div>
  );
}

function Zones({ summary }) {
  const n = summary.zones.length;
  return (
    <SectionCard
      title={`Firewall · firewalld · ${n} ${n === 1 ? 'zone' : 'zones'}`}
      icon={Shield}
      testId="card-firewall"
      actions={summary.usedSudo && <Badge>sudo</Badge>}
    >
      {n === 0 ? (
        <EmptyLine>No active zones reported.</EmptyLine>
      ) : (
        <ul className="space-y-3">
          {summary.zones.map((z) => (
            <li key={z.name} className="space-y-1">
              <div className="flex items-center gap-2">
                <span className="font-mono text-sm font-semibold text-fg">{z.name}</span>
                {z.isDefault && <Badge tone="green">default</Badge>}
                {z.interfaces.length > 0 && <span className="min-w-0 truncate text-xs text-muted">{z.interfaces.join(', ')}</span>}
              </div>
              <Chips label="services" words={z.services} />
              <Chips label="ports" words={z.ports} />
            </li>
          ))}
        </ul>
      )}
    </SectionCard>
  );
}

function Chains({ summary, sessionId }) {
  const [filter, setFilter] = useState('');
  const [expanded, setExpanded] = useState({});
  const [listings, setListings] = useState({});
  const listingsRef = useRef(listings);
  listingsRef.current = listings;
  const shown = summary.chains.filter((c) => chainMatches(c, filter));

  const fetchListing = async (key, chain) => {
    const cur = listingsRef.current[key];
    if (cur?.loading || typeof cur?.text === 'string') return;
    listingsRef.current = { ...listingsRef.current, [key]: { loading: true, error: null, text: null } };
    setListings((l) => ({ ...l, [key]: { loading: true, error: null, text: null } }));
    try {
      const text =
        summary.engine === 'nft'
          ? await invoke('ssh_nft_chain', { sessionId, family: chain.family, table: chain.table, chain: chain.name })
          : await invoke('ssh_iptables_chain', { sessionId, table: chain.table, chain: chain.name });
      setListings((l) => ({ ...l, [key]: { loading: false, error: null, text: String(text ?? '') } }));
    } catch (e) {
      setListings((l) => ({ ...l, [key]: { loading: false, error: failureText(e, 'chain fetch failed'), text: null } }));
    }
  };

  // A chain that opens expanded (a dropping policy with rules) shows its
  // listing at once rather than an empty body under an open chevron.
  useEffect(() => {
    for (const c of summary.chains) {
      const key = chainKey(summary.engine, c);
      if (expanded[key] === undefined && startsExpanded(c)) fetchListing(key, c);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [summary]);

  const isOpen = (key, chain) => expanded[key] ?? startsExpanded(chain);
  const flip = (key, chain) => {
    const open = !isOpen(key, chain);
    setExpanded((x) => ({ ...x, [key]: open }));
    if (open && chain.count > 0) fetchListing(key, chain);
  };

  return (
    <SectionCard
      title={chainTitle(summary)}
      icon={Shield}
      testId="card-firewall"
      actions={summary.usedSudo && <Badge>sudo</Badge>}
      toolbar={<FilterBox value={filter} onChange={setFilter} placeholder="Filter chains" />}
    >
      {summary.chains.length === 0 && <EmptyLine>No chains reported.</EmptyLine>}
      {summary.chains.length > 0 && shown.length === 0 && <EmptyLine>No chains match.</EmptyLine>}
      <ul className="divide-y divide-line">
        {shown.map((c) => {
          const key = chainKey(summary.engine, c);
          const open = isOpen(key, c);
          const l = listings[key];
          const Chevron = open ? ChevronDown : ChevronRight;
          return (
            <li key={key} data-testid="fw-chain">
              <button
                type="button"
                aria-expanded={open}
                onClick={() => flip(key, c)}
                className={`flex w-full min-w-0 items-center gap-2 py-1.5 text-left hover:bg-white/5 ${focusRing}`}
              >
                <Chevron size={13} className="shrink-0 text-faint" />
                <span className="min-w-0 truncate font-mono text-sm text-fg">{c.name}</span>
                <span className="min-w-0 truncate text-xs text-faint">{summary.engine === 'nft' ? `${c.family}/${c.table}` : c.table}</span>
                <span className="flex-1" />
                {c.policy && c.policy !== '-' && <Badge tone={policyTone(c.policy)}>{c.policy}</Badge>}
                <span className="shrink-0 text-xs text-muted">{rulesText(c.count)}</span>
              </button>
              {open && (
                <div className="pb-2 pl-5">
                  {c.count === 0 ? (
                    <EmptyLine>empty</EmptyLine>
                  ) : l?.loading ? (
                    <LoadingLine label="Loading…" />
                  ) : l?.error ? (
                    <p className="whitespace-pre-wrap break-words text-xs text-red-300">{l.error}</p>
                  ) : typeof l?.text === 'string' ? (
                    l.text.trim() ? <Pre testId="fw-listing">{l.text.trim()}</Pre> : <EmptyLine>empty</EmptyLine>
                  ) : null}
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </SectionCard>
  );
}

export function FirewallCard({ summary, sessionId }) {
  if (summary.denied) {
    return (
      <SectionCard title={`Firewall · ${summary.engine}`} icon={Shield} testId="card-firewall" actions={<Badge tone="amber">denied</Badge>}>
        <NoticeBox tone="amber">
          Couldn't read <Code>{summary.engine}</Code> rules — needs root and passwordless sudo isn't configured. Reconnect as root or grant{' '}
          <Code>NOPASSWD</Code> sudo for this command.
        </NoticeBox>
      </SectionCard>
    );
  }
  if (summary.engine === 'firewalld') return <Zones summary={summary} />;
  if (summary.engine === 'ufw') {
    return (
      <SectionCard
        title="Firewall · ufw"
        icon={Shield}
        testId="card-firewall"
        actions={
          <>
            <Badge tone="green">active</Badge>
            {summary.usedSudo && <Badge>sudo</Badge>}
          </>
        }
      >
        {summary.ufwText ? <Pre>{summary.ufwText}</Pre> : <EmptyLine>No rules reported.</EmptyLine>}
      </SectionCard>
    );
  }
  if (summary.engine === 'iptables' || summary.engine === 'nft') return <Chains summary={summary} sessionId={sessionId} />;
  return (
    <SectionCard title="Firewall" icon={Shield} testId="card-firewall">
      <NoticeBox tone="neutral">
        No firewall tool (<Code>firewalld</Code>, <Code>ufw</Code>, <Code>iptables</Code>, or <Code>nft</Code>) is active on this host.
      </NoticeBox>
    </SectionCard>
  );
}
