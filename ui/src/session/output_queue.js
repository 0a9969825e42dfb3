// Shell output on its way into the terminal widget. The widget parses what it
// is given in time slices and throws data away once more than about 50 MB
// wait unparsed; a long `cat` arrives faster than that. So only a bounded
// amount is handed to the widget at a time, the next piece when the widget
// reports a piece parsed, and the rest waits here in arrival order. Nothing is
// dropped. What bounds the queue is the back end: it sends a terminal's output
// only while less than a few megabytes of it are unacknowledged, and the page
// acknowledges what its widgets have parsed (output_acks.js, fed by `onParsed`).
//
// The widget parses a whole piece before it looks at the clock, so a piece of
// a quarter megabyte holds the page for as long as that takes; while it does,
// the event stream is not read and the back end's queue for the page fills.
// Bytes are therefore handed over in slices of at most WIDGET_SLICE_BYTES.
const WIDGET_HIGH_WATER_BYTES = 2 * 1024 * 1024;
const WIDGET_SLICE_BYTES = 64 * 1024;

// `write(bytes, done)` hands bytes to the widget; `done` is called once the
// widget has parsed them. `onParsed(n)`, when given, hears each parsed piece.
export function createOutputQueue(
  write,
  highWater = WIDGET_HIGH_WATER_BYTES,
  sliceBytes = WIDGET_SLICE_BYTES,
  onParsed = null,
) {
  const waiting = [];
  let head = 0; // index of the next waiting piece
  let inWidget = 0; // bytes handed over and not yet parsed
  let waitingBytes = 0; // bytes not yet handed over
  let closed = false;

  function pump() {
    while (!closed && head < waiting.length && (inWidget === 0 || inWidget + waiting[head].length <= highWater)) {
      const bytes = waiting[head];
      waiting[head++] = undefined;
      waitingBytes -= bytes.length;
      inWidget += bytes.length;
      write(bytes, () => {
        inWidget -= bytes.length;
        if (!closed) onParsed?.(bytes.length);
        pump();
      });
    }
    // Drop the taken slots now and then instead of shifting on every piece.
    if (head > 64 && head * 2 > waiting.length) {
      waiting.splice(0, head);
      head = 0;
    }
  }

  return {
    push(bytes) {
      if (closed || bytes.length === 0) return;
      waitingBytes += bytes.length;
      if (typeof bytes === 'string' || bytes.length <= sliceBytes) waiting.push(bytes);
      else for (let at = 0; at < bytes.length; at += sliceBytes) waiting.push(bytes.subarray(at, at + sliceBytes));
      pump();
    },
    // Bytes not yet parsed by the widget, the waiting ones included.
    pendingBytes() {
      return inWidget + waitingBytes;
    },
    close() {
      closed = true;
      waiting.length = 0;
      head = 0;
      waitingBytes = 0;
    },
  };
}
