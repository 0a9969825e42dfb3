// The connection side of a session view as one pure reducer: every event
// (back-end event, button, timer) goes through `step`, which answers the next
// state and a list of effects for the view to carry out (commands, timers,
// activity entries). Timers come back as events, so a timer that fires after
// a change acts on the state at firing time.
import { normaliseRunOnConnect } from './run_on_connect.js';

const RECONNECT_DELAY_MS = 5000;
export const COUNTDOWN_REFRESH_MS = 500;
const COMPANION_RETRY_DELAYS_MS = [2000, 5000, 10000];
export const CONNECTION_LOG_LIMIT = 500;
export const COMPANIONS = ['sftp', 'fwd'];

const COMPANION_ROLE = { sftp: 'sftp', fwd: 'forward' };
const RECONNECT_TIMER = 'reconnect';
const companionTimer = (which) => `retry-${which}`;

export function companionId(sessionId, which) {
  return `${sessionId}::${which}`;
}

function freshCompanions() {
  return { sftp: { status: 'off', retries: 0 }, fwd: { status: 'off', retries: 0 } };
}

// session: the shell's record {id, serverId, serverName, quickAuth, runOnConnect}.
// switches: {sftp, fwd} as read from the page's storage.
export function initialFlow(session, switches) {
  return {
    session,
    status: 'connecting',
    attempt: 0,
    deadline: null,
    reason: '',
    log: [],
    authFailed: false,
    typedPassword: '',
    switches: { sftp: Boolean(switches?.sftp), fwd: Boolean(switches?.fwd) },
    companions: freshCompanions(),
    separateAtConnect: false,
    runOnConnectDone: false,
    // Normalised run-on-connect text waiting for the first terminal's shell.
    runOnConnectPending: null,
    epoch: 0,
  };
}

function appendLog(log, entry) {
  const next = [...log, entry];
  return next.length > CONNECTION_LOG_LIMIT ? next.slice(next.length - CONNECTION_LOG_LIMIT) : next;
}

function primaryConnect(state) {
  const s = state.session;
  return {
    invoke: 'initiate_connection',
    args: {
      sessionId: s.id,
      serverId: s.serverId,
      customPassword: state.typedPassword || null,
      quickAuth: s.quickAuth ?? null,
      sessionRole: 'primary',
      separateSessions: state.switches.fwd,
    },
    onError: 'initiate-refused',
  };
}

function companionConnect(state, which) {
  const s = state.session;
  return {
    invoke: 'initiate_connection',
    args: {
      sessionId: companionId(s.id, which),
      serverId: s.serverId,
      customPassword: state.typedPassword || null,
      quickAuth: s.quickAuth ?? null,
      sessionRole: COMPANION_ROLE[which],
      separateSessions: false,
    },
    onError: 'console',
  };
}

function restartTunnels(state) {
  return {
    invoke: 'restart_session_tunnels',
    args: { sessionId: state.session.id, serverId: state.session.serverId },
    onError: 'console',
  };
}

function setCompanion(state, which, patch) {
  return { ...state, companions: { ...state.companions, [which]: { ...state.companions[which], ...patch } } };
}

function resetCompanions(state, fx) {
  for (const which of COMPANIONS) fx.push({ clearTimer: companionTimer(which) });
  return { ...state, companions: freshCompanions() };
}

function stopAutoReconnect(state, fx) {
  fx.push({ clearTimer: RECONNECT_TIMER });
  return { ...state, attempt: 0, deadline: null };
}

function scheduleReconnect(state, n, now, fx) {
  fx.push({ timer: RECONNECT_TIMER, delay: RECONNECT_DELAY_MS });
  return { ...state, attempt: n, deadline: now + RECONNECT_DELAY_MS };
}

function startCompanion(state, which, fx) {
  fx.push(companionConnect(state, which));
  return setCompanion(state, which, { status: 'connecting' });
}

function retryCompanion(state, which, fx) {
  const c = state.companions[which];
  if (c.retries >= COMPANION_RETRY_DELAYS_MS.length) {
    if (which === 'fwd') fx.push(restartTunnels(state));
    return setCompanion(state, which, { status: 'failed' });
  }
  fx.push({ timer: companionTimer(which), delay: COMPANION_RETRY_DELAYS_MS[c.retries] });
  return setCompanion(state, which, { status: 'connecting', retries: c.retries + 1 });
}

