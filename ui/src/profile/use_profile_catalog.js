// The profiles the screen lists: this machine's, and the signed-in account's
// cloud profiles beside them, with the row that is open, the cloud status,
// a newer release and the program's description. A failed local listing
// is shown through setError; the cloud side fails silently (the screen then
// simply lists no cloud profiles).
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { errorText } from '../shell/error_text.js';
import { liveCloudProfiles, nextSelection } from './profile_rules.js';

export function useProfileCatalog(setError) {
  const [localNames, setLocalNames] = useState([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState('');
  const [cloud, setCloud] = useState({ signed_in: false, email: null });
  const [update, setUpdate] = useState(null);
  const [cloudProfiles, setCloudProfiles] = useState([]);
  const [appInfo, setAppInfo] = useState(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const reloadLocal = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const names = (await invoke('list_profiles')) ?? [];
      if (!live.current) return names;
      setLocalNames(names);
      setSelected((s) => nextSelection(names, s));
      return names;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return null;
    } finally {
      if (live.current) setLoading(false);
    }
  }, []);

  const refreshCloud = useCallback(async () => {
    let status;
    try {
      status = await invoke('cloud_status');
    } catch {
      return;
    }
    if (!live.current) return;
    setCloud(status ?? { signed_in: false, email: null });
    if (!status?.signed_in) {
      setCloudProfiles([]);
      return;
    }
    try {
      const list = await invoke('cloud_list_sync_profiles');
      if (live.current) setCloudProfiles(liveCloudProfiles(list));
    } catch {
      if (live.current) setCloudProfiles([]);
    }
  }, []);

  useEffect(() => {
    reloadLocal();
    refreshCloud();
    invoke('check_for_updates').then(
      (answer) => live.current && answer?.has_update && answer.latest && setUpdate(answer),
      () => {},
    );
    invoke('app_info').then(
      (info) => live.current && setAppInfo(info ?? null),
      () => {},
    );
  }, [reloadLocal, refreshCloud]);

  return { live, localNames, loading, selected, setSelected, cloud, cloudProfiles, update, appInfo, reloadLocal, refreshCloud };
}
