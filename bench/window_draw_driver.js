// The page-side half of bench_window_draw: the body of one async function that
// the window runs in its own page (after tests/ui/support/terminal_rows.mjs and
// bench/draw_profile.mjs).
// From the profile list to a quick-connected session, then a remote `cat` of
// the sample, timed from the Enter to the marker line being drawn. The bench
// replaces the @NAME@ words before it runs this.
const SSHD = { host: '127.0.0.1', port: '@PORT@', user: '@USER@', password: '@PASSWORD@' };
const SAMPLE = '@SAMPLE@';
// Words, comma-separated: "dom": the page is offered no WebGL, so the widget keeps its DOM
// renderer; "profile": where the page's time goes; "nowrite": the bytes are counted, not drawn;
// "idle": five sessions are opened and nothing is drawn; "flood": a flood and its Ctrl+C (below).
const MODE = '@MODE@';
const MODES = new Set(MODE.split(','));
const MARK = 'DRAW-BENCH-END';
const IDLE_SESSIONS = 5;
// Guards against a page that never gets there; not measurements.
const STEP_GUARD_MS = 30_000;
const DRAW_GUARD_MS = 15 * 60_000;

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, probe, guardMs = STEP_GUARD_MS, everyMs = 50) {
  const end = Date.now() + guardMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`no ${what}; the page shows: ${document.body.innerText.slice(0, 400)}`);
    await pause(everyMs);
  }
}
// A controlled field as a user fills it: the value through the input's own setter (so the
// component's tracker sees a change), then the input event; again until the component keeps it
// (a field that has just appeared may still be reset by its own effects).
async function fill(el, value) {
  await until(`the value of ${el.getAttribute('aria-label') ?? el.name ?? 'a field'}`, () => {
    if (el.value === value) return true;
    el.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: value }));
    return false;
  }, STEP_GUARD_MS, 100);
}
const byLabel = (root, text) => [...root.querySelectorAll('label')].find((l) => l.textContent.trim() === text)?.control;
const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
function shownTerminal() {
  for (const el of document.querySelectorAll('[data-terminal-id]')) {
    if (el.getBoundingClientRect().width > 0 && getComputedStyle(el).visibility !== 'hidden') return el;
  }
  return null;
}

// The GL renderer as the page's own probe reads it (the unmasked name where the web view gives it).
function glRenderer() {
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return 'no WebGL 2';
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return name;
}
const gl = glRenderer();
if (MODES.has('dom')) {
  const original = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function getContext(type, ...rest) {
    return /^webgl/.test(type) ? null : original.call(this, type, ...rest);
  };
}

installRowReader();
const row = await until('profile row', () => document.querySelector('[data-testid="profile-row-bench"]'));
if (row.getAttribute('aria-expanded') !== 'true') row.click();
const field = await until('password field', () => document.querySelector('[aria-label="Password for bench"]'));
await fill(field, 'bench-password-1');
field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
await until('servers view', () => document.querySelector('[data-testid="servers-view"]'));
(await until('quick connect button', () => button(document, 'Quick connect'))).click();
const form = await until('quick-connect form', () => document.querySelector('[data-testid="quick-connect-form"]'));
for (const [label, value] of [['Host', SSHD.host], ['Port', SSHD.port], ['Username', SSHD.user], ['Password', SSHD.password]]) {
  await fill(byLabel(form, label), value);
}
button(form, 'Connect').click();
const card = await until('host key card', () => document.querySelector('[data-testid="host-key-card"]'));
button(card, 'Accept & save').click();
const el = await until('terminal', shownTerminal);
await until('shell prompt', () => window.__terminalRowsOf(el)?.some((r) => /\$\s*$/.test(r)));

// Opens one more session to the sshd through the quick-connect form, as a user does.
async function quickConnect() {
  (await until('servers button', () => document.querySelector('nav[aria-label="Main"] button[aria-label="Servers"]'))).click();
  (await until('quick connect button', () => button(document, 'Quick connect'))).click();
  const form = await until('quick-connect form', () => document.querySelector('[data-testid="quick-connect-form"]'));
  for (const [label, value] of [['Host', SSHD.host], ['Port', SSHD.port], ['Username', SSHD.user], ['Password', SSHD.password]]) {
    await fill(byLabel(form, label), value);
  }
  button(form, 'Connect').click();
}

