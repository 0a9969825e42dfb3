// State of the command history popup: the search, the debounced fetch, the
// server switch and the selection. The popup component only draws it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';

import { createDebouncer, HISTORY_DEBOUNCE_MS, historyKey, historyRequest, shownRows } from './history_rules.js';
import { errorText } from '../shell/error_text.js';

export function useCommandHistory({ open, filterServerId, onInsert, onClose }) {
  const [search, setSearch] = useState('');
  const [rows, setRows] = useState([]);
  const [selection, setSelection] = useState(0);
  const [error, setError] = useState(null);
  const [onlyThisServer, setOnlyThisServer] = useState(filterServerId !== null);
  const debouncer = useRef(null);
  if (!debouncer.current) debouncer.current = createDebouncer(HISTORY_DEBOUNCE_MS);
  // Answers of an older request never replace a newer one's.
  const requestSeq = useRef(0);

  // A popup that opens (or opens for another server) starts from an empty search. This is settled
  // while rendering, before the popup is drawn: a reset in an effect came after the search had taken
  // the keyboard, and a key typed in between landed on the last search's text.
  const openKey = open ? String(filterServerId) : null;
  const [openedFor, setOpenedFor] = useState(null);
  if (openKey !== openedFor) {
    setOpenedFor(openKey);
    if (openKey !== null) {
      setSearch('');
      setSelection(0);
      setError(null);
      setOnlyThisServer(filterServerId !== null);
    }
  }

  useEffect(() => {
    if (!open) {
      debouncer.current.cancel();
      return undefined;
    }
    debouncer.current.call(async () => {
      const seq = ++requestSeq.current;
      try {
        const answer = await invoke('cmd_history_list', historyRequest(search));
        if (seq !== requestSeq.current) return;
        setRows(shownRows(answer, onlyThisServer, filterServerId));
        setError(null);
      } catch (e) {
        if (seq !== requestSeq.current) return;
        setRows([]);
        setError(errorText(e));
      }
      setSelection(0);
    });
    return () => debouncer.current.cancel();
  }, [open, search, onlyThisServer, filterServerId]);

  useEffect(() => {
    if (!open) setRows([]);
  }, [open]);

  const choose = useCallback(
    (index, run) => {
      const row = rows[index];
      if (!row) return;
      onInsert(row.command, run);
      onClose();
    },
    [rows, onInsert, onClose],
  );

  const onKeyDown = useCallback(
    (e) => {
      e.stopPropagation();
      const r = historyKey(e.key, e.shiftKey, selection, rows.length);
      if (!r) return;
      e.preventDefault();
      if (r.close) onClose();
      else if (r.insert !== undefined) choose(r.insert, r.run);
      else setSelection(r.selection);
    },
    [selection, rows.length, onClose, choose],
  );

  return { search, setSearch, rows, selection, setSelection, error, onlyThisServer, setOnlyThisServer, onKeyDown, choose };
}
