import { afterEach, describe, expect, it, vi } from 'vitest';

// transport.js decides its transport when it loads, so each case loads a
// fresh copy against its own stand-in window.
function fakeWindow({ protocol, hash = '', pathname = '/', webkit } = {}) {
  const session = new Map();
  const replaced = [];
  return {
    location: { protocol, hash, pathname, search: '' },
    sessionStorage: { getItem: (k) => session.get(k) ?? null, setItem: (k, v) => session.set(k, v) },
    history: { state: null, replaceState: (_s, _t, url) => replaced.push(url) },
    webkit,
    session,
    replaced,
  };
}

async function load(win, fetchImpl) {
  vi.resetModules();
  vi.stubGlobal('window', win);
  if (fetchImpl) vi.stubGlobal('fetch', fetchImpl);
  return import('./transport.js');
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('window transport', () => {
  function webkitWindow(answer) {
    const sent = [];
    const win = fakeWindow({
      protocol: 'tessaline:',
      webkit: { messageHandlers: { ipc: { postMessage: (text) => (sent.push(JSON.parse(text)), Promise.resolve(answer(JSON.parse(text)))) } } },
    });
    return { win, sent };
  }

  it.each([
    ['result', '{"ok":{"version":"0.3.8"}}', { value: { version: '0.3.8' } }],
    ['null result', '{"ok":null}', { value: null }],
    ['error text, as a plain string', '{"err":"Profile is locked"}', { error: 'Profile is locked' }],
  ])('%s', async (_, reply, expected) => {
    const { win, sent } = webkitWindow(() => reply);
    const { invoke, transportKind } = await load(win);
    expect(transportKind).toBe('webkit');
    const outcome = await invoke('app_info').then((value) => ({ value }), (error) => ({ error }));
    expect(outcome).toEqual(expected);
    expect(sent).toEqual([{ cmd: 'app_info', args: {} }]);
  });

  it('delivers event batches in order, by full name, until released', async () => {
    const { win } = webkitWindow(() => '{"ok":null}');
    const { listen } = await load(win);
    const got = [];
    const release = await listen('terminal-output-s1-term-1', (p) => got.push(p));
    win.__TESSALINE_EVENTS__(
      JSON.stringify([
        { event: 'terminal-output-s1-term-1', payload: 'a' },
        { event: 'terminal-output-s2-term-1', payload: 'x' },
        { event: 'terminal-output-s1-term-1', payload: { n: 2 } },
      ]),
    );
    release();
    win.__TESSALINE_EVENTS__('[{"event":"terminal-output-s1-term-1","payload":"late"}]');
    expect(got).toEqual(['a', { n: 2 }]);
  });
});

describe('bridge transport', () => {
  // A fetch stand-in: /__ipc answers from `answer`; every /__events request
  // opens a stream that the test feeds through `streams[i]`.
  function bridgeFetch(answer) {
    const calls = [];
    const streams = [];
    const encoder = new TextEncoder();
    const impl = async (url, init = {}) => {
      calls.push({ url, init });
      if (url === '/__ipc') {
        const { status, body } = answer(JSON.parse(init.body));
        return { ok: status === 200, status, text: async () => body };
      }
      let controller;
      const body = new ReadableStream({ start: (c) => (controller = c) });
      streams.push({ send: (text) => controller.enqueue(encoder.encode(text)), drop: () => controller.close() });
      return { ok: true, status: 200, body };
    };
    return { impl, calls, streams };
  }

  it('takes the token from the fragment, keeps it and clears the address', async () => {
    const win = fakeWindow({ protocol: 'http:', hash: '#bridge=abc', pathname: '/' });
    const { impl, calls } = bridgeFetch(() => ({ status: 200, body: '{"ok":{"version":"0.3.8"}}' }));
    const { invoke, transportKind } = await load(win, impl);
    expect(transportKind).toBe('bridge');
    expect(win.session.get('tessaline-bridge-token')).toBe('abc');
    expect(win.replaced).toEqual(['/']);
    expect(await invoke('get_servers', { folderId: 3 })).toEqual({ version: '0.3.8' });
    const ipc = calls.find((c) => c.url === '/__ipc');
    expect(ipc.init.method).toBe('POST');
    expect(ipc.init.headers['X-Bridge-Token']).toBe('abc');
    expect(ipc.init.headers['Content-Type']).toBe('application/json');
    expect(JSON.parse(ipc.init.body)).toEqual({ cmd: 'get_servers', args: { folderId: 3 } });
    const events = calls.find((c) => c.url === '/__events');
    expect(events.init.headers['X-Bridge-Token']).toBe('abc');
  });

  it.each([
    ['error envelope', { status: 200, body: '{"err":"No such server"}' }, 'No such server'],
    ['refused request', { status: 403, body: 'forbidden' }, 'forbidden'],
  ])('rejects with the text: %s', async (_, reply, text) => {
    const win = fakeWindow({ protocol: 'http:', hash: '#bridge=abc' });
    const { impl } = bridgeFetch(() => reply);
    const { invoke } = await load(win, impl);
    await expect(invoke('x')).rejects.toBe(text);
  });

  it('reads events from the stream and reconnects after a drop', async () => {
    vi.useFakeTimers();
    const win = fakeWindow({ protocol: 'http:', hash: '#bridge=abc' });
    const { impl, streams } = bridgeFetch(() => ({ status: 200, body: '{"ok":null}' }));
    const { listen } = await load(win, impl);
    const got = [];
    await listen('connection-success-s1', (p) => got.push(p));
    streams[0].send('event: connection-success-s1\nda');
    streams[0].send('ta: {"ok":true}\n\nevent: other-s1\ndata: 1\n\n');
    streams[0].send('event: connection-success-s1\ndata: "cut off');
    await vi.waitFor(() => expect(got).toEqual([{ ok: true }]));
    streams[0].drop();
    await vi.advanceTimersByTimeAsync(1000);
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    streams[1].send('event: connection-success-s1\ndata: 2\n\n');
    await vi.waitFor(() => expect(got).toEqual([{ ok: true }, 2]));
  });
});