const primaryConnected = (state) => state.status === 'connected';

function onSuccess(state, fx) {
  const reconnection = state.attempt > 0 || state.status === 'disconnected' || state.status === 'failed';
  let next = stopAutoReconnect({ ...state, status: 'connected' }, fx);
  if (reconnection) {
    next = { ...next, epoch: next.epoch + 1 };
  } else if (!next.runOnConnectDone) {
    const text = normaliseRunOnConnect(next.session.runOnConnect);
    // Held until the first terminal's shell is open: the back end drops input
    // for a terminal it does not know yet, so a timed send can be lost.
    if (text) next = { ...next, runOnConnectDone: true, runOnConnectPending: text };
  }
  fx.push({ invoke: 'persist_vault', args: {}, onError: 'console' });
  next = resetCompanions(next, fx);
  for (const which of COMPANIONS) if (next.switches[which]) next = startCompanion(next, which, fx);
  if (next.separateAtConnect && !next.switches.fwd) fx.push(restartTunnels(next));
  return next;
}

function onFailure(state, ev, fx) {
  const reason = ev.reason ?? '';
  const auth = ev.isAuthError === true;
  let next = {
    ...state,
    log: appendLog(state.log, { msg: `Connection failed: ${reason}`, type: 'error', time: ev.time }),
    status: 'failed',
    authFailed: auth,
  };
  next = resetCompanions(next, fx);
  fx.push({ activity: `SSH_CONNECTION_FAILED [${state.session.serverName}]: ${reason}`, type: 'error' });
  if (auth) return stopAutoReconnect(next, fx);
  if (state.attempt > 0) return scheduleReconnect(next, state.attempt + 1, ev.now, fx);
  return next;
}

function onLoss(state, ev, fx) {
  const reason = ev.reason || 'Connection lost';
  let next = resetCompanions({ ...state, reason, status: 'disconnected' }, fx);
  fx.push({ activity: `SSH_DISCONNECTED [${state.session.serverName}]: ${reason}`, type: 'error' });
  if (ev.userInitiated === true) return stopAutoReconnect(next, fx);
  return scheduleReconnect(next, 1, ev.now, fx);
}

function manualReconnect(state, fx) {
  let next = stopAutoReconnect(state, fx);
  next = { ...next, status: 'connecting', log: [], authFailed: false, reason: '' };
  next = resetCompanions(next, fx);
  next = { ...next, separateAtConnect: next.switches.fwd };
  fx.push(primaryConnect(next));
  return next;
}

function onCompanionEvent(state, ev, fx) {
  const which = ev.which;
  const eligible = state.switches[which] && primaryConnected(state);
  switch (ev.type) {
    case 'companion-success':
      return setCompanion(state, which, { status: 'ready', retries: 0 });
    case 'companion-failed':
      if (ev.isAuthError === true) {
        if (which === 'fwd') fx.push(restartTunnels(state));
        return setCompanion(state, which, { status: 'failed' });
      }
      return eligible ? retryCompanion(state, which, fx) : setCompanion(state, which, { status: 'off' });
    case 'companion-disconnected':
      if (ev.userInitiated !== true && eligible) return retryCompanion(state, which, fx);
      return setCompanion(state, which, { status: 'off' });
    default:
      return state;
  }
}

function onSwitch(state, ev, fx) {
  const { which, on } = ev;
  fx.push({ store: which, value: on });
  let next = { ...state, switches: { ...state.switches, [which]: on } };
  next = setCompanion(next, which, { retries: 0 });
  if (!primaryConnected(next)) return next;
  if (on) {
    const status = next.companions[which].status;
    return status === 'ready' || status === 'connecting' ? next : startCompanion(next, which, fx);
  }
  fx.push({ clearTimer: companionTimer(which) });
  fx.push({
    invoke: 'disconnect_session',
    args: { sessionId: companionId(next.session.id, which) },
    onError: 'console',
    // The tunnels may only move back once the companion is gone.
    onSettled: which === 'fwd' ? { type: 'fwd-disconnect-settled' } : undefined,
  });
  return setCompanion(next, which, { status: 'off' });
}

