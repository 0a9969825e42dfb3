// Tells the back end how much of each terminal's output the page has parsed.
// The back end stops reading a terminal's channel while too much of its output
// is unacknowledged (a few megabytes), so a flood waits at the server instead
// of in the page's memory, and Ctrl+C reaches a shell that is not buried under
// output still on its way.
//
// Several views may draw one terminal (its own view and a Wall tile). Each
// joins with a way to read how many bytes it has received and not yet parsed;
// the page acknowledges only what every view has parsed, so the slowest view
// sets the pace and no view's queue grows without bound. A view counts from
// where the stream was when it joined. Acknowledgements go in steps, never for
// each piece: the back end holds a terminal only far beyond one step, so a
// remainder below a step never holds anything.
export const ACK_STEP_BYTES = 256 * 1024;

// `send(terminalId, bytes)` delivers one acknowledgement.
export function createOutputAcks(send, step = ACK_STEP_BYTES) {
  const terminals = new Map(); // id -> { acked, views: Set }

  function position(view) {
    return view.base + view.received - view.pending();
  }

  function settle(id) {
    const t = terminals.get(id);
    if (!t || t.views.size === 0) return;
    let parsed = Infinity;
    for (const view of t.views) parsed = Math.min(parsed, position(view));
    if (parsed - t.acked >= step) {
      send(id, parsed - t.acked);
      t.acked = parsed;
    }
  }

  return {
    // `pending()` answers the view's bytes received and not yet parsed.
    join(id, pending) {
      let t = terminals.get(id);
      if (!t) {
        t = { acked: 0, views: new Set() };
        terminals.set(id, t);
      }
      let base = t.acked;
      for (const other of t.views) base = Math.max(base, other.base + other.received);
      const view = { base, received: 0, pending };
      t.views.add(view);
      return {
        // Output of the terminal reached this view.
        received(n) {
          view.received += n;
        },
        // The view parsed a piece.
        parsed() {
          settle(id);
        },
        leave() {
          t.views.delete(view);
          if (t.views.size === 0) terminals.delete(id);
          else settle(id);
        },
      };
    },
  };
}
