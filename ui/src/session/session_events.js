// The back-end events one session view listens to, by full name, each with
// the flow or prompt event it becomes. Names are matched exactly, so the
// events of "session-12" or of "session-1::sftp" never reach "session-1".
import { COMPANIONS, companionId } from './connection_flow.js';

export function sessionEventRoutes(id) {
  const flow = (name, toEvent) => ({ name, target: 'flow', toEvent });
  const prompt = (name, toEvent) => ({ name, target: 'prompt', toEvent });
  const routes = [
    flow(`session-log-${id}`, (p) => ({ type: 'log', msg: String(p?.msg ?? ''), logType: p?.type ?? 'info' })),
    flow(`connection-success-${id}`, () => ({ type: 'success' })),
    flow(`connection-failed-${id}`, (p) => ({
      type: 'failed',
      reason: String(p?.reason ?? ''),
      isAuthError: p?.is_auth_error === true,
    })),
    flow(`session-disconnected-${id}`, (p) => ({
      type: 'disconnected',
      reason: typeof p?.reason === 'string' ? p.reason : undefined,
      userInitiated: p?.user_initiated === true,
    })),
    prompt(`fingerprint-prompt-${id}`, (p) => ({ type: 'host-key', payload: p })),
    prompt(`fingerprint-prompt-dismiss-${id}`, () => ({ type: 'host-key-dismiss' })),
    prompt(`kbi-prompt-${id}`, (p) => ({ type: 'kbi', payload: p })),
    prompt(`kbi-prompt-dismiss-${id}`, () => ({ type: 'kbi-dismiss' })),
  ];
  for (const which of COMPANIONS) {
    const cid = companionId(id, which);
    routes.push(
      flow(`connection-success-${cid}`, () => ({ type: 'companion-success', which })),
      flow(`connection-failed-${cid}`, (p) => ({ type: 'companion-failed', which, isAuthError: p?.is_auth_error === true })),
      flow(`session-disconnected-${cid}`, (p) => ({
        type: 'companion-disconnected',
        which,
        userInitiated: p?.user_initiated === true,
      })),
    );
  }
  return routes;
}
