// The application shell: the title bar with the session tabs, the profile
// screen or the main layout (rail and main area), the record lists of the
// open profile, the profile's lifecycle, the window size and the close guard.
// Each concern is a hook of its own; this component wires them together and
// lays out what they hold.
import { useCallback, useRef } from 'react';
import { invoke } from '../shell/transport.js';
import { appWindow } from '../shell/window.js';
import { TitleBar } from './TitleBar.jsx';
import { SessionTabs } from './SessionTabs.jsx';
import { TabMenu } from './TabMenu.jsx';
import { Sidebar } from './Sidebar.jsx';
import { SessionsLayer } from './SessionsLayer.jsx';
import { MainView } from './MainView.jsx';
import { BroadcastMenu } from './BroadcastMenu.jsx';
import { useConfirm, useTextPrompt } from '../shell/ConfirmProvider.jsx';
import { useBroadcast } from '../shell/BroadcastProvider.jsx';
import { useAutoSync } from './use_auto_sync.js';
import { useAppWindow } from './use_app_window.js';
import { useActivityLog, useSettings } from './use_shell_state.js';
import { useRecordLists } from './use_record_lists.js';
import { useWorkspace } from './use_workspace.js';
import { useServerForms } from './use_server_forms.js';
import { useProfileSession } from './use_profile_session.js';
import { useViewMemory } from './use_view_memory.js';
import { serverActions } from './server_actions.js';
import { splitPanes } from './session_tabs.js';
import { Layer } from '../shell/controls/Layer.jsx';
import { ProfileScreen } from '../profile/ProfileScreen.jsx';
import { MonitorView } from '../monitor/MonitorView.jsx';
import { ServerForm } from '../servers/ServerForm.jsx';
import { QuickConnectForm } from '../servers/QuickConnectForm.jsx';
import { RecordDrawers } from '../servers/RecordDrawers.jsx';
import { useLogins } from '../servers/use_logins.js';
import { useLibrary } from '../servers/use_library.js';

