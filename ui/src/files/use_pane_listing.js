// The folder a pane shows: its path, entries, the recent folders and the path
// field's text. The first listing, whenever the pane gets a provider, is the
// remembered folder if it still lists, else the provider's home. onListed(r)
// runs with every new listing (the pane clears its selection there).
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

  const apply = useCallback((r) => {
    setEntries(r.entries);
    setCurrentDir(r.currentPath);
    setPathText(r.currentPath);
    setRecent((old) => withRecent(old, r.currentPath));
    listed.current?.(r);
  }, []);

  const navigate = useCallback(
    async (path) => {
      setLoading(true);
      try {
        apply(await provider.list(path));
      } catch (e) {
        notify(`List failed: ${errorText(e)}`, 'error');
      } finally {
        setLoading(false);
      }
    },
    [provider, apply, notify],
  );
  const refresh = useCallback(() => navigate(dirRef.current), [navigate]);

  const initialRef = useRef(initialPath);
  useEffect(() => {
    let live = true;
    (async () => {
      setLoading(true);
      try {
        if (initialRef.current) {
          try {
            const r = await provider.list(initialRef.current);
            if (live) apply(r);
            return;
          } catch {
            // The remembered folder is gone: fall back to home, silently.
          }
        }
        try {
          const home = await provider.homePath();
          const r = await provider.list(home);
          if (live) apply(r);
        } catch (e) {
          if (live) notify(`Failed to load: ${errorText(e)}`, 'error');
        }
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [provider, apply, notify]);

  return { currentDir, entries, loading, recent, pathText, setPathText, navigate, refresh, dirRef };
}
