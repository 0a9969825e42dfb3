// The wall: terminals of any open sessions side by side. Each tile is a
// second, attach-only view of a terminal that stays its session's own, so
// unpinning or leaving the wall closes nothing.
import { ExternalLink, LayoutGrid, PinOff, Plus, X } from 'lucide-react';
import { Checkbox, Popover, StatusDot, Toggle } from '../shell/controls/index.js';
import { TerminalView } from '../session/TerminalView.jsx';
import { tabStatus } from './session_tabs.js';
import { columnsTitle, isPinned, shownPins, terminalCountText, tileStatusText, tileTerminalTitle, WALL_COLUMNS } from './wall_rules.js';

const iconButton = 'flex h-6 w-6 items-center justify-center rounded text-faint hover:bg-white/10 hover:text-fg';

// The Add button toggles the picker itself, so a press on it is not outside.
function Picker({ tabs, statuses, terminals, pins, onPin, onUnpin, onClose }) {
  return (
    <Popover
      onOutside={onClose}
      ignore="[data-wall-add]"
      role="dialog"
      aria-label="Pin terminals"
      data-testid="wall-picker"
      className="custom-scrollbar absolute right-3 top-12 z-menu flex max-h-[70vh] w-80 max-w-[calc(100%-24px)] flex-col overflow-y-auto rounded-lg border border-line bg-surface p-3 shadow-card"
    >
      <div className="mb-2 flex items-center justify-between">
        <h2 className="text-sm font-semibold text-fg">Pin terminals</h2>
        <button type="button" aria-label="Close" title="Close" className={iconButton} onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      {tabs.length === 0 && <p className="text-xs text-muted">No open sessions yet.</p>}
      {tabs.map((tab) => {
        const list = terminals[tab.id]?.list ?? [];
        return (
          <div key={tab.id} className="border-t border-line py-2 first:border-t-0">
            <div className="mb-1 flex items-center gap-2 text-xs">
              <StatusDot status={tabStatus(statuses, tab.id)} />
              <span className="min-w-0 flex-1 truncate font-medium text-fg">{tab.serverName}</span>
              <span className="shrink-0 text-faint">{terminalCountText(list.length)}</span>
            </div>
            {list.length === 0 ? (
              <p className="pl-4 text-xs text-faint">Session not yet ready.</p>
            ) : (
              list.map((t) => (
                <div key={t.id} className="flex h-7 items-center pl-4">
                  <Checkbox
                    className="text-xs"
                    label={t.title}
                    checked={isPinned(pins, t.id)}
                    onChange={(e) => (e.target.checked ? onPin(tab.id, t.id) : onUnpin(t.id))}
                  />
                </div>
              ))
            )}
          </div>
        );
      })}
    </Popover>
  );
}

function Tile({ pin, tab, status, terminalList, onOpen, onUnpin }) {
  return (
    <div data-testid="wall-tile" data-wall-terminal={pin.terminalId} className="flex min-h-[220px] min-w-0 flex-col overflow-hidden rounded-lg border border-line bg-surface">
      <header className="flex h-8 shrink-0 items-center gap-2 border-b border-line px-2">
        <StatusDot status={status} />
        <span className="min-w-0 flex-1 truncate text-2xs font-semibold text-muted">
          {tab.serverName.toUpperCase()}
          <span className="px-1 text-faint">·</span>
          <span className="font-normal normal-case">{tileTerminalTitle(terminalList, pin.terminalId)}</span>
        </span>
        <button type="button" title="Open this session in its own tab" aria-label="Open this session in its own tab" className={iconButton} onClick={onOpen}>
          <ExternalLink size={13} aria-hidden="true" />
        </button>
        <button type="button" title="Unpin from Wall" aria-label="Unpin from Wall" className={iconButton} onClick={onUnpin}>
          <PinOff size={13} aria-hidden="true" />
        </button>
      </header>
      <div className="relative min-h-0 flex-1">
        {status === 'connected' ? (
          <TerminalView sessionId={pin.sessionId} terminalId={pin.terminalId} attachOnly isActive serverId={tab.serverId ?? 0} serverName={tab.serverName} />
        ) : (
          <div className="flex h-full items-center justify-center text-xs font-semibold tracking-wider text-faint">{tileStatusText(status)}</div>
        )}
      </div>
    </div>
  );
}

function EmptyWall() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 px-6 text-center">
      <LayoutGrid size={56} className="text-faint" aria-hidden="true" />
      <p className="text-sm text-muted">
        The Wall is a pinboard for watching multiple <em>terminals</em> at once.
      </p>
      <p className="text-sm text-muted">
        Right-click a session tab or use the <span className="text-primary">Add</span> button above to pin any terminal from any server.
      </p>
    </div>
  );
}

export function WallView({ tabs, statuses, terminals, pins, columns, pickerOpen, onColumns, onTogglePicker, onClosePicker, onPin, onUnpin, onClear, onOpenSession }) {
  const byId = new Map(tabs.map((t) => [t.id, t]));
  const drawn = shownPins(pins, tabs);
  return (
    <div className="relative flex h-full flex-col" data-testid="wall-view">
      <header className="flex h-11 shrink-0 items-center gap-2 border-b border-line px-3">
        <h1 className="min-w-0 flex-1 truncate text-sm font-semibold text-fg">{`Wall${pins.length > 0 ? ` · ${pins.length}` : ''}`}</h1>
        <span className="text-2xs uppercase tracking-wider text-faint">Cols</span>
        <div className="flex gap-0.5" role="group" aria-label="Columns">
          {WALL_COLUMNS.map((n) => (
            <Toggle key={n} look="cell" title={columnsTitle(n)} active={columns === n} onClick={() => onColumns(n)}>
              {n}
            </Toggle>
          ))}
        </div>
        <button type="button" data-wall-add title="Pick terminals to pin" onClick={onTogglePicker} className="flex h-7 items-center gap-1 rounded-md bg-primary/15 px-2 text-xs text-primary hover:bg-primary/25">
          <Plus size={13} aria-hidden="true" /> Add
        </button>
        {pins.length > 0 && (
          <button type="button" title="Unpin everything (terminals stay open in their sessions)" onClick={onClear} className="h-7 rounded-md px-2 text-xs text-muted hover:bg-white/5 hover:text-fg">
            Clear
          </button>
        )}
      </header>
      <div className="custom-scrollbar min-h-0 flex-1 overflow-y-auto p-2">
        {drawn.length === 0 ? (
          <EmptyWall />
        ) : (
          <div className="grid min-h-full gap-2" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gridAutoRows: 'minmax(220px, 1fr)' }}>
            {drawn.map((pin) => (
              <Tile
                key={pin.id}
                pin={pin}
                tab={byId.get(pin.sessionId)}
                status={tabStatus(statuses, pin.sessionId)}
                terminalList={terminals[pin.sessionId]?.list}
                onOpen={() => onOpenSession(pin.sessionId)}
                onUnpin={() => onUnpin(pin.terminalId)}
              />
            ))}
          </div>
        )}
      </div>
      {pickerOpen && <Picker tabs={tabs} statuses={statuses} terminals={terminals} pins={pins} onPin={onPin} onUnpin={onUnpin} onClose={onClosePicker} />}
    </div>
  );
}
