// The shell's side of the window: the stored size restored at start and kept
// up to date, the maximized state for the title bar, and the close guard
// that asks first while session tabs are open. `starting` is true until the
// size is restored, so the first frame is drawn at the stored size.
import { useEffect, useState } from 'react';
import { appWindow } from '../shell/window.js';
import { readStoredWindowSize, storeWindowSize } from '../shell/preferences.js';
import { closeWindowQuestion } from './shell_texts.js';
import { errorText } from '../shell/error_text.js';

// Restores the stored inner size, then keeps it up to date on every resize.
async function setUpWindowSize(addLog, onResized) {
  try {
    const stored = readStoredWindowSize(window.localStorage);
    if (stored) {
      try {
        await appWindow.setSize(stored.width, stored.height);
      } catch (e) {
        console.error('Window resize failed', e);
      }
    }
    return appWindow.onResized(async () => {
      try {
        const [size, scale] = await Promise.all([appWindow.innerSize(), appWindow.scaleFactor()]);
        storeWindowSize(window.localStorage, { width: size.width / scale, height: size.height / scale });
      } catch {
        // The next resize stores it again.
      }
      onResized();
    });
  } catch (e) {
    console.error('Initialization error', e);
    addLog(`INIT_EXCEPTION: ${errorText(e)}`, 'error');
    return () => {};
  }
}

// openTabCount() is read when the close is requested, not when it was set up.
export function useAppWindow({ addLog, confirm, openTabCount }) {
  const [starting, setStarting] = useState(true);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let release = null;
    let live = true;
    const readMaximized = () =>
      appWindow.isMaximized().then(
        (m) => live && setMaximized(Boolean(m)),
        () => {},
      );
    setUpWindowSize(addLog, readMaximized).then((r) => {
      if (!live) {
        r();
        return;
      }
      release = r;
      readMaximized();
      setStarting(false);
    });
    return () => {
      live = false;
      release?.();
    };
  }, [addLog]);

  useEffect(() => {
    let release = null;
    let live = true;
    const onCloseRequested = async () => {
      const n = openTabCount();
      if (n > 0) {
        const ok = await confirm(closeWindowQuestion(n));
        if (!ok) return;
      }
      appWindow.destroy().catch((e) => console.error('Window close failed', e));
    };
    appWindow.onCloseRequested(onCloseRequested).then(
      (r) => {
        if (live) release = r;
        else r();
      },
      (e) => console.error('Close guard unavailable', e),
    );
    return () => {
      live = false;
      release?.();
    };
  }, [confirm, openTabCount]);

  return { starting, maximized };
}