export function AppShell() {
  const confirm = useConfirm();
  const textPrompt = useTextPrompt();
  const broadcast = useBroadcast();
  const [settings, setSettings] = useSettings();
  const activity = useActivityLog();
  const { addLog } = activity;
  const records = useRecordLists(addLog);
  const { lists, reload } = records;
  const autoSync = useAutoSync({ settings, reloadAll: records.reloadAll, addLog });
  const { scheduleSync } = autoSync;
  const workspace = useWorkspace({ broadcast, confirm });
  const { ws, wsRef } = workspace;
  const memory = useViewMemory();
  const forms = useServerForms({
    addLog,
    reload,
    scheduleSync,
    openTab: workspace.openTab,
    isSessionConnected: (id) => wsRef.current.statuses[id] === 'connected',
  });

  // The editors of the logins and library views live here, beside the
  // server form, so switching the view never takes an open one away.
  const drawerDeps = { addLog, confirm, scheduleSync, setFormError: forms.setFormError };
  const logins = useLogins({ ...drawerDeps, textPrompt, reloadCredentials: reload.credentials, reloadKeys: reload.sshKeys });
  const library = useLibrary({ ...drawerDeps, reloadCommands: reload.commands, reloadNotes: reload.notes });

  const { reset: resetWorkspace } = workspace;
  const { clear: clearLists } = records;
  const { reset: resetForms } = forms;
  const { reset: resetMemory } = memory;
  const resetDrawers = useRef(null);
  resetDrawers.current = () => {
    logins.reset();
    library.reset();
  };
  const onLocked = useCallback(
    (tabs) => {
      for (const tab of tabs) broadcast.removeSession(tab.id);
      resetWorkspace();
      clearLists();
      resetMemory();
      resetForms();
      resetDrawers.current();
    },
    [broadcast, resetWorkspace, clearLists, resetMemory, resetForms],
  );
  const profile = useProfileSession({
    addLog,
    confirm,
    loadLists: records.loadFirst,
    syncOpened: autoSync.profileOpened,
    syncClosed: autoSync.profileClosed,
    openAutostart: workspace.openAutostart,
    openTabs: useCallback(() => wsRef.current.tabs, [wsRef]),
    onLocked,
  });
  const { starting, maximized } = useAppWindow({ addLog, confirm, openTabCount: workspace.openTabCount });

  if (starting) {
    return <div className="fixed inset-0 flex items-center justify-center bg-black text-primary animate-pulse">Loading…</div>;
  }

  const { tabs, statuses, split, activeView } = ws;
  const panes = splitPanes(tabs, split, activeView);
  const sessionShown = tabs.some((t) => t.id === activeView);
  const { tabMenu } = workspace;
  const servers = {
    ...serverActions({ invoke, reload, scheduleSync, addLog }),
    onOpenServer: workspace.openServer,
    onEditServer: forms.server.edit,
    onAddClick: forms.server.add,
    onQuickConnect: forms.quick.show,
  };

  return (
    <div className="flex h-full w-full flex-col bg-background text-fg">
      <TitleBar
        maximized={maximized}
        onClose={() => appWindow.close().catch(() => {})}
        showWall={profile.open && tabs.length > 0}
        wallActive={activeView === 'wall'}
        wallPins={ws.pins.length}
        tools={profile.open && <BroadcastMenu tabs={tabs} statuses={statuses} />}
        onWall={workspace.wall.show}
      >
        {profile.open && (
          <SessionTabs
            tabs={tabs}
            statuses={statuses}
            activeView={activeView}
            split={split}
            broadcastTargets={broadcast.enabled ? broadcast.targets : null}
            onClick={workspace.onTabClick}
            onClose={workspace.onTabClose}
            onMenu={tabMenu.open}
          />
        )}
      </TitleBar>
      {!profile.open ? (
        <main className="relative min-h-0 flex-1">
          <ProfileScreen onUnlocked={profile.onUnlocked} />
        </main>
      ) : (
        <div className="flex min-h-0 flex-1">
          <Sidebar activeView={activeView} profileName={profile.name} syncing={autoSync.syncing} onSelect={workspace.setActiveView} onLock={profile.lock} />
          <main className="relative min-w-0 flex-1">
            {/* While a session tab is the active view, the view under the
                sessions layer is hidden, not only covered. A view that stays
                mounted while another is shown gets a Layer of its own here. */}
            <Layer shown={!sessionShown} className="absolute inset-0">
              <MainView
                activeView={activeView}
                records={records}
                drawers={{ logins, library }}
                memory={memory}
                workspace={workspace}
                activity={activity}
                sync={autoSync}
                settings={settings}
                setSettings={setSettings}
                profileName={profile.name}
                servers={servers}
              />
            </Layer>
            {/* Mounted for the whole profile and only hidden: it keeps its charts and its outage notices. */}
            <Layer shown={activeView === 'monitor'} className="absolute inset-0">
              <MonitorView servers={lists.servers} addLog={addLog} shown={activeView === 'monitor'} />
            </Layer>
            <SessionsLayer
              tabs={tabs}
              statuses={statuses}
              activeView={activeView}
              panes={panes}
              addLog={addLog}
              onStatusChange={workspace.onStatusChange}
              onTerminalsChange={workspace.onTerminalsChange}
              onCloseTab={workspace.closeTab}
              onActivate={workspace.setActiveView}
              onRemovePane={workspace.removePane}
            />
          </main>
          <ServerForm
            open={forms.server.open}
            record={forms.server.record}
            setRecord={forms.server.setRecord}
            isEditing={forms.server.record?.id !== null && forms.server.record?.id !== undefined}
            onSave={forms.server.save}
            onClose={forms.server.close}
            formError={forms.formError}
            credentials={lists.credentials}
            sshKeys={lists.sshKeys}
            folders={lists.folders}
            servers={lists.servers}
            onReloadFolders={reload.folders}
            onReloadServers={reload.servers}
          />
          <QuickConnectForm open={forms.quick.open} onClose={forms.quick.hide} onConnect={forms.quick.connect} />
          <RecordDrawers logins={logins} library={library} sshKeys={lists.sshKeys} formError={forms.formError} />
        </div>
      )}
      {tabMenu.menu && profile.open && tabs.some((t) => t.id === tabMenu.menu.id) && (
        <TabMenu
          menu={tabMenu.menu}
          tabs={tabs}
          statuses={statuses}
          activeView={activeView}
          split={split}
          onClose={tabMenu.close}
          onReconnect={tabMenu.reconnect}
          onDisconnect={tabMenu.disconnect}
          onCloseTab={tabMenu.closeTab}
          onToggleSplit={tabMenu.toggleSplit}
          onClearSplit={tabMenu.clearSplit}
          wall={tabMenu.wall(tabMenu.menu.id)}
        />
      )}
    </div>
  );
}
