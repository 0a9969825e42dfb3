// Operations on the program's one window, answered by the shell.
import { invoke, listen } from './transport.js';

const CLOSE_REQUESTED_EVENT = 'window-close-requested';

export const appWindow = {
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  // Asks the window to close; the shell raises its close request first.
  close: () => invoke('plugin:window|close'),
  // Closes at once, without a close request.
  destroy: () => invoke('plugin:window|destroy'),
  startDragging: () => invoke('plugin:window|start_dragging'),
  isMaximized: () => invoke('plugin:window|is_maximized'),
  // Logical pixels.
  setSize: (width, height) => invoke('plugin:window|set_size', { width, height }),
  // Physical pixels: {width, height}.
  innerSize: () => invoke('plugin:window|inner_size'),
  outerSize: () => invoke('plugin:window|outer_size'),
  scaleFactor: () => invoke('plugin:window|scale_factor'),
  // While a handler is registered, a close request (the title bar's button
  // or the system's) reaches it instead of closing the window; the handler
  // closes with destroy(). Resolves with the release.
  async onCloseRequested(handler) {
    const release = await listen(CLOSE_REQUESTED_EVENT, handler);
    try {
      await invoke('plugin:event|listen', { event: CLOSE_REQUESTED_EVENT });
    } catch (e) {
      release();
      throw e;
    }
    return () => {
      release();
      invoke('plugin:event|unlisten', { event: CLOSE_REQUESTED_EVENT }).catch(() => {});
    };
  },
  // The web view fills the frameless window, so its resize is the window's.
  onResized(handler) {
    window.addEventListener('resize', handler);
    return () => window.removeEventListener('resize', handler);
  },
};
