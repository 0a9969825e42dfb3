// The bridge's event stream read as the page reads it, for the benchmarks that drive the bridge:
// the page's own stream parser and payload decoding, events kept by name (progress events left
// out), terminal output counted per terminal (its Base64 decoded, as the page does) instead of
// kept.
import { parsePayload } from '../ui/src/shell/envelope.js';
import { createSseParser } from '../ui/src/shell/sse_parser.js';

export function openEvents(bridge, guardMs) {
  const seen = [];
  const waiters = [];
  const termBytes = new Map();
  const abort = new AbortController();
  (async () => {
    const r = await fetch(`${bridge.origin}/__events`, {
      headers: { 'X-Bridge-Token': bridge.token, Origin: bridge.origin },
      signal: abort.signal,
    });
    const decoder = new TextDecoder();
    const parser = createSseParser((name, data) => {
      if (name.startsWith('sftp-progress') || name.startsWith('transfer-progress')) return;
      if (name.startsWith('terminal-output-')) {
        const term = name.slice('terminal-output-'.length);
        termBytes.set(term, (termBytes.get(term) ?? 0) + Buffer.from(parsePayload(data), 'base64').length);
      } else {
        seen.push({ name, data });
      }
      for (const w of [...waiters]) {
        if (w.check()) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve();
        }
      }
    });
    for await (const chunk of r.body) parser.push(decoder.decode(chunk, { stream: true }));
  })().catch(() => {});
  // Guards against a run that hangs; not measurements.
  const until = (check, what) => {
    if (check()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      waiters.push({ check, resolve });
      setTimeout(() => reject(new Error(`no ${what}`)), guardMs);
    });
  };
  const first = (names) => seen.find((e) => names.includes(e.name));
  return {
    // The payload of the first event of that name.
    async wait(name) {
      await until(() => first([name]), `event ${name}`);
      return first([name]).data;
    },
    // The first event of any of those names: { name, data }.
    async waitAny(names) {
      await until(() => first(names), `event ${names.join(' or ')}`);
      return first(names);
    },
    // Resolves once the terminal has printed that many bytes.
    streamed: (term, bytes) => until(() => (termBytes.get(term) ?? 0) >= bytes, `${bytes} bytes of ${term}`),
    // Bytes of output the terminal has printed so far.
    bytes: (term) => termBytes.get(term) ?? 0,
    close: () => abort.abort(),
  };
}
