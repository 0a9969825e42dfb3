// Sends input typed in a terminal of `sessionId` on to the active terminals
// of the other broadcast targets. Failures are ignored: a target that went
// away simply misses the keystroke.
import { writeTerminal } from './terminal_writes.js';
import { fanOutTerminals } from './broadcast_rules.js';

export function broadcastInput(state, sessionId, bytes) {
  for (const terminalId of fanOutTerminals(state, sessionId)) {
    writeTerminal(terminalId, bytes).catch(() => {});
  }
}
