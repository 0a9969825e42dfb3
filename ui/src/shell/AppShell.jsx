// The application shell: the title bar with the session tabs, the profile
// screen or the main layout (rail and main area), the record lists of the
// open profile, the profile's lifecycle, the window size and the close guard.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from './transport.js';
import { appWindow } from './window.js';
import { TitleBar } from './TitleBar.jsx';
import { SessionTabs } from './SessionTabs.jsx';
import { TabMenu } from './TabMenu.jsx';
import { Sidebar } from './Sidebar.jsx';
import { SessionsLayer } from './SessionsLayer.jsx';
import { ActivityView } from './ActivityView.jsx';
import { useConfirm } from './ConfirmProvider.jsx';
import { useBroadcast } from './BroadcastProvider.jsx';
import { useAutoSync } from './use_auto_sync.js';
import { Layer } from './controls/Layer.jsx';
import { appendLogEntry, makeLogEntry } from './activity_log.js';
import { applySettings, readSettings, readStoredWindowSize, storeWindowSize } from './preferences.js';
import { autostartServers, emptyRecordLists, errorText, failureEntry, RECORD_LISTS } from './record_lists.js';
import {
  autostartTab,
  clickTab,
  closeTab as closeTabState,
  quickTab,
  sameTerminalList,
  serverTab,
  splitPanes,
  toggleSplitFromMenu,
  withTab,
  withoutSplitId,
} from './session_tabs.js';
import { autostartEntry, CLOSE_SESSION_QUESTION, closeWindowQuestion, folderRenamedEntry, lockQuestion, unlockedEntry } from './shell_texts.js';
import { ProfileScreen } from '../profile/ProfileScreen.jsx';
import { ServersView } from '../servers/ServersView.jsx';
import { MonitorView } from '../monitor/MonitorView.jsx';
import { ServerForm } from '../servers/ServerForm.jsx';
import { QuickConnectForm } from '../servers/QuickConnectForm.jsx';
import { SettingsView } from '../session/SettingsView.jsx';
import { ProfileSyncPanel } from '../session/ProfileSyncPanel.jsx';
import { LoginsView } from '../servers/LoginsView.jsx';
import { LibraryView } from '../servers/LibraryView.jsx';
import { WallView } from './WallView.jsx';
import { BroadcastMenu } from './BroadcastMenu.jsx';
import { isPinned, pinTerminal, unpinSession, unpinTerminal, WALL_DEFAULT_COLUMNS } from './wall_rules.js';
import { blankRecord } from '../servers/server_record.js';
import { loadServerRecord, saveServerRecord } from '../servers/server_save.js';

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

const EMPTY_WORKSPACE = Object.freeze({ tabs: [], statuses: {}, terminals: {}, split: [], pins: [], activeView: 'nodes' });

