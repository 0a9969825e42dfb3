// The connected side of a session view: terminal tabs, split panes, the tool
// panel beside them, and the banner while the connection is down.
import { useEffect, useRef, useState } from 'react';
import { Columns2, Container, Link2, Plus, RotateCw, X } from 'lucide-react';
import { appWindow } from '../shell/window.js';
import { concealUnless } from '../shell/controls/Layer.jsx';
import { TerminalView } from './TerminalView.jsx';
import { TOOL_PANELS, ToolPanel } from './ToolPanels.jsx';
import { panelMayLeave } from '../shell/panel_guard.js';
import { bannerOf } from './connection_flow.js';
import {
  addContainerTab,
  addTab,
  closeTab,
  dragWeights,
  exitSplit,
  flipOrientation,
  isSplit,
  removePane,
  resetWeights,
  selectTab,
  splitWithNew,
} from './workspace_tabs.js';
import { draggedPanelWidth, grownWindowSize, isNarrow } from './terminal_rules.js';
import { focusRing } from '../shell/controls/index.js';

const PANEL_GAP_PX = 4;
const MENU_WIDTH_RESERVE = 260;
const MENU_HEIGHT_RESERVE = 220;
const PANEL_WIDTH_KEY = 'tessaline-tool-panel-width';

async function growWindow(change) {
  if (!change) return;
  try {
    const [outer, scale] = await Promise.all([appWindow.outerSize(), appWindow.scaleFactor()]);
    const size = grownWindowSize(outer, scale, change);
    await appWindow.setSize(size.width, size.height);
  } catch (e) {
    console.error('window resize failed', e);
  }
}

