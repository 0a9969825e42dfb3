// The folder a pane shows: its path, entries, the recent folders and the path
// field's text. The first listing, whenever the pane gets a provider, is the
// remembered folder if it still lists, else the provider's home. onListed(r)
// runs with every new listing (the pane clears its selection there). Only the
// newest request's answer lands: a slow first listing never takes the pane
// back from a folder the user has gone to since, nor replaces a path being
// typed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { withRecent } from './file_listing.js';
import { errorText } from '../shell/error_text.js';

export function usePaneListing({ provider, initialPath, notify, onListed }) {
  const [currentDir, setCurrentDir] = useState('');
  const [entries, setEntries] = useState([]);
  const [loading, setLoading] = useState(false);
  const [recent, setRecent] = useState([]);
  const [pathText, setPathText] = useState('');
  const dirRef = useRef('');
  dirRef.current = currentDir;
  const listed = useRef(onListed);
  listed.current = onListed;

  // Every listing takes the next number; an answer whose number is not the
  // newest is dropped. `answered` is the newest number whose answer came.
  const latest = useRef(0);
  const answered = useRef(0);
  const begin = useCallback(() => {
    setLoading(true);
    return ++latest.current;
  }, []);
  // The end of listing `seq`: loading ends when it was the newest.
  const end = useCallback((seq) => {
    if (seq !== latest.current) return;
    answered.current = seq;
    setLoading(false);
  }, []);

  const apply = useCallback((r, { keepTyped = false, keepSelection = false } = {}) => {
    setEntries(r.entries);
    setCurrentDir(r.currentPath);
    setPathText((typed) => (keepTyped && typed !== '' && typed !== dirRef.current ? typed : r.currentPath));
    setRecent((old) => withRecent(old, r.currentPath));
    listed.current?.(r, { keepSelection });
  }, []);

  const list = useCallback(
    async (path, { keepTyped, keepSelection }) => {
      const seq = begin();
      try {
        const r = await provider.list(path);
        if (seq === latest.current) apply(r, { keepTyped, keepSelection });
      } catch (e) {
        if (seq === latest.current) notify(`List failed: ${errorText(e)}`, 'error');
      } finally {
        end(seq);
      }
    },
    [provider, apply, notify, begin, end],
  );
  const navigate = useCallback((path) => list(path, { keepTyped: false }), [list]);
  // A refresh lists the folder on screen again; while another folder is on
  // its way it has nothing to do, and it leaves a path being typed alone.
  // With keepSelection the entries still there stay selected.
  const refresh = useCallback(
    ({ keepSelection = false } = {}) => {
      if (answered.current !== latest.current) return Promise.resolve();
      return list(dirRef.current, { keepTyped: true, keepSelection });
    },
    [list],
  );

  const initialRef = useRef(initialPath);
  useEffect(() => {
    const seq = begin();
    const current = () => seq === latest.current;
    (async () => {
      try {
        if (initialRef.current) {
          try {
            const r = await provider.list(initialRef.current);
            if (current()) apply(r, { keepTyped: true });
            return;
          } catch {
            // The remembered folder is gone: fall back to home, silently.
          }
        }
        try {
          const home = await provider.homePath();
          const r = await provider.list(home);
          if (current()) apply(r, { keepTyped: true });
        } catch (e) {
          if (current()) notify(`Failed to load: ${errorText(e)}`, 'error');
        }
      } finally {
        end(seq);
      }
    })();
    return () => {
      // A new provider, or none: what this one still answers is dropped.
      if (current()) latest.current += 1;
    };
  }, [provider, apply, notify, begin, end]);

  return { currentDir, entries, loading, recent, pathText, setPathText, navigate, refresh, dirRef };
}
