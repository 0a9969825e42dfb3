// The application shell: settings, activity log, window size and the frame
// every view stands in.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from './transport.js';
import { appWindow } from './window.js';
import { TitleBar } from './TitleBar.jsx';
import { ActivityView } from './ActivityView.jsx';
import { appendLogEntry, makeLogEntry } from './activity_log.js';
import { applySettings, readSettings, readStoredWindowSize, storeWindowSize } from './preferences.js';

function errorText(e) {
  return typeof e === 'string' ? e : e?.message ?? String(e);
}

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

function StartPanel() {
  const [info, setInfo] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    let live = true;
    invoke('app_info').then(
      (answer) => live && setInfo(answer),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-zinc-500 animate-in">
      {error ? (
        <span className="text-red-400">{error}</span>
      ) : (
        <span data-testid="app-version">{info ? `Version ${info.version}` : ''}</span>
      )}
    </div>
  );
}

export function AppShell() {
  const [starting, setStarting] = useState(true);
  const [settings] = useState(() => readSettings(window.localStorage));
  const [logs, setLogs] = useState([]);
  const [activeView, setActiveView] = useState('nodes');
  const [maximized, setMaximized] = useState(false);

  const addLog = useCallback((msg, type = 'info') => {
    const entry = makeLogEntry(msg, type);
    setLogs((prev) => appendLogEntry(prev, entry));
  }, []);

  useEffect(() => {
    applySettings(settings, { root: document.documentElement, storage: window.localStorage, target: window });
  }, [settings]);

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

  if (starting) {
    return <div className="fixed inset-0 flex items-center justify-center bg-black text-primary animate-pulse">Loading…</div>;
  }

  return (
    <div className="flex h-full w-full flex-col bg-background">
      <TitleBar maximized={maximized} onClose={() => appWindow.close().catch(() => {})} />
      <main className="relative min-h-0 flex-1">
        {activeView === 'logs' ? (
          <ActivityView logs={logs} onClear={() => setLogs([])} onOpenSettings={() => setActiveView('settings')} />
        ) : (
          <StartPanel />
        )}
      </main>
    </div>
  );
}
