// Shell output on its way into the terminal widget. The widget parses what it
// is given in time slices and throws data away once more than about 50 MB
// wait unparsed; a long `cat` arrives faster than that. So only a bounded
// amount is handed to the widget at a time and the rest waits here in arrival
// order. Nothing is dropped: the back end's own queues bound what can arrive.
//
// The widget parses a whole piece before it looks at the clock, so a piece of
// a quarter megabyte holds the page for as long as that takes; while it does,
// the event stream is not read and the back end's queue for the page fills.
// Bytes are therefore handed over in slices of at most WIDGET_SLICE_BYTES.
//
// The widget goes on with what it holds from a timer it sets at the end of
// each time slice, and a browser delays a timer set from a timer callback by
// at least 4 ms once such a chain is a few timers deep: fed without a break,
// a flood of output would leave the page idle for a quarter of its time. So
// a batch is what arrives while the widget is idle, within the same task and
// up to the bound; the next batch goes over only once the widget has parsed
// all of it, from a fresh task (`resume`), which starts the widget's chain
// anew. A batch is small enough to be parsed in a few time slices.
export const WIDGET_HIGH_WATER_BYTES = 256 * 1024;
export const WIDGET_SLICE_BYTES = 64 * 1024;

// Runs `fn` in a task of its own, not delayed like a timer: a message the
// page posts to itself. One channel serves every terminal, made on first use.
let taskChannel = null;
const nextTaskWaiting = [];
export function inNextTask(fn) {
  if (!taskChannel) {
    taskChannel = new MessageChannel();
    taskChannel.port1.onmessage = () => nextTaskWaiting.shift()?.();
  }
  nextTaskWaiting.push(fn);
  taskChannel.port2.postMessage(null);
}

// `write(bytes, done)` hands bytes to the widget; `done` is called once the
// widget has parsed them. `resume(fn)` runs the hand-over of the next batch
// (at once unless told otherwise).
export function createOutputQueue(
  write,
  highWater = WIDGET_HIGH_WATER_BYTES,
  sliceBytes = WIDGET_SLICE_BYTES,
  resume = (fn) => fn(),
) {
  const waiting = [];
  let head = 0; // index of the next waiting piece
  let inWidget = 0; // bytes handed over and not yet parsed
  let resuming = false; // the next batch is on its way
  let batchOpen = false; // the current batch still takes pieces: its task is not over
  let closed = false;

  function parsed(length) {
    inWidget -= length;
    if (inWidget > 0 || resuming || head >= waiting.length) return;
    resuming = true;
    resume(() => {
      resuming = false;
      pump();
    });
  }

  function pump() {
    if (resuming) return;
    if (inWidget === 0 && !batchOpen && head < waiting.length) {
      batchOpen = true;
      queueMicrotask(() => {
        batchOpen = false;
      });
    }
    while (batchOpen && !closed && head < waiting.length && (inWidget === 0 || inWidget + waiting[head].length <= highWater)) {
      const bytes = waiting[head];
      waiting[head++] = undefined;
      inWidget += bytes.length;
      write(bytes, () => parsed(bytes.length));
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
      if (typeof bytes === 'string' || bytes.length <= sliceBytes) waiting.push(bytes);
      else for (let at = 0; at < bytes.length; at += sliceBytes) waiting.push(bytes.subarray(at, at + sliceBytes));
      pump();
    },
    // Bytes not yet parsed by the widget, the waiting ones included.
    pendingBytes() {
      let n = inWidget;
      for (let i = head; i < waiting.length; i++) n += waiting[i].length;
      return n;
    },
    close() {
      closed = true;
      waiting.length = 0;
      head = 0;
    },
  };
}
