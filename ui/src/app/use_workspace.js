// The session tabs of the open profile and what the shell shows: the tabs,
// each session's status and terminals as its view reports them, the split
// view, the terminals pinned to the Wall, the active view and the tab menu.
// The state changes are the pure steps of session_tabs.js and wall_rules.js;
// wsRef is read by handlers that must not wait for a redraw (the close guard).
import { useCallback, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import {
  autostartTab,
  clickTab,
  closeTab as closeTabState,
  sameTerminalList,
  serverTab,
  toggleSplitFromMenu,
  withTab,
  withoutSplitId,
} from './session_tabs.js';
import { CLOSE_SESSION_QUESTION } from './shell_texts.js';
import { isPinned, pinTerminal, unpinSession, unpinTerminal } from './wall_rules.js';

const EMPTY_WORKSPACE = Object.freeze({ tabs: [], statuses: {}, terminals: {}, split: [], pins: [], activeView: 'nodes' });

export function useWorkspace({ broadcast, confirm }) {
  const [ws, setWs] = useState(EMPTY_WORKSPACE);
  const [menu, setMenu] = useState(null);
  const wsRef = useRef(ws);
  wsRef.current = ws;

  const setActiveView = useCallback((view) => setWs((s) => ({ ...s, activeView: view })), []);
  const openTabCount = useCallback(() => wsRef.current.tabs.length, []);

  const closeTab = useCallback(
    (id) => {
      broadcast.removeSession(id);
      setWs((s) => closeTabState(s, id));
    },
    [broadcast],
  );

  const onStatusChange = useCallback((id, status) => {
    setWs((s) => (s.statuses[id] === status || !s.tabs.some((t) => t.id === id) ? s : { ...s, statuses: { ...s.statuses, [id]: status } }));
  }, []);

  const onTerminalsChange = useCallback((id, list, activeId) => {
    setWs((s) => {
      const stored = s.terminals[id];
      if (stored && sameTerminalList(stored.list, list) && stored.activeId === activeId) return s;
      const keep = stored && sameTerminalList(stored.list, list) ? stored.list : list;
      return { ...s, terminals: { ...s.terminals, [id]: { list: keep, activeId } } };
    });
  }, []);

  const openTab = useCallback((tab) => setWs((s) => ({ ...s, tabs: withTab(s.tabs, tab), activeView: tab.id })), []);
  const openServer = useCallback((server) => openTab(serverTab(server)), [openTab]);

  // The profile's autostart servers, in list order; the first one is shown.
  const openAutostart = useCallback((servers) => {
    setWs((s) => {
      let tabs = s.tabs;
      for (const server of servers) tabs = withTab(tabs, autostartTab(server));
      return { ...s, tabs, activeView: `session-${servers[0].id}` };
    });
  }, []);

  const onTabClick = useCallback((id, modifier) => setWs((s) => ({ ...s, ...clickTab(s, id, modifier) })), []);

  const onTabClose = useCallback(
    async (id) => {
      if (wsRef.current.statuses[id] === 'connected') {
        const ok = await confirm(CLOSE_SESSION_QUESTION);
        if (!ok) return;
      }
      closeTab(id);
    },
    [confirm, closeTab],
  );

  const disconnect = (id) => invoke('disconnect_session', { sessionId: id });

  const setPins = (fn) => setWs((s) => ({ ...s, pins: fn(s.pins) }));
  const activeTerminalOf = (id) => ws.terminals[id]?.activeId;
  const wall = {
    pin: (sid, tid) => setPins((pins) => pinTerminal(pins, sid, tid)),
    unpin: (tid) => setPins((pins) => unpinTerminal(pins, tid)),
    clear: () => setPins(() => []),
    show: () => setWs((s) => ({ ...s, activeView: 'wall', split: [] })),
  };
  const wallMenu = (id) => ({
    activePinned: isPinned(ws.pins, activeTerminalOf(id)),
    sessionPinned: ws.pins.some((p) => p.sessionId === id),
    pinActive: (sid) => setPins((pins) => pinTerminal(pins, sid, wsRef.current.terminals[sid]?.activeId)),
    unpinActive: (sid) => setPins((pins) => unpinTerminal(pins, wsRef.current.terminals[sid]?.activeId)),
    unpinSession: (sid) => setPins((pins) => unpinSession(pins, sid)),
  });

  const tabMenu = {
    menu,
    open: (id, x, y) => setMenu({ id, x, y }),
    close: () => setMenu(null),
    reconnect: (id) => window.dispatchEvent(new Event(`session-reconnect-${id}`)),
    disconnect: (id) => disconnect(id).catch((e) => console.error('disconnect failed:', e)),
    closeTab: (id) => {
      disconnect(id).catch(() => {});
      closeTab(id);
    },
    toggleSplit: (menuId, otherId, checked) => setWs((s) => ({ ...s, ...toggleSplitFromMenu(s, menuId, otherId, checked) })),
    clearSplit: () => setWs((s) => ({ ...s, split: [] })),
    wall: wallMenu,
  };

  const removePane = (id) => setWs((s) => ({ ...s, split: withoutSplitId(s.split, id) }));

  const reset = useCallback(() => {
    setWs(EMPTY_WORKSPACE);
    setMenu(null);
  }, []);

  return {
    ws,
    wsRef,
    setActiveView,
    openTabCount,
    closeTab,
    onStatusChange,
    onTerminalsChange,
    openTab,
    openServer,
    openAutostart,
    onTabClick,
    onTabClose,
    wall,
    tabMenu,
    removePane,
    reset,
  };
}
