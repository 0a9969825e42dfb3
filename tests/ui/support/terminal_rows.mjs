// Reads the rows a terminal widget shows from inside the page. A page-side
// function: the browser steps hand it to the page whole (page.evaluate), and
// the window's draw benchmark reads this file's text and runs it there, so it
// uses nothing outside its own body.
//
// The text rows a terminal widget shows, read from its buffer (the same for
// the DOM and the WebGL renderer, which leaves no text in the page). The
// widget is found through the component that owns it: the ref whose value
// has a terminal buffer. Installed once per page as window.__terminalRowsOf
// (and the widget itself as window.__terminalWidgetOf).
export function installRowReader() {
  if (window.__terminalRowsOf) return;
  const widgetOf = (el) => {
    const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
    for (let fiber = key ? el[key] : null; fiber; fiber = fiber.return) {
      for (let hook = fiber.memoizedState; hook && typeof hook === 'object' && 'next' in hook; hook = hook.next) {
        const value = hook.memoizedState?.current;
        if (value && value.buffer?.active?.getLine && typeof value.write === 'function') return value;
      }
    }
    return null;
  };
  window.__terminalWidgetOf = widgetOf;
  window.__terminalRowsOf = (el) => {
    const term = widgetOf(el);
    if (!term) return null;
    const buffer = term.buffer.active;
    const rows = [];
    for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++) {
      rows.push(buffer.getLine(y)?.translateToString(true) ?? '');
    }
    return rows;
  };
}
