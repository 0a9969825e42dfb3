// The probe state of the four probed tabs of the server information panel:
// one request number per section, so an answer that arrives after its tab
// was left (or after a newer request) is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { parseOverview } from './overview_parse.js';
import { parseNetwork } from './network_parse.js';
import { parsePorts } from './ports_parse.js';
import { parseServices } from './services_parse.js';
import { failureText } from './process_parse.js';

export const PROBED = { overview: parseOverview, network: parseNetwork, ports: parsePorts, services: parseServices };

const EMPTY = { loaded: false, loading: false, error: null, data: null, meta: null };

export function useInfoProbes({ sessionId, disabled, visible, tab }) {
  const [probes, setProbes] = useState(() => Object.fromEntries(Object.keys(PROBED).map((k) => [k, EMPTY])));
  const counters = useRef(Object.fromEntries(Object.keys(PROBED).map((k) => [k, 0])));
  const current = useRef(probes);
  current.current = probes;
  const live = useRef({ disabled, sessionId });
  live.current = { disabled, sessionId };

  const update = (section, change) => setProbes((p) => ({ ...p, [section]: { ...p[section], ...change } }));

  const probe = useCallback(async (section) => {
    if (live.current.disabled || !PROBED[section]) return;
    counters.current[section] += 1;
    const mine = counters.current[section];
    update(section, { loading: true, error: null });
    try {
      const answer = await invoke('ssh_info_probe_section', { sessionId: live.current.sessionId, section });
      if (counters.current[section] !== mine) return;
      update(section, {
        loaded: true,
        loading: false,
        error: null,
        data: PROBED[section](answer?.data ?? ''),
        meta: { exec_ms: answer?.exec_ms, truncated: Boolean(answer?.truncated) },
      });
    } catch (e) {
      if (counters.current[section] !== mine) return;
      update(section, { loading: false, error: failureText(e, 'Probe failed') });
    }
  }, []);

  // Leaving a tab makes every outstanding answer stale; a section that was
  // still loading is probed again when its tab is next shown.
  const abandon = useCallback(() => {
    for (const k of Object.keys(counters.current)) counters.current[k] += 1;
    setProbes((p) => Object.fromEntries(Object.entries(p).map(([k, v]) => [k, v.loading ? { ...v, loading: false } : v])));
  }, []);
  useEffect(() => () => abandon(), [abandon]);

  useEffect(() => {
    if (disabled || !visible || !PROBED[tab]) return;
    const s = current.current[tab];
    if (!s.loaded && !s.loading) probe(tab);
  }, [tab, disabled, sessionId, visible, probe]);

  return { probes, probe, abandon };
}
