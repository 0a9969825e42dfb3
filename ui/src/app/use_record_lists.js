// The record lists of the open profile (servers, folders, logins, keys,
// commands, notes), each with its own reload; a failed reload leaves the
// list as it was and logs the list's failure code. `loading` is true while
// the first reload after an unlock runs, so the servers view shows it is
// loading instead of an empty profile. Each reload settles with its outcome,
// { rows } or { error }, and never rejects, so a caller may read the list it
// asked for without asking the back end a second time.
import { useCallback, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { errorText } from '../shell/error_text.js';
import { emptyRecordLists, failureEntry, RECORD_LISTS } from '../shell/record_lists.js';

export function useRecordLists(addLog) {
  const [lists, setLists] = useState(emptyRecordLists);
  const [loading, setLoading] = useState(false);

  const reloaders = useRef(null);
  if (!reloaders.current) {
    reloaders.current = Object.fromEntries(
      RECORD_LISTS.map(({ key, command, code }) => [
        key,
        async () => {
          try {
            const rows = (await invoke(command, {})) ?? [];
            setLists((prev) => ({ ...prev, [key]: rows }));
            return { rows };
          } catch (e) {
            const error = errorText(e);
            addLog(failureEntry(code, error), 'error');
            return { error };
          }
        },
      ]),
    );
  }
  const reloadAll = useCallback(() => Promise.all(Object.values(reloaders.current).map((f) => f())), []);
  // Settles with the outcome of the server list alone, as soon as it is in.
  const loadFirst = useCallback(() => {
    setLoading(true);
    const outcomes = Object.fromEntries(Object.entries(reloaders.current).map(([key, f]) => [key, f()]));
    Promise.all(Object.values(outcomes)).finally(() => setLoading(false));
    return outcomes.servers;
  }, []);
  const clear = useCallback(() => setLists(emptyRecordLists()), []);

  return { lists, loading, reload: reloaders.current, reloadAll, loadFirst, clear };
}
