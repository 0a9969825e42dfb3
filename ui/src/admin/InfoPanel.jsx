// The session's server information panel: six tabs over the host, the
// probed ones sharing one status bar with a Refresh button.
import { useState } from 'react';
import { Loader2, RefreshCw } from 'lucide-react';
import { ErrorBox, LoadingLine, focusRing } from './blocks.jsx';
import { probeError } from './error_rules.js';
import { PROBED, useInfoProbes } from './use_info_probes.js';
import { statusLine } from './error_rules.js';
import { SystemTab } from './SystemTab.jsx';
import { NetworkTab } from './NetworkTab.jsx';
import { PortsTab } from './PortsTab.jsx';
import { ProcessesTab } from './ProcessesTab.jsx';
import { ServicesTab } from './ServicesTab.jsx';
import { DockerPanel } from './docker/DockerPanel.jsx';
import { NoticeBox } from '../shell/controls/index.js';

const INFO_TABS = [
  { id: 'overview', label: 'System' },
  { id: 'network', label: 'Network' },
  { id: 'ports', label: 'Ports' },
  { id: 'processes', label: 'Processes' },
  { id: 'services', label: 'Services' },
  { id: 'docker', label: 'Docker' },
];


export function InfoPanel({ sessionId, disabled, visible = true, onOpenContainerTerminal }) {
  const [tab, setTab] = useState('overview');
  const { probes, probe, abandon } = useInfoProbes({ sessionId, disabled, visible, tab });
  const probed = Boolean(PROBED[tab]);
  const state = probed ? probes[tab] : null;

  const select = (id) => {
    if (id === tab) return;
    abandon();
    setTab(id);
  };

  let content = null;
  if (tab === 'processes') content = <ProcessesTab sessionId={sessionId} disabled={disabled} visible={visible} />;
  else if (tab === 'docker') content = <DockerPanel sessionId={sessionId} disabled={disabled} onOpenContainerTerminal={onOpenContainerTerminal} />;
  else if (state?.data) {
    const refresh = () => probe(tab);
    if (tab === 'overview') content = <SystemTab data={state.data} />;
    if (tab === 'network') content = <NetworkTab data={state.data} sessionId={sessionId} />;
    if (tab === 'ports') content = <PortsTab data={state.data} sessionId={sessionId} onRefresh={refresh} />;
    if (tab === 'services') content = <ServicesTab data={state.data} sessionId={sessionId} onRefresh={refresh} />;
  }

  return (
    <div className="flex min-h-0 min-w-0 flex-1 flex-col" data-testid="info-panel">
      <div role="tablist" aria-label="Server information" className="flex shrink-0 flex-wrap gap-1 border-b border-line px-2 py-1.5">
        {INFO_TABS.map((t) => {
          const on = t.id === tab;
          return (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={on}
              onClick={() => select(t.id)}
              className={`inline-flex h-7 items-center rounded-md px-2.5 text-xs font-medium ${
                on ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-white/5 hover:text-fg'
              } ${focusRing}`}
            >
              {t.label}
            </button>
          );
        })}
      </div>
      <div className="custom-scrollbar flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-3">
        {disabled && <NoticeBox tone="amber">Session is not connected. Reconnect to fetch server info.</NoticeBox>}
        {state?.error && <ErrorBox info={probeError(state.error)} text={state.error} />}
        {state?.loading && !state.data && <LoadingLine label={`Probing ${tab}…`} />}
        {content}
      </div>
      {tab !== 'processes' && tab !== 'docker' && (
        <div className="flex h-9 shrink-0 items-center gap-2 border-t border-line px-3 text-xs text-muted">
          <span className="min-w-0 flex-1 truncate" data-testid="info-status">{statusLine(state)}</span>
          <button
            type="button"
            title="Refresh this tab"
            disabled={disabled || state?.loading}
            onClick={() => probe(tab)}
            className={`inline-flex h-7 items-center gap-1.5 rounded-md border border-line px-2 text-xs text-fg hover:bg-white/5 disabled:opacity-50 ${focusRing}`}
          >
            {state?.loading ? <Loader2 size={12} className="animate-spin" /> : <RefreshCw size={12} />}
            Refresh
          </button>
        </div>
      )}
    </div>
  );
}
