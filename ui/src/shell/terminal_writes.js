// Input for a terminal reaches the back end in the order it was typed. The
// back end keeps the order in which writes arrive, but the page's transport
// may carry invokes over several connections at once (the loopback bridge
// does), so two keystrokes sent back to back could land the other way round.
// Each terminal therefore has at most one write in flight; what is typed in
// the meantime waits and goes in one piece with the next write.
import { invoke } from './transport.js';

// A batch that waits grows up to this size; more input starts another, so
// one large paste does not become one enormous command.
const WRITE_BATCH_BYTES = 64 * 1024;

// `send(terminalId, bytes)` returns a promise. The returned `write` resolves
// or rejects with the send that carried its bytes.
export function createTerminalWriter(send, batchBytes = WRITE_BATCH_BYTES) {
  const lanes = new Map();

  function next(terminalId, lane) {
    const batch = lane.waiting.shift();
    if (!batch) {
      lanes.delete(terminalId);
      return;
    }
    let sent;
    try {
      sent = Promise.resolve(send(terminalId, batch.bytes));
    } catch (e) {
      sent = Promise.reject(e);
    }
    sent
      .then(
        () => batch.done.forEach((d) => d.resolve()),
        (e) => batch.done.forEach((d) => d.reject(e)),
      )
      .finally(() => next(terminalId, lane));
  }

  return function write(terminalId, bytes) {
    return new Promise((resolve, reject) => {
      let lane = lanes.get(terminalId);
      const idle = !lane;
      if (idle) {
        lane = { waiting: [] };
        lanes.set(terminalId, lane);
      }
      let last = lane.waiting.at(-1);
      if (!last || last.bytes.length + bytes.length > batchBytes) {
        last = { bytes: [], done: [] };
        lane.waiting.push(last);
      }
      for (const b of bytes) last.bytes.push(b);
      last.done.push({ resolve, reject });
      if (idle) next(terminalId, lane);
    });
  };
}

// The page's one writer: every view that types into a terminal goes through
// it, so a broadcast keystroke and the target's own typing keep one order.
export const writeTerminal = createTerminalWriter((terminalId, data) => invoke('write_terminal_data', { terminalId, data }));
