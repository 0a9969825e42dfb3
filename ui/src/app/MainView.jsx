// The view of the main area under the sessions layer, chosen by the active
// view id: logins, library, Wall, activity log, sync panel, settings, or the
// servers view (the default). The monitor has a layer of its own and is
// drawn by the shell.
import { ActivityView } from './ActivityView.jsx';
import { WallView } from './WallView.jsx';
import { LoginsView } from '../servers/LoginsView.jsx';
import { LibraryView } from '../servers/LibraryView.jsx';
import { ServersView } from '../servers/ServersView.jsx';
import { ProfileSyncPanel } from '../session/ProfileSyncPanel.jsx';
import { SettingsView } from '../session/SettingsView.jsx';

export function MainView({ activeView, records, drawers, memory, workspace, activity, sync, settings, setSettings, profileName, servers }) {
  const { lists, loading } = records;
  const { setActiveView } = workspace;

  if (activeView === 'vault') {
    return <LoginsView credentials={lists.credentials} sshKeys={lists.sshKeys} v={drawers.logins} />;
  }
  if (activeView === 'library') {
    const { library } = memory;
    return (
      <LibraryView
        commands={lists.commands}
        notes={lists.notes}
        search={library.search}
        setSearch={library.setSearch}
        tab={library.tab}
        setTab={library.setTab}
        v={drawers.library}
      />
    );
  }
  if (activeView === 'wall') {
    const { ws, wall } = workspace;
    const { wall: kept } = memory;
    return (
      <WallView
        tabs={ws.tabs}
        statuses={ws.statuses}
        terminals={ws.terminals}
        pins={ws.pins}
        columns={kept.columns}
        pickerOpen={kept.pickerOpen}
        onColumns={kept.setColumns}
        onTogglePicker={kept.togglePicker}
        onClosePicker={kept.closePicker}
        onPin={wall.pin}
        onUnpin={wall.unpin}
        onClear={wall.clear}
        onOpenSession={setActiveView}
      />
    );
  }
  if (activeView === 'logs') return <ActivityView logs={activity.logs} onClear={activity.clearLogs} onOpenSettings={() => setActiveView('settings')} />;
  if (activeView === 'monitor') return null;
  if (activeView === 'profile') {
    const panel = {
      manualSync: sync.manualSync,
      syncing: sync.syncing,
      label: sync.label,
      autoSync: settings.autoSync !== false,
      intervalMin: settings.syncIntervalMin,
      onSetInterval: (m) => setSettings((st) => ({ ...st, syncIntervalMin: m })),
      onFlipAutoSync: () => setSettings((st) => ({ ...st, autoSync: st.autoSync === false })),
    };
    return <ProfileSyncPanel key={profileName} sync={panel} />;
  }
  if (activeView === 'settings') return <SettingsView settings={settings} setSettings={setSettings} onOpenLogs={() => setActiveView('logs')} />;
  return (
    <ServersView
      servers={lists.servers}
      folders={lists.folders}
      activeFolderId={memory.folder.activeFolderId}
      loading={loading}
      onActiveFolderChange={memory.folder.setActiveFolderId}
      {...servers}
    />
  );
}
