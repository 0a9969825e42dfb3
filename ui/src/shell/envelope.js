// Answers of the back end come as {"ok": result} or {"err": text}.
// Returns { ok: true, value } or { ok: false, error } with the error a plain
// string, so views can show it as it is.
export function decodeEnvelope(answer) {
  let data = answer;
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data);
    } catch {
      return { ok: false, error: 'Malformed answer from the back end' };
    }
  }
  if (data === null || typeof data !== 'object') {
    return { ok: false, error: 'Malformed answer from the back end' };
  }
  if (Object.hasOwn(data, 'err')) {
    return { ok: false, error: typeof data.err === 'string' ? data.err : JSON.stringify(data.err) };
  }
  if (Object.hasOwn(data, 'ok')) return { ok: true, value: data.ok };
  return { ok: false, error: 'Malformed answer from the back end' };
}

// An event's payload arrives as JSON text; anything that is not JSON is
// handed over as the raw text.
export function parsePayload(text) {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}
