// Broadcast input: the state's operations, the fan-out of one input and the
// texts of the title bar's button and panel. Every operation answers a new
// state and keeps what it does not touch.
export function emptyBroadcast() {
  return { enabled: false, targetSessionIds: new Set(), sessionTerminalMap: new Map() };
}

export function toggleTargetIn(state, sessionId) {
  const next = new Set(state.targetSessionIds);
  if (next.has(sessionId)) next.delete(sessionId);
  else next.add(sessionId);
  return { ...state, targetSessionIds: next };
}

export function withTargets(state, ids) {
  return { ...state, targetSessionIds: new Set(ids) };
}

export function registerTerminal(state, sessionId, terminalId) {
  if (state.sessionTerminalMap.get(sessionId) === terminalId) return state;
  const map = new Map(state.sessionTerminalMap);
  map.set(sessionId, terminalId);
  return { ...state, sessionTerminalMap: map };
}

// Only the terminal that is still registered may take itself out, so a
// late cleanup of an old terminal never drops its successor.
export function unregisterTerminal(state, sessionId, terminalId) {
  if (state.sessionTerminalMap.get(sessionId) !== terminalId) return state;
  const map = new Map(state.sessionTerminalMap);
  map.delete(sessionId);
  return { ...state, sessionTerminalMap: map };
}

export function withoutSession(state, sessionId) {
  if (!state.sessionTerminalMap.has(sessionId) && !state.targetSessionIds.has(sessionId)) return state;
  const map = new Map(state.sessionTerminalMap);
  map.delete(sessionId);
  const targets = new Set(state.targetSessionIds);
  targets.delete(sessionId);
  return { ...state, sessionTerminalMap: map, targetSessionIds: targets };
}

export function isLive(state) {
  return state.enabled && state.targetSessionIds.size >= 2;
}

// The terminals that also get what was typed in a terminal of `sessionId`,
// in the targets' order; targets without a registered terminal are skipped.
export function fanOutTerminals(state, sessionId) {
  if (!isLive(state) || !state.targetSessionIds.has(sessionId)) return [];
  const out = [];
  for (const target of state.targetSessionIds) {
    if (target === sessionId) continue;
    const terminalId = state.sessionTerminalMap.get(target);
    if (terminalId) out.push(terminalId);
  }
  return out;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function broadcastButtonTitle(state) {
  return state.enabled ? `Broadcasting to ${plural(state.targetSessionIds.size, 'session')}` : 'Broadcast input to multiple sessions';
}

export function broadcastStatusWord(state) {
  if (!state.enabled) return 'Off';
  if (state.targetSessionIds.size < 2) return 'Pick 2+';
  return `Live · ${state.targetSessionIds.size}`;
}