function onTimer(state, ev, fx) {
  if (ev.key === RECONNECT_TIMER) {
    let next = { ...state, deadline: null, status: 'connecting', separateAtConnect: state.switches.fwd };
    fx.push(primaryConnect(next));
    return next;
  }
  for (const which of COMPANIONS) {
    if (ev.key !== companionTimer(which)) continue;
    if (state.switches[which] && primaryConnected(state)) fx.push(companionConnect(state, which));
    return state;
  }
  return state;
}

function onTerminalOpened(state, ev, fx) {
  if (state.runOnConnectPending === null) return state;
  if (ev.terminalId !== `${state.session.id}-term-0`) return state;
  fx.push({ writeTerminal: ev.terminalId, text: state.runOnConnectPending });
  return { ...state, runOnConnectPending: null };
}

// ev.now (ms) and ev.time (the local time text) are given by the caller, so
// the reducer stays pure.
export function step(state, ev) {
  const fx = [];
  let next = state;
  switch (ev.type) {
    case 'create':
      next = { ...state, separateAtConnect: state.switches.fwd };
      fx.push(primaryConnect(next));
      break;
    case 'initiate-refused':
      next = {
        ...state,
        status: 'failed',
        log: appendLog(state.log, { msg: `Failed to initiate: ${ev.error}`, type: 'error', time: ev.time }),
      };
      break;
    case 'log':
      next = { ...state, log: appendLog(state.log, { msg: ev.msg, type: ev.logType, time: ev.time }) };
      break;
    case 'success':
      next = onSuccess(state, fx);
      break;
    case 'failed':
      next = onFailure(state, ev, fx);
      break;
    case 'disconnected':
      next = onLoss(state, ev, fx);
      break;
    case 'manual-reconnect':
      next = manualReconnect(state, fx);
      break;
    case 'cancel-auto':
      next = stopAutoReconnect(state, fx);
      break;
    case 'password':
      next = { ...state, typedPassword: ev.text };
      break;
    case 'companion-success':
    case 'companion-failed':
    case 'companion-disconnected':
      next = onCompanionEvent(state, ev, fx);
      break;
    case 'set-switch':
      next = onSwitch(state, ev, fx);
      break;
    case 'companion-reconnect':
      if (primaryConnected(state)) {
        fx.push({ clearTimer: companionTimer(ev.which) });
        next = startCompanion(setCompanion(state, ev.which, { retries: 0 }), ev.which, fx);
      }
      break;
    case 'fwd-disconnect-settled':
      fx.push(restartTunnels(state));
      break;
    case 'timer':
      next = onTimer(state, ev, fx);
      break;
    case 'terminal-opened':
      next = onTerminalOpened(state, ev, fx);
      break;
    default:
      break;
  }
  return { state: next, effects: fx };
}

// What the view draws for the primary status.
export function screenOf(state) {
  if (state.attempt === 0 && (state.status === 'connecting' || state.status === 'failed')) return 'connection';
  return 'workspace';
}

export function secondsLeft(deadline, now) {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

// The banner over the workspace, or null while connected.
export function bannerOf(state, now) {
  const suffix = state.reason ? ` — ${state.reason}` : '';
  if (state.attempt > 0 && state.deadline !== null && (state.status === 'disconnected' || state.status === 'failed')) {
    return {
      tone: 'amber',
      text: `Auto-reconnect in ${secondsLeft(state.deadline, now)}s · attempt ${state.attempt}${suffix}`,
      actions: ['cancel', 'now', 'close'],
    };
  }
  if (state.status === 'connecting' && state.attempt > 0) {
    return { tone: 'indigo', text: `Reconnecting · attempt ${state.attempt}${suffix}`, actions: ['reconnect', 'close'] };
  }
  if (state.status === 'disconnected') {
    return { tone: 'red', text: `Session disconnected${suffix}`, actions: ['reconnect', 'close'] };
  }
  return null;
}
