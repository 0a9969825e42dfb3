// The frameless window's own title bar: the whole bar drags the window, a
// double click outside its buttons toggles maximize.
import { Copy, Minus, Square, X } from 'lucide-react';
import logoUrl from '../assets/logo.png';
import { appWindow } from './window.js';

const ignore = () => {};

function onBarMouseDown(e) {
  if (e.button !== 0) return;
  if (e.target.closest('.no-drag, button, input, a')) return;
  // The second press of a double click toggles; the first starts a drag,
  // so one double click toggles exactly once.
  if (e.detail === 2) appWindow.toggleMaximize().catch(ignore);
  else appWindow.startDragging().catch(ignore);
}

export function TitleBar({ maximized, onClose, children }) {
  return (
    <div className="drag flex h-10 shrink-0 select-none items-center border-b border-zinc-900 bg-background" onMouseDown={onBarMouseDown}>
      <div className="flex items-center gap-2 pl-3 pr-4">
        <img src={logoUrl} alt="" className="h-5 w-5" draggable={false} />
        <span className="text-sm font-semibold tracking-wide text-zinc-200">Tessaline</span>
      </div>
      <div className="flex min-w-0 flex-1 items-center">{children}</div>
      <div className="no-drag flex h-full items-stretch">
        <button type="button" title="Minimize" aria-label="Minimize" className="flex w-11 items-center justify-center text-zinc-400 hover:bg-zinc-800 hover:text-white" onClick={() => appWindow.minimize().catch(ignore)}>
          <Minus size={14} />
        </button>
        <button
          type="button"
          title={maximized ? 'Restore' : 'Maximize'}
          aria-label={maximized ? 'Restore' : 'Maximize'}
          className="flex w-11 items-center justify-center text-zinc-400 hover:bg-zinc-800 hover:text-white"
          onClick={() => appWindow.toggleMaximize().catch(ignore)}
        >
          {maximized ? <Copy size={12} /> : <Square size={12} />}
        </button>
        <button type="button" title="Close" aria-label="Close" className="flex w-11 items-center justify-center text-zinc-400 hover:bg-red-600 hover:text-white" onClick={onClose}>
          <X size={15} />
        </button>
      </div>
    </div>
  );
}
