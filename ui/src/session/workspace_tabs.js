// Terminal tabs and split panes of a session workspace, as pure updates of
// one record {tabs, activeId, panes, weights, orientation}.
import { containerTabTitle, firstTerminalId, newTabTitle, newTerminalId } from './terminal_rules.js';

const MIN_PANE_WEIGHT = 0.3;

export function initialTabs(sessionId) {
  const id = firstTerminalId(sessionId);
  return { tabs: [{ id, title: '1' }], activeId: id, panes: [], weights: [], orientation: 'h' };
}

export function isSplit(ws) {
  return ws.panes.length >= 2;
}

export function addTab(ws, sessionId, now) {
  const tab = { id: newTerminalId(sessionId, now), title: newTabTitle(ws.tabs.length + 1) };
  return { ...ws, tabs: [...ws.tabs, tab], activeId: tab.id };
}

export function addContainerTab(ws, sessionId, now, name, useSudo) {
  const tab = {
    id: newTerminalId(sessionId, now),
    title: containerTabTitle(name),
    container: { name: String(name), useSudo: Boolean(useSudo) },
  };
  return { ...ws, tabs: [...ws.tabs, tab], activeId: tab.id };
}

function withoutPane(ws, id) {
  const i = ws.panes.indexOf(id);
  if (i < 0) return ws;
  const panes = ws.panes.filter((_, k) => k !== i);
  const weights = ws.weights.filter((_, k) => k !== i);
  return panes.length < 2 ? { ...ws, panes: [], weights: [] } : { ...ws, panes, weights };
}

export function selectTab(ws, id) {
  let next = ws;
  if (isSplit(ws) && !ws.panes.includes(id)) next = { ...ws, panes: [], weights: [] };
  return { ...next, activeId: id };
}

export function closeTab(ws, id) {
  if (ws.tabs.length <= 1) return ws;
  const tabs = ws.tabs.filter((t) => t.id !== id);
  let next = withoutPane({ ...ws, tabs }, id);
  if (ws.activeId === id) next = { ...next, activeId: tabs[0].id };
  return next;
}

export function splitWithNew(ws, sessionId, now) {
  const before = ws.activeId;
  const added = addTab(ws, sessionId, now);
  if (isSplit(ws)) return { ...added, panes: [...ws.panes, added.activeId], weights: [...ws.weights, 1] };
  return { ...added, panes: [before, added.activeId], weights: [1, 1] };
}

export function flipOrientation(ws) {
  return { ...ws, orientation: ws.orientation === 'h' ? 'v' : 'h' };
}

export function exitSplit(ws) {
  return { ...ws, panes: [], weights: [] };
}

export function removePane(ws, id) {
  const next = withoutPane(ws, id);
  if (ws.activeId !== id) return next;
  const first = next.panes[0] ?? ws.panes.find((p) => p !== id);
  return { ...next, activeId: first ?? ws.activeId };
}

export function resetWeights(ws) {
  return { ...ws, weights: ws.panes.map(() => 1) };
}

// Drag of the divider after pane i: d pixels since the drag began, `size` the
// split area's extent along the orientation, `start` the weights at drag start.
export function dragWeights(start, i, d, size) {
  const sum = start.reduce((a, w) => a + (w ?? 1), 0);
  const unit = size / (sum || start.length);
  const a = start[i] ?? 1;
  const b = start[i + 1] ?? 1;
  const first = Math.min(a + b - MIN_PANE_WEIGHT, Math.max(MIN_PANE_WEIGHT, a + d / unit));
  const next = [...start];
  next[i] = first;
  next[i + 1] = a + b - first;
  return next;
}

// Tab list equality as the shell compares reports: ids and titles in order.
export function sameTabList(a, b) {
  return a.length === b.length && a.every((t, i) => t.id === b[i].id && t.title === b[i].title);
}
