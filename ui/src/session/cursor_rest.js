// The terminal cursor's blink rests once nobody has typed for a while, as the
// desktop's own terminals and text fields do: a blink that runs on for nobody
// keeps the page drawing twice a second. The cursor then stays lit; typing or
// focusing the terminal starts the blink again. One timer per terminal, and
// none while resting.
export const CURSOR_REST_MS = 10_000;
export const CURSOR_RESTING_ATTR = 'data-cursor-resting';

export function createCursorRest(element, { restMs = CURSOR_REST_MS, timers = globalThis } = {}) {
  let timer = 0;
  let lastWake = 0;
  const check = () => {
    timer = 0;
    const left = lastWake + restMs - Date.now();
    if (left > 0) timer = timers.setTimeout(check, left);
    else element.setAttribute(CURSOR_RESTING_ATTR, '');
  };
  return {
    wake() {
      lastWake = Date.now();
      element.removeAttribute(CURSOR_RESTING_ATTR);
      if (!timer) timer = timers.setTimeout(check, restMs);
    },
    dispose() {
      timers.clearTimeout(timer);
      timer = 0;
    },
  };
}
