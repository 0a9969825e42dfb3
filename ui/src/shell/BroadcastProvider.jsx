// Broadcast input state: the on/off switch, the chosen sessions and each
// session's active terminal. Input handlers read the ref, which is brought up
// to date after every change, so they never wait for a redraw.
import { createContext, useCallback, useContext, useMemo, useRef, useState } from 'react';

const BroadcastContext = createContext(null);

export function BroadcastProvider({ children }) {
  const [enabled, setEnabled] = useState(false);
  const [targets, setTargets] = useState(() => new Set());
  const activeTerminals = useRef(new Map());
  const live = useRef({ enabled: false, targets: new Set() });
  live.current = { enabled, targets };

  const toggleTarget = useCallback((sessionId) => {
    setTargets((prev) => {
      const next = new Set(prev);
      if (next.has(sessionId)) next.delete(sessionId);
      else next.add(sessionId);
      return next;
    });
  }, []);

  const forgetSession = useCallback((sessionId) => {
    activeTerminals.current.delete(sessionId);
    setTargets((prev) => {
      if (!prev.has(sessionId)) return prev;
      const next = new Set(prev);
      next.delete(sessionId);
      return next;
    });
  }, []);

  const setActiveTerminal = useCallback((sessionId, terminalId) => {
    activeTerminals.current.set(sessionId, terminalId);
  }, []);

  const value = useMemo(
    () => ({ enabled, setEnabled, targets, toggleTarget, forgetSession, setActiveTerminal, activeTerminals, live }),
    [enabled, targets, toggleTarget, forgetSession, setActiveTerminal],
  );
  return <BroadcastContext.Provider value={value}>{children}</BroadcastContext.Provider>;
}

export function useBroadcast() {
  const ctx = useContext(BroadcastContext);
  if (!ctx) throw new Error('useBroadcast must be used within <BroadcastProvider>');
  return ctx;
}
