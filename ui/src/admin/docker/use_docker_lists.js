// The Docker panel's five lists, each fetched on demand and kept while the
// panel lives.
import { useCallback, useRef, useState } from 'react';
import { invoke } from '../../shell/transport.js';
import { DOCKER_LISTS, readList } from '../docker_rows.js';
import { failureText } from '../process_parse.js';

const EMPTY = { loaded: false, loading: false, error: null, data: null };

export function useDockerLists(sessionId) {
  const [lists, setLists] = useState(() => Object.fromEntries(Object.keys(DOCKER_LISTS).map((k) => [k, EMPTY])));
  const [rawFallback, setRawFallback] = useState('');
  const current = useRef(lists);
  current.current = lists;
  const session = useRef(sessionId);
  session.current = sessionId;

  const update = (kind, change) => setLists((l) => ({ ...l, [kind]: { ...l[kind], ...change } }));

  const fetchList = useCallback(async (kind) => {
    const spec = DOCKER_LISTS[kind];
    update(kind, { loading: true, error: null });
    try {
      const answer = await invoke(spec.command, { sessionId: session.current });
      if (!answer?.success) throw new Error(answer?.data || spec.failure);
      if (kind === 'compose') setRawFallback(answer.data ?? '');
      update(kind, { loaded: true, loading: false, error: null, data: readList(kind, answer.data ?? '') });
    } catch (e) {
      update(kind, { loading: false, error: failureText(e, 'failed') });
    }
  }, []);

  const fetchIfNeeded = useCallback(
    (kind) => {
      const s = current.current[kind];
      if (!s.loaded && !s.loading) fetchList(kind);
    },
    [fetchList],
  );

  return { lists, rawFallback, fetchList, fetchIfNeeded };
}
