// What reaches a pane from outside its own controls: the live-edit upload
// reports of its session, files dropped from the desktop onto the remote
// list, and Ctrl+A while focus is in the list.
import { useEffect } from 'react';
import { subscribeAll } from '../shell/subscriptions.js';
import { FILE_DROP_EVENT } from './file_drop.js';
import { editedFileOf, toggleAll } from './file_listing.js';
import { uploadDropped } from './transfer_batches.js';

function inEditable(target) {
  if (!target) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable;
}

export function usePaneEvents({ remote, sessionId, notify, deps, listing, listRef, visibleRef, setSel, edited }) {
  const { navigate, refresh, dirRef } = listing;
  useEffect(() => {
    if (!sessionId) return undefined;
    return subscribeAll([
      [
        `sftp-sync-status-${sessionId}`,
        (p) => {
          if (p?.status === 'success') {
            notify(p.message || 'Changes uploaded', 'success');
            // The upload changed a file this pane lists: its size and time
            // are shown again, the selection kept.
            const file = remote ? editedFileOf(p.message, edited.current) : null;
            if (file && file.folder === dirRef.current) refresh({ keepSelection: true });
          } else if (p?.status === 'error') {
            notify(p.message || 'Auto-sync failed', 'error');
          }
        },
      ],
    ]);
  }, [remote, sessionId, notify, refresh, dirRef, edited]);

  useEffect(() => {
    if (!remote || !sessionId) return undefined;
    return subscribeAll([
      [
        FILE_DROP_EVENT,
        async (p) => {
          const paths = Array.isArray(p?.paths) ? p.paths.filter((x) => typeof x === 'string') : [];
          if (paths.length === 0 || !p.position) return;
          const hit = document.elementFromPoint(p.position.x, p.position.y);
          if (!hit || !listRef.current?.contains(hit)) return;
          const folder = dirRef.current;
          await uploadDropped(paths, { sessionId, folder }, deps);
          navigate(folder);
        },
      ],
    ]);
  }, [remote, sessionId, deps, navigate, listRef, dirRef]);

  useEffect(() => {
    const onKey = (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'a') return;
      if (inEditable(e.target)) return;
      if (!listRef.current?.contains(document.activeElement)) return;
      e.preventDefault();
      setSel((s) => toggleAll(s, visibleRef.current));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [listRef, visibleRef, setSel]);
}
