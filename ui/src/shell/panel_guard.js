// A tool panel that would lose typed work when the workspace switches it
// away registers a guard here; the workspace asks it before switching.
const guards = new Map();

export function setPanelGuard(sessionId, guard) {
  guards.set(sessionId, guard);
  return () => {
    if (guards.get(sessionId) === guard) guards.delete(sessionId);
  };
}

// Resolves true when the panel may go.
export async function panelMayLeave(sessionId) {
  const guard = guards.get(sessionId);
  return guard ? Boolean(await guard()) : true;
}
