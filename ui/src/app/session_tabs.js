// Session tabs, the split list and their changes, as plain functions of the
// shell's state. The shell keeps the results; nothing here touches the page.

function serverSessionId(serverId) {
  return `session-${serverId}`;
}

function quickSessionName(auth) {
  return `${auth.username}@${auth.host}:${auth.port}`;
}

export function isSessionView(view) {
  return typeof view === 'string' && view.startsWith('session-');
}

// The tab of a saved server opened from the servers view.
export function serverTab(server) {
  return {
    id: serverSessionId(server.id),
    serverId: server.id,
    serverName: server.name,
    mirrors: server.mirrors ?? null,
    runOnConnect: server.run_on_connect ?? '',
  };
}

// An autostarted tab carries no run-on-connect text.
export function autostartTab(server) {
  return { id: serverSessionId(server.id), serverId: server.id, serverName: server.name, mirrors: server.mirrors ?? null };
}

export function quickTab(auth, now = Date.now()) {
  return { id: `session-quick-${now}`, serverId: 0, serverName: quickSessionName(auth), quickAuth: auth };
}

// Appends the tab unless one with its id is open already.
export function withTab(tabs, tab) {
  return tabs.some((t) => t.id === tab.id) ? tabs : [...tabs, tab];
}

// A split list of fewer than two ids is no split.
function normaliseSplit(split) {
  return split.length < 2 ? [] : split;
}

export function withoutSplitId(split, id) {
  return normaliseSplit(split.filter((s) => s !== id));
}

// A click on a tab. With Ctrl / meta on another tab while a session tab is
// active, only the split list changes; anything else is a plain click.
export function clickTab({ activeView, split }, id, modifier) {
  if (modifier && id !== activeView && isSessionView(activeView)) {
    if (split.length === 0) return { activeView, split: [activeView, id] };
    if (split.includes(id)) return { activeView, split: withoutSplitId(split, id) };
    return { activeView, split: [...split, id] };
  }
  return { activeView: id, split: split.includes(id) ? split : [] };
}

// A check box of the tab menu's "Split view with" list.
export function toggleSplitFromMenu({ activeView, split }, menuId, otherId, checked) {
  if (!checked) return { activeView, split: withoutSplitId(split, otherId) };
  if (menuId === activeView) {
    if (split.length === 0) return { activeView, split: [menuId, otherId] };
    return { activeView, split: split.includes(otherId) ? split : [...split, otherId] };
  }
  return { activeView: menuId, split: [menuId, otherId] };
}

// The panes of the split view, or null when no split is shown.
export function splitPanes(tabs, split, activeView) {
  if (!isSessionView(activeView) || split.length < 2 || !split.includes(activeView)) return null;
  const open = new Set(tabs.map((t) => t.id));
  const panes = split.filter((id) => open.has(id));
  return panes.length >= 2 ? panes : null;
}

// Left edge and width of pane i of n, in percent.
export function paneBox(i, n) {
  return { left: (i * 100) / n, width: 100 / n };
}

// The same cleanup for every way a tab closes.
export function closeTab(state, id) {
  const statuses = { ...state.statuses };
  delete statuses[id];
  const terminals = { ...state.terminals };
  delete terminals[id];
  return {
    ...state,
    tabs: state.tabs.filter((t) => t.id !== id),
    statuses,
    terminals,
    split: withoutSplitId(state.split, id),
    pins: (state.pins ?? []).filter((p) => p.sessionId !== id),
    activeView: state.activeView === id ? 'nodes' : state.activeView,
  };
}

// A terminal report that repeats the stored list (same ids and titles in
// the same order) keeps the stored one.
export function sameTerminalList(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  return a.every((t, i) => t.id === b[i].id && t.title === b[i].title);
}

// The tab menu opens at the pointer, kept inside the window.
const TAB_MENU_WIDTH_ROOM = 260;
const TAB_MENU_HEIGHT_ROOM = 380;

export function tabMenuPosition(x, y, width, height) {
  return { x: Math.max(0, Math.min(x, width - TAB_MENU_WIDTH_ROOM)), y: Math.max(0, Math.min(y, height - TAB_MENU_HEIGHT_ROOM)) };
}

// A tab without a report counts as connecting.
export function tabStatus(statuses, id) {
  return statuses[id] ?? 'connecting';
}
