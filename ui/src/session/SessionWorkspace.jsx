// The connected side of a session view: terminal tabs, split panes, the tool
// panel beside them, and the banner while the connection is down.
import { useEffect, useState } from 'react';
import { ToolPanel } from './ToolPanels.jsx';
import { bannerOf } from './connection_flow.js';
import { addContainerTab, isSplit } from './workspace_tabs.js';
import { isNarrow } from './terminal_rules.js';
import { SessionBanner } from './SessionBanner.jsx';
import { SplitMenu, useSplitMenu } from './SplitMenu.jsx';
import { TerminalPanes } from './TerminalPanes.jsx';
import { WorkspaceToolbar } from './WorkspaceToolbar.jsx';
import { usePageWidth, usePanelWidth } from './use_panel_width.js';

export function SessionWorkspace({
  flow,
  ws,
  setWs,
  panel,
  setPanel,
  panelWidth,
  setPanelWidth,
  chromeless,
  selected = true,
  shown: sessionShown = true,
  now,
  onTerminalOpened,
  onCancelAuto,
  onReconnect,
  onClose,
  onFlip,
  onReconnectCompanion,
}) {
  const session = flow.session;
  const pageWidth = usePageWidth();
  const narrow = isNarrow(pageWidth);
  const disabled = flow.status !== 'connected';
  const banner = bannerOf(flow, now);
  const split = isSplit(ws) && !narrow;
  const coveredByPanel = narrow && panel !== null;
  const [infoMounted, setInfoMounted] = useState(panel === 'info');
  useEffect(() => {
    if (panel === 'info') setInfoMounted(true);
  }, [panel]);
  const openContainerTerminal = (name, useSudo) => {
    setWs((cur) => addContainerTab(cur, session.id, Date.now(), name, useSudo));
    setPanel(null);
  };
  const startPanelDrag = usePanelWidth({ panel, panelWidth, setPanelWidth });
  const { menu, openMenu, closeMenu } = useSplitMenu();

  const terminalProps = (tab, active, tabShown) => ({
    sessionId: session.id,
    terminalId: tab.id,
    disabled,
    isActive: active && !coveredByPanel,
    painted: sessionShown && tabShown && !coveredByPanel,
    keyTarget: selected && tab.id === ws.activeId && !coveredByPanel,
    connectionEpoch: flow.epoch,
    containerExec: tab.container ?? null,
    serverId: session.serverId,
    serverName: session.serverName,
    onOpened: onTerminalOpened,
  });

  return (
    <div className="flex h-full w-full min-w-0 flex-col" data-testid="session-workspace">
      {!chromeless && <WorkspaceToolbar ws={ws} setWs={setWs} sessionId={session.id} panel={panel} setPanel={setPanel} openMenu={openMenu} />}
      {banner && (
        <SessionBanner banner={banner} onCancel={onCancelAuto} onNow={onReconnect} onReconnect={onReconnect} onClose={onClose} />
      )}
      <div className="flex min-h-0 flex-1">
        <TerminalPanes ws={ws} setWs={setWs} split={split} coveredByPanel={coveredByPanel} terminalProps={terminalProps} />
        {panel !== null && !narrow && (
          <div
            role="separator"
            title="Drag to resize"
            onPointerDown={startPanelDrag}
            className="w-1 shrink-0 cursor-col-resize bg-line hover:bg-primary/60"
          />
        )}
        {/* The server information panel lives as long as the workspace and is
            only hidden, so what it loaded survives closing and reopening it. */}
        {(panel !== null || infoMounted) && (
          <div
            className={`${panel === null ? 'hidden' : 'flex'} min-h-0 min-w-0`}
            style={narrow ? { flex: '1 1 0' } : { width: panelWidth, flex: 'none' }}
          >
            {panel !== null && panel !== 'info' && (
              <ToolPanel
                panel={panel}
                flow={flow}
                onClose={() => setPanel(null)}
                activeTerminalId={ws.activeId}
                onFlip={onFlip}
                onReconnectCompanion={onReconnectCompanion}
              />
            )}
            {infoMounted && (
              <ToolPanel
                panel="info"
                hidden={panel !== 'info'}
                flow={flow}
                onClose={() => setPanel(null)}
                onOpenContainerTerminal={openContainerTerminal}
              />
            )}
          </div>
        )}
      </div>
      <SplitMenu menu={menu} narrow={narrow} ws={ws} setWs={setWs} sessionId={session.id} onDone={closeMenu} />
    </div>
  );
}