// "idle": four more quick-connected sessions beside the first (the host key is known by now), each
// at its shell prompt; then the window is left alone for the bench to measure.
if (MODES.has('idle')) {
  for (let opened = 1; opened < IDLE_SESSIONS; opened++) {
    const before = document.querySelectorAll('[data-terminal-id]').length;
    await quickConnect();
    await until('another terminal', () => document.querySelectorAll('[data-terminal-id]').length > before);
    const shown = await until('its terminal', shownTerminal);
    await until('its shell prompt', () => window.__terminalRowsOf(shown)?.some((r) => /\$\s*$/.test(r)));
  }
  return JSON.stringify({ sessions: document.querySelectorAll('[data-terminal-id]').length, gl });
}

// "flood": a second session beside the first runs the bench's flood shell; the bench's own keys
// (XTest, from outside the page) start the flood and stop it with Ctrl+C. The page reports
// when it saw the flood begin and when it drew the prompt after it, and meanwhile, every
// PROBE_EVERY_MS, how long a key typed in the first session took to be drawn.
if (MODES.has('flood')) {
  const PROMPT = @FLOOD_PROMPT@;
  const PROBE_EVERY_MS = 2000;
  // A probe, or the prompt, that takes longer is recorded as not drawn; not a measurement.
  const PROBE_CAP_MS = 20_000;
  const FLOOD_GUARD_MS = (@FLOOD_SECS@ + 90) * 1000;
  const lastRow = (rows) => [...(rows ?? [])].reverse().find((r) => r.trim() !== '')?.trimEnd() ?? '';
  const first = el;
  await quickConnect();
  const flooded = await until('the second terminal', () => {
    const shown = shownTerminal();
    return shown && shown !== first ? shown : null;
  });
  await until('its shell prompt', () => window.__terminalRowsOf(flooded)?.some((r) => /\$\s*$/.test(r)));
  const floodTerm = window.__terminalWidgetOf(flooded);
  floodTerm.input(`${@FLOOD_SHELL@}\r`, true);
  await until('the flood shell', () => lastRow(window.__terminalRowsOf(flooded)) === PROMPT);
  floodTerm.focus();
  // An empty line after the focus: its prompt tells the bench (through the shell's marks) that its
  // keys may go in.
  floodTerm.input('\r', true);
  const startedAt = await until('the flood', () => {
    const last = lastRow(window.__terminalRowsOf(flooded));
    return last !== PROMPT && !last.startsWith(PROMPT) ? Date.now() : 0;
  }, 60_000, 20);
  const probes = [];
  let drawnAt = null;
  let floodOver = false;
  const probing = (async () => {
    const firstTerm = window.__terminalWidgetOf(first);
    const letters = 'abcdefghijklmnopqrstuvwxyz';
    let typed = '';
    for (let i = 0; !floodOver && i < letters.length; i++) {
      await pause(PROBE_EVERY_MS);
      if (floodOver) break;
      typed += letters[i];
      const at = Date.now();
      firstTerm.input(letters[i], true);
      let ms = null;
      for (;;) {
        if (lastRow(window.__terminalRowsOf(first)).endsWith(typed)) {
          ms = Date.now() - at;
          break;
        }
        if (Date.now() - at > PROBE_CAP_MS) break;
        await pause(10);
      }
      probes.push({ at: (at - startedAt) / 1000, ms });
    }
  })();
  const end = Date.now() + FLOOD_GUARD_MS;
  for (;;) {
    if (lastRow(window.__terminalRowsOf(flooded)) === PROMPT) {
      drawnAt = Date.now();
      break;
    }
    if (Date.now() > end) break;
    await pause(20);
  }
  floodOver = true;
  await probing;
  return JSON.stringify({ startedAt, drawnAt, probes, gl, renderer: flooded.querySelector('.xterm-rows') ? 'DOM renderer' : 'WebGL renderer' });
}

// The line goes in through the widget, as typed; the clock starts at the Enter. The echo of the
// typed line shows `$((...))`, so only the output line carries the evaluated marker.
const term = window.__terminalWidgetOf(el);
installDrawProfile(el, { on: MODES.has('profile') || MODES.has('nowrite'), nowrite: MODES.has('nowrite'), mark: `${MARK}-42` });
const prof = window.__drawProfile;
term.input(`stty -echo; cat ${SAMPLE}; echo ${MARK}-$((6*7))`, true);
await pause(500);
const t0 = performance.now();
prof.start();
term.input('\r', true);
await until('end marker', () => prof.seen || window.__terminalRowsOf(el).some((r) => r.trim() === `${MARK}-42`), DRAW_GUARD_MS, 100);
const secs = (performance.now() - t0) / 1000;
prof.stop();
const renderer = el.querySelector('.xterm-rows') ? 'DOM renderer' : 'WebGL renderer';
return JSON.stringify({ secs, renderer, gl, width: innerWidth, height: innerHeight, profile: prof.text() });
