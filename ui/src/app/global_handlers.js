// Window-wide catch-alls: faults outside the view tree go to the console
// only; nothing is shown to the user.
export function installGlobalHandlers(win) {
  win.addEventListener('unhandledrejection', (event) => {
    console.error('[app] unhandled promise rejection:', event.reason);
  });
  win.addEventListener('error', (event) => {
    console.error('[app] uncaught error:', event.error ?? event.message);
  });
}
