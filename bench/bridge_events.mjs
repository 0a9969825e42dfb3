// The bridge's event stream read as the page reads it, for the benchmarks that drive the bridge:
// events kept by name (progress events left out), terminal output counted per terminal (its
// Base64 decoded, as the page does) instead of kept.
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
    let text = '';
    for await (const chunk of r.body) {
      text += decoder.decode(chunk, { stream: true });
      for (let end; (end = text.indexOf('\n\n')) >= 0; ) {
        const frame = text.slice(0, end);
        text = text.slice(end + 2);
        const name = /^event: (.*)$/m.exec(frame)?.[1];
        if (!name || name.startsWith('sftp-progress') || name.startsWith('transfer-progress')) continue;
        const data = [...frame.matchAll(/^data: (.*)$/gm)].map((m) => m[1]).join('\n');
        if (name.startsWith('terminal-output-')) {
          const term = name.slice('terminal-output-'.length);
          termBytes.set(term, (termBytes.get(term) ?? 0) + Buffer.from(JSON.parse(data), 'base64').length);
        } else {
          seen.push({ name, data });
        }
        for (const w of [...waiters]) {
          if (w.check()) {
            waiters.splice(waiters.indexOf(w), 1);
            w.resolve();
          }
        }
      }
    }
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
    close: () => abort.abort(),
  };
}
