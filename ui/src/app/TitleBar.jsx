// The frameless window's own title bar: the whole bar drags the window, a
// double click outside its buttons and tabs toggles maximize.
import { Copy, LayoutGrid, Minus, Square, X } from 'lucide-react';
import logoUrl from '../assets/logo.png';
import { appWindow } from '../shell/window.js';
import { wallButtonTitle } from './wall_rules.js';

const ignore = () => {};

function onBarMouseDown(e) {
  if (e.button !== 0) return;
  if (e.target.closest('.no-drag, button, input, a, [role=tab]')) return;
  // The second press of a double click toggles; the first starts a drag,
  // so one double click toggles exactly once.
  if (e.detail === 2) appWindow.toggleMaximize().catch(ignore);
  else appWindow.startDragging().catch(ignore);
}

function WindowButton({ label, onClick, danger = false, children }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className={`focus-inset flex w-11 items-center justify-center text-muted transition-colors ${danger ? 'hover:bg-red-600 hover:text-white' : 'hover:bg-white/10 hover:text-fg'}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function TitleBar({ maximized, onClose, children, showWall, wallActive, onWall, wallPins = 0, tools }) {
  return (
    <div className="drag flex h-10 shrink-0 select-none items-center border-b border-line bg-background" onMouseDown={onBarMouseDown}>
      <div className="flex shrink-0 items-center gap-2 pl-3 pr-3">
        <img src={logoUrl} alt="" className="h-5 w-5" draggable={false} />
        <span className="text-sm font-semibold tracking-wide text-fg">Tessaline</span>
      </div>
      <div className="flex h-full min-w-0 flex-1 items-center">{children}</div>
      {tools}
      {showWall && (
        <button
          type="button"
          title={wallButtonTitle(wallPins)}
          aria-label="Wall pinboard"
          className={`no-drag mx-1 flex h-7 shrink-0 items-center gap-1.5 rounded-md px-2 text-xs ${wallActive ? 'bg-primary/15 text-primary' : 'text-muted hover:bg-white/5 hover:text-fg'}`}
          onClick={onWall}
        >
          <LayoutGrid size={14} aria-hidden="true" /> Wall
          {wallPins > 0 && <span className="rounded-full bg-primary px-1.5 text-2xs font-semibold text-white">{wallPins}</span>}
        </button>
      )}
      <div className="no-drag flex h-full shrink-0 items-stretch">
        <WindowButton label="Minimize" onClick={() => appWindow.minimize().catch(ignore)}>
          <Minus size={14} aria-hidden="true" />
        </WindowButton>
        <WindowButton label={maximized ? 'Restore' : 'Maximize'} onClick={() => appWindow.toggleMaximize().catch(ignore)}>
          {maximized ? <Copy size={12} aria-hidden="true" /> : <Square size={12} aria-hidden="true" />}
        </WindowButton>
        <WindowButton label="Close" danger onClick={onClose}>
          <X size={15} aria-hidden="true" />
        </WindowButton>
      </div>
    </div>
  );
}
