// Broadcast input state: the on/off switch, the chosen sessions and each
// session's active terminal. Input handlers read `stateRef`, which is brought
// up to date with every change, so they never wait for a redraw.
import { createContext, useCallback, useContext, useMemo, useRef, useState } from 'react';
import {
  emptyBroadcast,
  registerTerminal,
  toggleTargetIn,
  unregisterTerminal,
  withTargets,
  withoutSession,
} from './broadcast_rules.js';

const BroadcastContext = createContext(null);

export function BroadcastProvider({ children }) {
  const [state, setState] = useState(emptyBroadcast);
  const stateRef = useRef(state);
  // Changes are applied to the ref first and then handed to React, so two
  // changes within one event both see each other.
  const change = useCallback((fn) => {
    const next = fn(stateRef.current);
    if (next === stateRef.current) return;
    stateRef.current = next;
    setState(next);
  }, []);

  const ops = useMemo(
    () => ({
      enable: () => change((s) => (s.enabled ? s : { ...s, enabled: true })),
      disable: () => change((s) => (s.enabled ? { ...s, enabled: false } : s)),
      toggleEnabled: () => change((s) => ({ ...s, enabled: !s.enabled })),
      toggleTarget: (id) => change((s) => toggleTargetIn(s, id)),
      setTargets: (ids) => change((s) => withTargets(s, ids)),
      selectAll: (ids) => change((s) => withTargets(s, ids)),
      selectNone: () => change((s) => withTargets(s, [])),
      registerActiveTerminal: (sessionId, terminalId) => change((s) => registerTerminal(s, sessionId, terminalId)),
      unregisterActiveTerminal: (sessionId, terminalId) => change((s) => unregisterTerminal(s, sessionId, terminalId)),
      removeSession: (id) => change((s) => withoutSession(s, id)),
    }),
    [change],
  );

  const value = useMemo(
    () => ({
      ...ops,
      enabled: state.enabled,
      targetSessionIds: state.targetSessionIds,
      sessionTerminalMap: state.sessionTerminalMap,
      stateRef,
      // The session tabs' name for the targets.
      targets: state.targetSessionIds,
    }),
    [ops, state],
  );
  return <BroadcastContext.Provider value={value}>{children}</BroadcastContext.Provider>;
}

export function useBroadcast() {
  const ctx = useContext(BroadcastContext);
  if (!ctx) throw new Error('useBroadcast must be used within <BroadcastProvider>');
  return ctx;
}
