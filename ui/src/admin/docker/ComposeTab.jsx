// Containers started by Docker Compose, grouped by project.
import { useState } from 'react';
import { EmptyLine, ErrorBox, FilterBox, LoadingLine, Pre, focusRing } from '../blocks.jsx';
import { dockerError } from '../error_rules.js';
import { groupCompose, plural } from '../docker_rows.js';
import { Badge } from '../../shell/controls/index.js';

export function ComposeTab({ list, rawFallback, onOpen }) {
  const [filter, setFilter] = useState('');
  if (list.loading && !list.data) return <LoadingLine label="Reading container compose labels…" />;
  if (list.error) return <ErrorBox info={dockerError(list.error)} text={list.error} />;
  if (!list.data) return null;
  const entries = list.data;
  const groups = groupCompose(entries, filter);
  return (
    <div className="flex min-w-0 flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-xs text-muted">{`${plural(entries.length, 'container', 'containers')} started by compose`}</span>
        <FilterBox value={filter} onChange={setFilter} placeholder="Name / project / service" />
      </div>
      {groups.length === 0 &&
        (entries.length === 0 ? (
          <>
            <EmptyLine>No containers carry compose labels — nothing here was started by docker compose.</EmptyLine>
            {rawFallback.trim() && (
              <section>
                <h5 className="mb-1 text-xs font-semibold text-faint">Raw docker output</h5>
                <Pre>{rawFallback}</Pre>
              </section>
            )}
          </>
        ) : (
          <EmptyLine>No matches.</EmptyLine>
        ))}
      {groups.map((g) => (
        <section key={g.project} className="rounded-lg border border-line" data-testid="compose-project" data-project={g.project}>
          <header className="border-b border-line px-3 py-1.5">
            <div className="flex items-baseline gap-2">
              <span className="font-mono text-sm font-semibold text-fg">{g.project}</span>
              <span className="text-xs text-faint">{plural(g.items.length, 'container', 'containers')}</span>
            </div>
            {g.files.map((f) => (
              <div key={f} className="truncate font-mono text-2xs text-muted" title={f}>{f}</div>
            ))}
          </header>
          <ul className="divide-y divide-line">
            {g.items.map((e) => (
              <li key={e.containerName}>
                <button
                  type="button"
                  disabled={!e.configFile}
                  title={e.configFile ? 'View docker-compose.yml' : "No compose file path on this container's labels"}
                  onClick={() => onOpen(e)}
                  className={`flex w-full min-w-0 items-center gap-2 px-3 py-1.5 text-left hover:bg-white/5 disabled:cursor-not-allowed disabled:hover:bg-transparent ${focusRing}`}
                >
                  <span className="min-w-0 truncate font-mono text-xs text-fg">{e.containerName}</span>
                  {e.service && <span className="min-w-0 truncate text-xs text-faint">{`· svc:${e.service}`}</span>}
                  <span className="flex-1" />
                  <Badge tone={e.state === 'running' ? 'green' : 'neutral'}>{e.state || 'unknown'}</Badge>
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
