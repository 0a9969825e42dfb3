// The wall's pins and texts. Pins are kept in pinning order; a terminal is
// pinned at most once.
export const WALL_COLUMNS = [1, 2, 3, 4, 5, 6];
export const WALL_DEFAULT_COLUMNS = 2;

export function pinTerminal(pins, sessionId, terminalId) {
  if (!terminalId || pins.some((p) => p.terminalId === terminalId)) return pins;
  return [...pins, { id: `wall-${terminalId}`, sessionId, terminalId }];
}

export function unpinTerminal(pins, terminalId) {
  return pins.some((p) => p.terminalId === terminalId) ? pins.filter((p) => p.terminalId !== terminalId) : pins;
}

export function unpinSession(pins, sessionId) {
  return pins.some((p) => p.sessionId === sessionId) ? pins.filter((p) => p.sessionId !== sessionId) : pins;
}

export function isPinned(pins, terminalId) {
  return pins.some((p) => p.terminalId === terminalId);
}

// Pins whose session tab is no longer open are not drawn.
export function shownPins(pins, tabs) {
  const open = new Set(tabs.map((t) => t.id));
  return pins.filter((p) => open.has(p.sessionId));
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function wallButtonTitle(count) {
  return count > 0 ? `Wall · ${plural(count, 'pinned terminal')}` : 'Wall — pinboard for terminals across servers';
}

export function columnsTitle(n) {
  return `${plural(n, 'column')} per row`;
}

export function terminalCountText(n) {
  return plural(n, 'term');
}

export function tileTerminalTitle(terminalList, terminalId) {
  return terminalList?.find((t) => t.id === terminalId)?.title ?? terminalId;
}

export function tileStatusText(status) {
  return `Session ${status ?? 'unknown'}`.toUpperCase();
}