export function AppShell() {
  const confirm = useConfirm();
  const broadcast = useBroadcast();
  const [starting, setStarting] = useState(true);
  const [settings, setSettings] = useState(() => readSettings(window.localStorage));
  const [logs, setLogs] = useState([]);
  const [maximized, setMaximized] = useState(false);
  const [profileOpen, setProfileOpen] = useState(false);
  // True while the first reload after an unlock runs, so the servers view shows it is loading
  // instead of an empty profile.
  const [listsLoading, setListsLoading] = useState(false);
  const [profileName, setProfileName] = useState(null);
  const [ws, setWs] = useState(EMPTY_WORKSPACE);
  const [menu, setMenu] = useState(null);
  const [lists, setLists] = useState(emptyRecordLists);
  const [activeFolderId, setActiveFolderId] = useState(null);
  const [formRecord, setFormRecord] = useState(() => blankRecord());
  const [formOpen, setFormOpen] = useState(false);
  const [formError, setFormError] = useState(null);
  const [quickOpen, setQuickOpen] = useState(false);
  // Kept here so they survive switching views.
  const [librarySearch, setLibrarySearch] = useState('');
  const [libraryTab, setLibraryTab] = useState('commands');
  const [wallColumns, setWallColumns] = useState(WALL_DEFAULT_COLUMNS);
  const [wallPicker, setWallPicker] = useState(false);
  // Read by the window's close handler without waiting for a redraw.
  const wsRef = useRef(ws);
  wsRef.current = ws;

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

  // --- record lists -------------------------------------------------------

  const reloaders = useRef(null);
  if (!reloaders.current) {
    reloaders.current = Object.fromEntries(
      RECORD_LISTS.map(({ key, command, code }) => [
        key,
        async () => {
          try {
            const rows = await invoke(command, {});
            setLists((prev) => ({ ...prev, [key]: rows ?? [] }));
          } catch (e) {
            addLog(failureEntry(code, errorText(e)), 'error');
          }
        },
      ]),
    );
  }
  const reload = reloaders.current;
  const reloadAll = useCallback(() => Promise.all(Object.values(reloaders.current).map((f) => f())), []);
  const autoSync = useAutoSync({ settings, reloadAll, addLog });
  const { scheduleSync, profileOpened: syncProfileOpened, profileClosed: syncProfileClosed } = autoSync;

  // --- tabs ---------------------------------------------------------------

  const setActiveView = useCallback((view) => setWs((s) => ({ ...s, activeView: view })), []);

  const closeTab = useCallback(
    (id) => {
      broadcast.removeSession(id);
      setWs((s) => closeTabState(s, id));
    },
    [broadcast],
  );

  const onStatusChange = useCallback((id, status) => {
    setWs((s) => (s.statuses[id] === status || !s.tabs.some((t) => t.id === id) ? s : { ...s, statuses: { ...s.statuses, [id]: status } }));
  }, []);

  const onTerminalsChange = useCallback(
    (id, list, activeId) => {
      setWs((s) => {
        const stored = s.terminals[id];
        if (stored && sameTerminalList(stored.list, list) && stored.activeId === activeId) return s;
        const keep = stored && sameTerminalList(stored.list, list) ? stored.list : list;
        return { ...s, terminals: { ...s.terminals, [id]: { list: keep, activeId } } };
      });
    },
    [],
  );

  const openServer = useCallback((server) => {
    const tab = serverTab(server);
    setWs((s) => ({ ...s, tabs: withTab(s.tabs, tab), activeView: tab.id }));
  }, []);

  const quickConnect = useCallback(
    async (auth) => {
      const tab = quickTab(auth);
      setWs((s) => ({ ...s, tabs: withTab(s.tabs, tab), activeView: tab.id }));
      setQuickOpen(false);
      addLog(`Quick connect → ${tab.serverName}`, 'info');
      try {
        await invoke('save_quick_connect_node', { auth });
        reload.servers();
        scheduleSync();
        addLog(`Saved node → ${tab.serverName}`, 'success');
      } catch (e) {
        addLog(`QUICK_NODE_SAVE_FAILED: ${errorText(e)}`, 'error');
      }
    },
    [addLog, reload, scheduleSync],
  );

  const onTabClick = useCallback((id, modifier) => setWs((s) => ({ ...s, ...clickTab(s, id, modifier) })), []);

  const onTabClose = useCallback(
    async (id) => {
      if (wsRef.current.statuses[id] === 'connected') {
        const ok = await confirm(CLOSE_SESSION_QUESTION);
        if (!ok) return;
      }
      closeTab(id);
    },
    [confirm, closeTab],
  );

  const disconnect = (id) => invoke('disconnect_session', { sessionId: id });

  // --- profile lifecycle ----------------------------------------------------

  const onUnlocked = useCallback(
    async (name) => {
      setProfileOpen(true);
      setProfileName(name);
      addLog(unlockedEntry(name), 'success');
      setListsLoading(true);
      reloadAll().finally(() => setListsLoading(false));
      // Records changed here are stamped with the signed-in account.
      invoke('cloud_status', {})
        .then((status) => invoke('set_editor_label', { label: status?.signed_in && status.email ? status.email : '' }))
        .catch(() => {});
      syncProfileOpened();
      try {
        const servers = autostartServers((await invoke('get_servers', {})) ?? []);
        if (servers.length > 0) {
          setWs((s) => {
            let tabs = s.tabs;
            for (const server of servers) tabs = withTab(tabs, autostartTab(server));
            return { ...s, tabs, activeView: `session-${servers[0].id}` };
          });
          addLog(autostartEntry(servers.length), 'info');
        }
      } catch (e) {
        addLog(`AUTOSTART_LOAD_FAILED: ${errorText(e)}`, 'error');
      }
    },
    [addLog, reloadAll, syncProfileOpened],
  );

  const lock = useCallback(async () => {
    const tabs = wsRef.current.tabs;
    if (tabs.length > 0) {
      const ok = await confirm(lockQuestion(tabs.length));
      if (!ok) return;
    }
    for (const tab of tabs) {
      try {
        await invoke('disconnect_session', { sessionId: tab.id });
      } catch (e) {
        console.error('disconnect on logout failed:', e);
      }
    }
    try {
      await invoke('close_profile', {});
    } catch (e) {
      addLog(`LOGOUT_EXCEPTION: ${errorText(e)}`, 'error');
    }
    syncProfileClosed();
    setProfileOpen(false);
    setProfileName(null);
    for (const tab of tabs) broadcast.removeSession(tab.id);
    setWs(EMPTY_WORKSPACE);
    setMenu(null);
    setLists(emptyRecordLists());
    setActiveFolderId(null);
    setFormOpen(false);
    setFormError(null);
    setQuickOpen(false);
    setLibrarySearch('');
    setWallPicker(false);
    addLog('Profile locked.', 'info');
  }, [addLog, broadcast, confirm, syncProfileClosed]);

  // --- closing the window -------------------------------------------------

  useEffect(() => {
    let release = null;
    let live = true;
    const onCloseRequested = async () => {
      const n = wsRef.current.tabs.length;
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
  }, [confirm]);

  // --- servers view actions -------------------------------------------------

  const serverActions = {
    onOpenServer: openServer,
    onEditServer: async (server) => {
      try {
        setFormRecord(await loadServerRecord(server, { invoke, addLog }));
      } catch (e) {
        // A stored forward list that does not read leaves the form closed.
        console.error('Server form could not load the server:', e);
        return;
      }
      setFormOpen(true);
    },
    onAddClick: (folderId) => {
      setFormRecord(blankRecord(folderId === null || folderId === undefined ? null : folderId));
      setFormOpen(true);
    },
    onQuickConnect: () => setQuickOpen(true),
    onRemoveServer: async (id) => {
      try {
        await invoke('delete_server', { id });
        await reload.servers();
        scheduleSync();
        addLog('Server removed.', 'info');
      } catch (e) {
        addLog(`DELETE_EXCEPTION: ${errorText(e)}`, 'error');
      }
    },
    onRemoveFolder: async (id) => {
      try {
        await invoke('delete_folder', { id });
        await Promise.all([reload.folders(), reload.servers()]);
        scheduleSync();
        addLog('Folder removed.', 'info');
      } catch (e) {
        addLog(`DELETE_EXCEPTION: ${errorText(e)}`, 'error');
      }
    },
    onRenameFolder: async (id, name) => {
      try {
        await invoke('rename_folder', { id, name });
      } catch (e) {
        addLog(`RENAME_EXCEPTION: ${errorText(e)}`, 'error');
        throw e;
      }
      await reload.folders();
      scheduleSync();
      addLog(folderRenamedEntry(name), 'info');
    },
    onCloneServer: async (id) => {
      try {
        await invoke('clone_server', { id });
        await reload.servers();
        scheduleSync();
        addLog('Node cloned.', 'success');
      } catch (e) {
        addLog(`CLONE_ERROR: ${errorText(e)}`, 'error');
      }
    },
    onReorderServers: async (ids) => {
      try {
        await invoke('reorder_servers', { ids });
      } catch (e) {
        addLog(`REORDER_ERROR: ${errorText(e)}`, 'error');
        throw e;
      }
      await reload.servers();
      scheduleSync();
    },
    onActiveFolderChange: setActiveFolderId,
  };

  const closeForm = useCallback(() => {
    setFormOpen(false);
    setFormError(null);
  }, []);

  const saveForm = () =>
    saveServerRecord(formRecord, {
      invoke,
      addLog,
      setFormError,
      closeForm,
      refreshServers: reload.servers,
      scheduleSync,
      isSessionConnected: (id) => wsRef.current.statuses[id] === 'connected',
    });

  if (starting) {
    return <div className="fixed inset-0 flex items-center justify-center bg-black text-primary animate-pulse">Loading…</div>;
  }

  const { tabs, statuses, split, activeView } = ws;
  const panes = splitPanes(tabs, split, activeView);
  const sessionShown = tabs.some((t) => t.id === activeView);

  const setPins = (fn) => setWs((s) => ({ ...s, pins: fn(s.pins) }));
  const activeTerminalOf = (id) => ws.terminals[id]?.activeId;
  const wallMenu = (id) => ({
    activePinned: isPinned(ws.pins, activeTerminalOf(id)),
    sessionPinned: ws.pins.some((p) => p.sessionId === id),
    pinActive: (sid) => setPins((pins) => pinTerminal(pins, sid, wsRef.current.terminals[sid]?.activeId)),
    unpinActive: (sid) => setPins((pins) => unpinTerminal(pins, wsRef.current.terminals[sid]?.activeId)),
    unpinSession: (sid) => setPins((pins) => unpinSession(pins, sid)),
  });

  const mainView = () => {
    if (activeView === 'vault') {
      return (
        <LoginsView
          credentials={lists.credentials}
          sshKeys={lists.sshKeys}
          addLog={addLog}
          reloadCredentials={reload.credentials}
          reloadKeys={reload.sshKeys}
          scheduleSync={scheduleSync}
          formError={formError}
          setFormError={setFormError}
        />
      );
    }
    if (activeView === 'library') {
      return (
        <LibraryView
          commands={lists.commands}
          notes={lists.notes}
          search={librarySearch}
          setSearch={setLibrarySearch}
          tab={libraryTab}
          setTab={setLibraryTab}
          addLog={addLog}
          reloadCommands={reload.commands}
          reloadNotes={reload.notes}
          scheduleSync={scheduleSync}
          formError={formError}
          setFormError={setFormError}
        />
      );
    }
    if (activeView === 'wall') {
      return (
        <WallView
          tabs={tabs}
          statuses={statuses}
          terminals={ws.terminals}
          pins={ws.pins}
          columns={wallColumns}
          pickerOpen={wallPicker}
          onColumns={setWallColumns}
          onTogglePicker={() => setWallPicker((o) => !o)}
          onClosePicker={() => setWallPicker(false)}
          onPin={(sid, tid) => setPins((pins) => pinTerminal(pins, sid, tid))}
          onUnpin={(tid) => setPins((pins) => unpinTerminal(pins, tid))}
          onClear={() => setPins(() => [])}
          onOpenSession={setActiveView}
        />
      );
    }
    if (activeView === 'logs') return <ActivityView logs={logs} onClear={() => setLogs([])} onOpenSettings={() => setActiveView('settings')} />;
    if (activeView === 'monitor') return null;
    if (activeView === 'profile') {
      const sync = {
        manualSync: autoSync.manualSync,
        syncing: autoSync.syncing,
        label: autoSync.label,
        autoSync: settings.autoSync !== false,
        intervalMin: settings.syncIntervalMin,
        onSetInterval: (m) => setSettings((st) => ({ ...st, syncIntervalMin: m })),
        onFlipAutoSync: () => setSettings((st) => ({ ...st, autoSync: st.autoSync === false })),
      };
      return <ProfileSyncPanel key={profileName} sync={sync} />;
    }
    if (activeView === 'settings') return <SettingsView settings={settings} setSettings={setSettings} onOpenLogs={() => setActiveView('logs')} />;
    return (
      <ServersView
        servers={lists.servers}
        folders={lists.folders}
        activeFolderId={activeFolderId}
        loading={listsLoading}
        {...serverActions}
      />
    );
  };

  return (
    <div className="flex h-full w-full flex-col bg-background text-fg">
      <TitleBar
        maximized={maximized}
        onClose={() => appWindow.close().catch(() => {})}
        showWall={profileOpen && tabs.length > 0}
        wallActive={activeView === 'wall'}
        wallPins={ws.pins.length}
        tools={profileOpen && <BroadcastMenu tabs={tabs} statuses={statuses} />}
        onWall={() => setWs((s) => ({ ...s, activeView: 'wall', split: [] }))}
      >
        {profileOpen && (
          <SessionTabs
            tabs={tabs}
            statuses={statuses}
            activeView={activeView}
            split={split}
            broadcastTargets={broadcast.enabled ? broadcast.targets : null}
            onClick={onTabClick}
            onClose={onTabClose}
            onMenu={(id, x, y) => setMenu({ id, x, y })}
          />
        )}
      </TitleBar>
      {!profileOpen ? (
        <main className="relative min-h-0 flex-1">
          <ProfileScreen onUnlocked={onUnlocked} />
        </main>
      ) : (
        <div className="flex min-h-0 flex-1">
          <Sidebar activeView={activeView} profileName={profileName} syncing={autoSync.syncing} onSelect={setActiveView} onLock={lock} />
          <main className="relative min-w-0 flex-1">
            {/* While a session tab is the active view, the view under the
                sessions layer is hidden, not only covered. A view that stays
                mounted while another is shown gets a Layer of its own here. */}
            <Layer shown={!sessionShown} className="absolute inset-0">
              {mainView()}
            </Layer>
            {/* Mounted for the whole profile and only hidden: it keeps its charts and its outage notices. */}
            <Layer shown={activeView === 'monitor'} className="absolute inset-0">
              <MonitorView servers={lists.servers} addLog={addLog} />
            </Layer>
            <SessionsLayer
              tabs={tabs}
              statuses={statuses}
              activeView={activeView}
              panes={panes}
              addLog={addLog}
              onStatusChange={onStatusChange}
              onTerminalsChange={onTerminalsChange}
              onCloseTab={closeTab}
              onActivate={setActiveView}
              onRemovePane={(id) => setWs((s) => ({ ...s, split: withoutSplitId(s.split, id) }))}
            />
          </main>
          <ServerForm
            open={formOpen}
            record={formRecord}
            setRecord={setFormRecord}
            isEditing={formRecord?.id !== null && formRecord?.id !== undefined}
            onSave={saveForm}
            onClose={closeForm}
            formError={formError}
            credentials={lists.credentials}
            sshKeys={lists.sshKeys}
            folders={lists.folders}
            servers={lists.servers}
            onReloadFolders={reload.folders}
            onReloadServers={reload.servers}
          />
          <QuickConnectForm open={quickOpen} onClose={() => setQuickOpen(false)} onConnect={quickConnect} />
        </div>
      )}
      {menu && profileOpen && tabs.some((t) => t.id === menu.id) && (
        <TabMenu
          menu={menu}
          tabs={tabs}
          statuses={statuses}
          activeView={activeView}
          split={split}
          onClose={() => setMenu(null)}
          onReconnect={(id) => window.dispatchEvent(new Event(`session-reconnect-${id}`))}
          onDisconnect={(id) => disconnect(id).catch((e) => console.error('disconnect failed:', e))}
          onCloseTab={(id) => {
            disconnect(id).catch(() => {});
            closeTab(id);
          }}
          onToggleSplit={(menuId, otherId, checked) => setWs((s) => ({ ...s, ...toggleSplitFromMenu(s, menuId, otherId, checked) }))}
          onClearSplit={() => setWs((s) => ({ ...s, split: [] }))}
          wall={wallMenu(menu.id)}
        />
      )}
    </div>
  );
}