function usePageWidth() {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setWidth(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return width;
}

const BANNER_TONES = {
  red: 'border-red-500/30 bg-red-500/10 text-red-200',
  amber: 'border-amber-500/30 bg-amber-500/10 text-amber-200',
  indigo: 'border-indigo-500/30 bg-indigo-500/10 text-indigo-200',
};

function Banner({ banner, onCancel, onNow, onReconnect, onClose }) {
  const actions = {
    cancel: ['Cancel', onCancel],
    now: ['Now', onNow],
    reconnect: ['Reconnect', onReconnect],
    close: ['Close', onClose],
  };
  return (
    <div
      role="status"
      data-testid="session-banner"
      className={`flex shrink-0 items-center gap-3 border-b px-3 py-1.5 text-xs ${BANNER_TONES[banner.tone]}`}
    >
      <span className="min-w-0 flex-1 truncate" title={banner.text}>
        {banner.text}
      </span>
      {banner.actions.map((a) => (
        <button
          key={a}
          type="button"
          onClick={actions[a][1]}
          className={`rounded px-2 py-0.5 font-medium hover:bg-white/10 ${focusRing}`}
        >
          {actions[a][0]}
        </button>
      ))}
    </div>
  );
}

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
  const [menu, setMenu] = useState(null);
  const splitArea = useRef(null);
  const stripRef = useRef(null);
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

  // The window grows with a panel and shrinks when it goes away. The
  // workspace can be re-created with a panel still open (a manual reconnect
  // passes through the connection screen), so it starts from "no panel".
  const panelRef = useRef({ panel: null, width: panelWidth });
  useEffect(() => {
    const before = panelRef.current;
    if (before.panel === null && panel !== null) growWindow(panelWidth + PANEL_GAP_PX);
    else if (before.panel !== null && panel === null) growWindow(-(before.width + PANEL_GAP_PX));
    panelRef.current = { panel, width: panelWidth };
  }, [panel, panelWidth]);
  useEffect(
    () => () => {
      if (panelRef.current.panel !== null) growWindow(-(panelRef.current.width + PANEL_GAP_PX));
    },
    [],
  );

  useEffect(() => {
    if (!menu) return undefined;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    window.addEventListener('contextmenu', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('contextmenu', close);
    };
  }, [menu]);

  const openMenu = (e) => {
    e.preventDefault();
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    setMenu({
      x: Math.min(r.left, window.innerWidth - MENU_WIDTH_RESERVE),
      y: Math.min(r.bottom + 4, window.innerHeight - MENU_HEIGHT_RESERVE),
    });
  };

  const startPanelDrag = (e) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = panelWidth;
    let newest = startWidth;
    let applied = startWidth;
    let frame = 0;
    const move = (ev) => {
      newest = draggedPanelWidth(startWidth, startX, ev.clientX);
      setPanelWidth(newest);
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        growWindow(newest - applied);
        applied = newest;
      });
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      try {
        window.localStorage.setItem(PANEL_WIDTH_KEY, String(Math.round(newest)));
      } catch {
        // Only the next view's starting width is lost.
      }
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const startDividerDrag = (e, i) => {
    e.preventDefault();
    const area = splitArea.current?.getBoundingClientRect();
    if (!area) return;
    const size = ws.orientation === 'h' ? area.width : area.height;
    const start = ws.panes.map((_, k) => ws.weights[k] ?? 1);
    const origin = ws.orientation === 'h' ? e.clientX : e.clientY;
    const move = (ev) => {
      const d = (ws.orientation === 'h' ? ev.clientX : ev.clientY) - origin;
      setWs((cur) => ({ ...cur, weights: dragWeights(start, i, d, size) }));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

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

  const tabsById = new Map(ws.tabs.map((t) => [t.id, t]));
  const paneIds = split ? ws.panes.filter((id) => tabsById.has(id)) : [];

  // Every terminal keeps one element of the same shape in every layout (the
  // widget first, the pane's remove mark after it), keyed by its id under
  // the same parent, so entering or leaving a split, or crossing the narrow
  // breakpoint, only restyles it and never re-creates the widget or its shell.
  const terminals = (
    <div
      ref={splitArea}
      className={`relative min-h-0 min-w-0 flex-1 ${coveredByPanel ? 'hidden' : ''} ${
        split ? `flex ${ws.orientation === 'h' ? 'flex-row' : 'flex-col'}` : ''
      }`}
    >
      {ws.tabs.map((t) => {
        const active = t.id === ws.activeId;
        const k = paneIds.indexOf(t.id);
        const pane = split && k >= 0;
        const shown = pane || (!split && active);
        const i = ws.panes.indexOf(t.id);
        return (
          <div
            key={t.id}
            {...concealUnless(shown)}
            className={
              pane
                ? `relative min-h-0 min-w-0 border ${active ? 'border-primary/70' : 'border-line'}`
                : 'absolute inset-0'
            }
            style={pane ? { flex: `${ws.weights[i] ?? 1} 1 0`, order: 2 * k } : undefined}
            onPointerDown={pane ? () => setWs((cur) => ({ ...cur, activeId: t.id })) : undefined}
          >
            <TerminalView {...terminalProps(t, split ? pane : active, shown)} />
            {pane && (
              <button
                type="button"
                title="Remove this pane from the split (keeps the terminal)"
                aria-label="Remove this pane from the split (keeps the terminal)"
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => setWs((cur) => removePane(cur, t.id))}
                className={`absolute right-1 top-1 z-20 rounded bg-raised p-0.5 text-faint hover:text-fg ${focusRing}`}
              >
                <X size={12} />
              </button>
            )}
          </div>
        );
      })}
      {split &&
        paneIds.slice(0, -1).map((id, k) => (
          <div
            key={`divider-${id}`}
            role="separator"
            title="Drag to resize · double-click resets · right-click flips orientation"
            style={{ order: 2 * k + 1 }}
            onPointerDown={(e) => startDividerDrag(e, ws.panes.indexOf(id))}
            onDoubleClick={() => setWs(resetWeights)}
            onContextMenu={(e) => {
              e.preventDefault();
              setWs(flipOrientation);
            }}
            className={`shrink-0 bg-line hover:bg-primary/60 ${
              ws.orientation === 'h' ? 'w-1 cursor-col-resize' : 'h-1 cursor-row-resize'
            }`}
          />
        ))}
    </div>
  );

  return (
    <div className="flex h-full w-full min-w-0 flex-col" data-testid="session-workspace">
      {!chromeless && (
        <div className="flex h-9 shrink-0 items-center gap-1 border-b border-line bg-surface px-2">
          <div
            ref={stripRef}
            role="tablist"
            aria-label="Terminals"
            onWheel={(e) => {
              if (stripRef.current) stripRef.current.scrollLeft += e.deltaY;
            }}
            className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto no-scrollbar"
          >
            {ws.tabs.map((t) => {
              const active = t.id === ws.activeId;
              const paired = isSplit(ws) && ws.panes.includes(t.id) && !active;
              return (
                <div
                  key={t.id}
                  className={`group flex h-7 shrink-0 items-center rounded-md border text-xs ${
                    active ? 'border-primary/40 bg-primary/10 text-fg' : 'border-transparent text-muted hover:bg-white/5'
                  }`}
                >
                  <button
                    type="button"
                    role="tab"
                    aria-selected={active}
                    title={t.container ? `Container: ${t.container.name}` : undefined}
                    onClick={() => setWs((cur) => selectTab(cur, t.id))}
                    className={`flex h-full items-center gap-1.5 rounded-md px-2.5 ${focusRing}`}
                  >
                    {t.container && <Container size={12} />}
                    {paired && <Link2 size={11} className="text-primary" />}
                    <span className="font-mono">{t.title}</span>
                  </button>
                  {ws.tabs.length > 1 && (
                    <button
                      type="button"
                      aria-label="Close terminal"
                      title="Close terminal"
                      onClick={() => setWs((cur) => closeTab(cur, t.id))}
                      className={`mr-1 rounded p-0.5 text-faint hover:bg-white/5 hover:text-fg ${focusRing}`}
                    >
                      <X size={11} />
                    </button>
                  )}
                </div>
              );
            })}
            <button
              type="button"
              title={isSplit(ws) ? `Split active (${ws.panes.length} panes)` : 'New terminal · right-click for split view'}
              aria-label="New terminal"
              onClick={() => setWs((cur) => addTab(cur, session.id, Date.now()))}
              onContextMenu={openMenu}
              className={`flex h-7 min-w-[28px] shrink-0 items-center justify-center gap-1 rounded-md px-1.5 text-muted hover:bg-white/5 hover:text-fg ${focusRing}`}
            >
              <Plus size={15} aria-hidden="true" />
              {isSplit(ws) && (
                <span className="rounded-full bg-primary px-1.5 text-2xs font-semibold text-white">{ws.panes.length}</span>
              )}
            </button>
          </div>
          <div className="flex shrink-0 items-center gap-1" role="toolbar" aria-label="Tools">
            {TOOL_PANELS.map((p) => {
              const open = panel === p.id;
              const Icon = p.icon;
              return (
                <button
                  key={p.id}
                  type="button"
                  title={p.tooltip}
                  aria-label={p.tooltip}
                  aria-pressed={open}
                  onClick={async () => {
                    if (await panelMayLeave(session.id)) setPanel(open ? null : p.id);
                  }}
                  className={`flex h-7 items-center gap-1.5 rounded-md px-2 text-xs ${focusRing} ${
                    open ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-white/5 hover:text-fg'
                  }`}
                >
                  <Icon size={13} />
                  <span>{p.label}</span>
                </button>
              );
            })}
          </div>
        </div>
      )}
      {banner && (
        <Banner banner={banner} onCancel={onCancelAuto} onNow={onReconnect} onReconnect={onReconnect} onClose={onClose} />
      )}
      <div className="flex min-h-0 flex-1">
        {terminals}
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
      {menu && (
        <div
          role="menu"
          className="fixed z-50 min-w-[220px] rounded-md border border-line-strong bg-surface py-1 text-sm shadow-2xl"
          style={{ left: menu.x, top: menu.y }}
          onClick={(e) => e.stopPropagation()}
        >
          {narrow ? (
            <p className="px-3 py-1.5 text-xs text-faint">Split view needs a wider window.</p>
          ) : (
            <>
              <MenuItem
                onClick={() => {
                  setWs((cur) => splitWithNew(cur, session.id, Date.now()));
                  setMenu(null);
                }}
                icon={Columns2}
              >
                {isSplit(ws) ? `Add pane (${ws.panes.length + 1}-way split)` : 'Split with new pane'}
              </MenuItem>
              <MenuItem
                onClick={() => {
                  setWs(flipOrientation);
                  setMenu(null);
                }}
                icon={RotateCw}
              >
                {`Flip orientation (${ws.orientation === 'h' ? '→ vertical' : '→ horizontal'})`}
              </MenuItem>
              {isSplit(ws) && (
                <MenuItem
                  onClick={() => {
                    setWs(exitSplit);
                    setMenu(null);
                  }}
                  icon={X}
                >
                  Exit split (keep terminals)
                </MenuItem>
              )}
            </>
          )}
        </div>
      )}
    </div>
  );
}

function MenuItem({ onClick, icon: Icon, children }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-fg hover:bg-white/5 focus-visible:bg-white/5 focus-visible:outline-none"
    >
      <Icon size={14} className="text-faint" />
      {children}
    </button>
  );
}
