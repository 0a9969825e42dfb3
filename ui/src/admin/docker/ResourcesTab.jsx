// Images, volumes and networks of the host's Docker engine.
import { useEffect, useState } from 'react';
import { EmptyLine, ErrorBox, FilterBox, LoadingLine, focusRing } from '../blocks.jsx';
import { dockerError } from '../error_rules.js';
import { Toggle } from '../../shell/controls/index.js';

const LIST_LIMIT = 30;
const SUBS = [
  ['images', 'Images'],
  ['volumes', 'Volumes'],
  ['networks', 'Networks'],
];

function Limited({ items, render }) {
  const [all, setAll] = useState(false);
  return (
    <>
      <ul className="divide-y divide-line rounded-lg border border-line">{(all ? items : items.slice(0, LIST_LIMIT)).map(render)}</ul>
      {items.length > LIST_LIMIT && (
        <button type="button" onClick={() => setAll(!all)} className={`self-start text-xs text-primary hover:underline ${focusRing}`}>
          {all ? 'Show fewer' : `Show all ${items.length}`}
        </button>
      )}
    </>
  );
}

function FilteredList({ list, noun, loadingLabel, placeholder, matches, render }) {
  const [filter, setFilter] = useState('');
  if (list.loading && !list.data) return <LoadingLine label={loadingLabel} />;
  if (list.error) return <ErrorBox info={dockerError(list.error)} text={list.error} />;
  if (!list.data) return null;
  const f = filter.trim().toLowerCase();
  const items = list.data.filter((x) => !f || matches(x).toLowerCase().includes(f));
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-xs text-muted">{`${items.length} ${noun}`}</span>
        <FilterBox value={filter} onChange={setFilter} placeholder={placeholder} />
      </div>
      {items.length === 0 ? <EmptyLine>{`No ${noun}.`}</EmptyLine> : <Limited items={items} render={render} />}
    </div>
  );
}

export function ResourcesTab({ lists, sub, setSub, fetchIfNeeded, disabled }) {
  useEffect(() => {
    if (!disabled) fetchIfNeeded(sub);
  }, [sub, disabled, fetchIfNeeded]);

  return (
    <div className="flex min-w-0 flex-col gap-3">
      <div className="flex gap-1">
        {SUBS.map(([id, label]) => (
          <Toggle key={id} look="sub" active={sub === id} onClick={() => setSub(id)}>
            {label}
            {lists[id].data && <span className="ml-1 font-mono text-faint">{lists[id].data.length}</span>}
          </Toggle>
        ))}
      </div>
      {sub === 'images' && (
        <FilteredList
          list={lists.images}
          noun="images"
          loadingLabel="Loading images…"
          placeholder="repo:tag"
          matches={(i) => `${i.repo}:${i.tag}`}
          render={(i) => (
            <li key={`${i.id}-${i.repo}-${i.tag}`} className="flex min-w-0 items-center gap-2 px-3 py-1.5">
              <div className="min-w-0 flex-1">
                <div className="truncate font-mono text-xs text-fg">
                  {i.repo}
                  <span className="text-faint">{`:${i.tag}`}</span>
                </div>
                <div className="truncate text-2xs text-faint">{`${i.id.slice(0, 12)} · ${i.createdSince}`}</div>
              </div>
              <span className="shrink-0 font-mono text-xs text-muted">{i.size}</span>
            </li>
          )}
        />
      )}
      {sub === 'volumes' && (
        <FilteredList
          list={lists.volumes}
          noun="volumes"
          loadingLabel="Loading volumes…"
          placeholder="Name"
          matches={(v) => v.name}
          render={(v) => (
            <li key={v.name} className="min-w-0 px-3 py-1.5">
              <div className="truncate font-mono text-xs text-fg">{v.name}</div>
              <div className="truncate text-2xs text-faint">{`${v.driver} · ${v.mountpoint}`}</div>
            </li>
          )}
        />
      )}
      {sub === 'networks' &&
        (lists.networks.loading && !lists.networks.data ? (
          <LoadingLine label="Loading networks…" />
        ) : lists.networks.error ? (
          <ErrorBox info={dockerError(lists.networks.error)} text={lists.networks.error} />
        ) : lists.networks.data ? (
          <div className="flex flex-col gap-2">
            <span className="text-xs text-muted">{`${lists.networks.data.length} networks`}</span>
            {lists.networks.data.length === 0 ? (
              <EmptyLine>No networks.</EmptyLine>
            ) : (
              <ul className="divide-y divide-line rounded-lg border border-line">
                {lists.networks.data.map((n) => (
                  <li key={n.id} className="flex min-w-0 items-center gap-2 px-3 py-1.5">
                    <div className="min-w-0 flex-1">
                      <div className="truncate font-mono text-xs text-fg">{n.name}</div>
                      <div className="truncate text-2xs text-faint">{`${n.driver} · scope:${n.scope}`}</div>
                    </div>
                    <span className="shrink-0 font-mono text-2xs text-faint">{n.id.slice(0, 12)}</span>
                  </li>
                ))}
              </ul>
            )}
          </div>
        ) : null)}
    </div>
  );
}
