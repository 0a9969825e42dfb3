// The Docker tab of the server information panel: containers, resources,
// Compose projects and pruning, over the session.
import { useEffect, useState } from 'react';
import { Boxes, Container, Layers, RefreshCw, Trash2 } from 'lucide-react';
import { focusRing } from '../blocks.jsx';
import { useDockerLists } from './use_docker_lists.js';
import { ContainersTab } from './ContainersTab.jsx';
import { ContainerDialog } from './ContainerDialog.jsx';
import { ResourcesTab } from './ResourcesTab.jsx';
import { ComposeTab } from './ComposeTab.jsx';
import { ComposeFileDialog } from './ComposeFileDialog.jsx';
import { PruneTab } from './PruneTab.jsx';
import { Toggle } from '../../shell/controls/index.js';

const TABS = [
  { id: 'containers', label: 'Containers', icon: Container },
  { id: 'resources', label: 'Resources', icon: Layers },
  { id: 'compose', label: 'Compose', icon: Boxes },
  { id: 'prune', label: 'Prune', icon: Trash2 },
];

export function DockerPanel({ sessionId, disabled, onOpenContainerTerminal }) {
  const [tab, setTab] = useState('containers');
  const [sub, setSub] = useState('images');
  const [details, setDetails] = useState(null);
  const [composeEntry, setComposeEntry] = useState(null);
  const docker = useDockerLists(sessionId);
  const { lists, fetchList, fetchIfNeeded } = docker;

  useEffect(() => {
    if (disabled) return;
    if (tab === 'containers') fetchIfNeeded('containers');
    if (tab === 'compose') fetchIfNeeded('compose');
  }, [tab, disabled, sessionId, fetchIfNeeded]);

  const refresh = () => {
    if (tab === 'containers') fetchList('containers');
    else if (tab === 'compose') fetchList('compose');
    else if (tab === 'resources') {
      const loaded = ['images', 'volumes', 'networks'].filter((k) => lists[k].loaded);
      for (const k of loaded.length ? loaded : ['images']) fetchList(k);
    }
  };

  const openTerminal = (name) => onOpenContainerTerminal?.(name, false);

  return (
    <div className="flex min-w-0 flex-col gap-3" data-testid="docker-panel">
      <div className="flex flex-wrap items-center gap-1 border-b border-line pb-2">
        {TABS.map((t) => {
          const Icon = t.icon;
          return (
            <Toggle key={t.id} look="tab" active={tab === t.id} onClick={() => setTab(t.id)}>
              <Icon size={13} aria-hidden="true" />
              {t.label}
            </Toggle>
          );
        })}
        <span className="flex-1" />
        {tab !== 'prune' && (
          <button
            type="button"
            title="Refresh this tab"
            disabled={disabled}
            onClick={refresh}
            aria-label="Refresh this tab"
            className={`inline-flex h-7 w-7 items-center justify-center rounded-md border border-line text-fg hover:bg-white/5 disabled:opacity-50 ${focusRing}`}
          >
            <RefreshCw size={12} />
          </button>
        )}
      </div>
      {tab === 'containers' && (
        <ContainersTab
          sessionId={sessionId}
          list={lists.containers}
          refetch={() => fetchList('containers')}
          onDetails={setDetails}
          onOpenTerminal={openTerminal}
        />
      )}
      {tab === 'resources' && <ResourcesTab lists={lists} sub={sub} setSub={setSub} fetchIfNeeded={fetchIfNeeded} disabled={disabled} />}
      {tab === 'compose' && <ComposeTab list={lists.compose} rawFallback={docker.rawFallback} onOpen={setComposeEntry} />}
      {tab === 'prune' && <PruneTab sessionId={sessionId} />}
      {details && (
        <ContainerDialog
          sessionId={sessionId}
          container={details}
          onClose={() => setDetails(null)}
          onOpenTerminal={(name) => {
            setDetails(null);
            openTerminal(name);
          }}
        />
      )}
      {composeEntry && <ComposeFileDialog sessionId={sessionId} container={composeEntry} onClose={() => setComposeEntry(null)} />}
    </div>
  );
}
