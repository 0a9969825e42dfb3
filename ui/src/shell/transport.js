// The page's one link to the back end: invoke(name, args) and
// listen(eventName, handler). Everything else in the page goes through here.
import { BRIDGE_TOKEN_KEY, chooseTransport } from './transport_choice.js';
import { decodeEnvelope, parsePayload } from './envelope.js';
import { createEventHub } from './event_hub.js';
import { createSseParser } from './sse_parser.js';
import { errorText } from './error_text.js';

const BRIDGE_IPC_PATH = '/__ipc';
const BRIDGE_EVENTS_PATH = '/__events';
const BRIDGE_TOKEN_HEADER = 'X-Bridge-Token';
const EVENT_STREAM_RETRY_MS = 1000;

const hub = createEventHub((name, error) => {
  console.error(`[transport] handler of "${name}" failed:`, error);
});

function readStoredToken() {
  try {
    return window.sessionStorage.getItem(BRIDGE_TOKEN_KEY);
  } catch {
    return null;
  }
}

const choice = chooseTransport(window.location, readStoredToken());

if (choice.kind === 'bridge' && choice.fromFragment) {
  try {
    window.sessionStorage.setItem(BRIDGE_TOKEN_KEY, choice.token);
  } catch {
    // Without storage a reload simply needs the fragment again.
  }
  const { pathname, search } = window.location;
  window.history.replaceState(window.history.state, '', pathname + search);
}

// Events from the window's shell: a JSON array of {event, payload}, in the
// order they were emitted.
window.__TESSALINE_EVENTS__ = (batch) => {
  let list;
  try {
    list = typeof batch === 'string' ? JSON.parse(batch) : batch;
  } catch (e) {
    console.error('[transport] unreadable event batch:', e);
    return;
  }
  if (!Array.isArray(list)) return;
  for (const item of list) {
    if (item && typeof item.event === 'string') hub.emit(item.event, item.payload);
  }
};

function settle(answer) {
  const decoded = decodeEnvelope(answer);
  if (decoded.ok) return decoded.value;
  throw decoded.error;
}

// --- the window's own transport -----------------------------------------

function invokeWebKit(name, args) {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) return Promise.reject('IPC channel unavailable');
  let reply;
  try {
    reply = handler.postMessage(JSON.stringify({ cmd: name, args }));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return Promise.resolve(reply).then(settle, (e) => {
    throw errorText(e);
  });
}

// --- the loopback test bridge ---------------------------------------------

function invokeBridge(name, args) {
  return fetch(BRIDGE_IPC_PATH, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      [BRIDGE_TOKEN_HEADER]: choice.token,
    },
    body: JSON.stringify({ cmd: name, args }),
  }).then(
    async (response) => {
      const text = await response.text();
      if (!response.ok) throw text || `Bridge answered ${response.status}`;
      return settle(text);
    },
    (e) => {
      throw errorText(e);
    },
  );
}

// One event stream for the whole page. listen() waits until it is open, so
// an event emitted after the subscription completed is not missed.
let streamOpen = null;
let markStreamOpen = null;
let streamIsOpen = true;

function resetStreamOpen() {
  // Callers already waiting keep the pending promise of the last attempt.
  if (!streamIsOpen) return;
  streamIsOpen = false;
  streamOpen = new Promise((resolve) => {
    markStreamOpen = () => {
      streamIsOpen = true;
      resolve();
    };
  });
}

async function readEventStream() {
  const decoder = new TextDecoder();
  const parser = createSseParser((name, data) => hub.emit(name, parsePayload(data)));
  for (;;) {
    try {
      const response = await fetch(BRIDGE_EVENTS_PATH, {
        headers: { [BRIDGE_TOKEN_HEADER]: choice.token, Accept: 'text/event-stream' },
        cache: 'no-store',
      });
      if (response.ok && response.body) {
        markStreamOpen();
        const reader = response.body.getReader();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          parser.push(decoder.decode(value, { stream: true }));
        }
        // The back end ended the stream (it closes one that fell behind):
        // events sent meanwhile are lost, which must not go unnoticed.
        console.warn('[transport] event stream dropped: closed by the back end');
      }
    } catch (e) {
      console.warn('[transport] event stream dropped:', errorText(e));
    }
    parser.reset();
    resetStreamOpen();
    await new Promise((resolve) => setTimeout(resolve, EVENT_STREAM_RETRY_MS));
  }
}

if (choice.kind === 'bridge') {
  resetStreamOpen();
  readEventStream();
}

// --- public interface ---------------------------------------------------

// Resolves with the command's JSON result, rejects with its error text.
export function invoke(name, args = {}) {
  return choice.kind === 'bridge' ? invokeBridge(name, args) : invokeWebKit(name, args);
}

// Resolves with the release function once the subscription is in place.
export async function listen(eventName, handler) {
  const release = hub.add(eventName, handler);
  if (choice.kind === 'bridge') await streamOpen;
  return release;
}

export const transportKind = choice.kind;
