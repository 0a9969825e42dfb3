// Incremental reader of a Server-Sent Events stream: feed it text chunks as
// they arrive and it calls onEvent(name, data) for every complete event.
// Lines may end in LF, CR LF or CR, and a chunk may end anywhere, also
// between the CR and LF of one line break.
//
// Terminal output arrives as events of several hundred kilobytes spread over
// many chunks, so each character is looked at once: a chunk is searched for
// line breaks with indexOf from where the last search stopped, and the start
// of a line still being received is kept as a list of pieces, joined once
// when its line break arrives.
export function createSseParser(onEvent) {
  let pieces = []; // the unfinished line, in the order received
  let eventName = '';
  let dataLines = [];
  let pendingCr = false;

  function dispatch() {
    if (dataLines.length > 0) {
      onEvent(eventName || 'message', dataLines.length === 1 ? dataLines[0] : dataLines.join('\n'));
    }
    eventName = '';
    dataLines = [];
  }

  function line(text) {
    if (text === '') {
      dispatch();
      return;
    }
    if (text.charCodeAt(0) === 58) return; // ":" starts a comment, e.g. a keep-alive
    const colon = text.indexOf(':');
    const field = colon < 0 ? text : text.slice(0, colon);
    let value = colon < 0 ? '' : text.slice(colon + 1);
    if (value.charCodeAt(0) === 32) value = value.slice(1);
    if (field === 'event') eventName = value;
    else if (field === 'data') dataLines.push(value);
    // "id" and "retry" carry nothing this page uses.
  }

  // Position of the next line break in `text` at or after `from`, or -1;
  // `cr` is the known position of the next CR (-1: none left in this chunk).
  function nextBreak(text, from, cr) {
    const lf = text.indexOf('\n', from);
    if (cr < 0) return lf;
    return lf < 0 || cr < lf ? cr : lf;
  }

  return {
    push(chunk) {
      let text = chunk;
      if (pendingCr && text.charCodeAt(0) === 10) text = text.slice(1);
      pendingCr = false;
      if (text === '') return;
      let start = 0;
      let cr = text.indexOf('\r');
      for (let at = nextBreak(text, 0, cr); at >= 0; at = nextBreak(text, start, cr)) {
        let piece = text.slice(start, at);
        if (pieces.length > 0) {
          pieces.push(piece);
          piece = pieces.join('');
          pieces = [];
        }
        line(piece);
        start = at + 1;
        if (at === cr) {
          if (start === text.length) pendingCr = true;
          else if (text.charCodeAt(start) === 10) start++;
          cr = text.indexOf('\r', start);
        }
      }
      if (start < text.length) pieces.push(start === 0 ? text : text.slice(start));
    },
    // A dropped connection discards the event that was being read.
    reset() {
      pieces = [];
      eventName = '';
      dataLines = [];
      pendingCr = false;
    },
  };
}
