// The title bar's broadcast button and its panel: the switch, the targets
// and the state in one word.
import { useCallback, useRef, useState } from 'react';
import { Radio, X } from 'lucide-react';
import { Checkbox, Popover, StatusDot } from '../shell/controls/index.js';
import { useBroadcast } from '../shell/BroadcastProvider.jsx';
import { tabStatus } from './session_tabs.js';
import { broadcastButtonTitle, broadcastStatusWord, isLive } from '../shell/broadcast_rules.js';
import { focusTerminalOr } from '../shell/focus_return.js';

const PANEL_WIDTH = 280;

// A click elsewhere closes the panel and leaves the keyboard where it went;
// Escape and the close mark, whose control goes away, hand it on (`onDismiss`).
function Panel({ tabs, statuses, b, onClose, onDismiss, buttonRef }) {
  const state = b.stateRef.current;
  return (
    <Popover
      onOutside={onClose}
      onEscape={onDismiss}
      also={[buttonRef]}
      role="dialog"
      aria-label="Broadcast input"
      data-testid="broadcast-panel"
      style={{ width: PANEL_WIDTH }}
      className="no-drag absolute right-0 top-full z-menu mt-1 rounded-lg border border-line bg-surface p-3 shadow-card"
    >
      <div className="flex items-center justify-between">
        <Checkbox label="Broadcast input" checked={b.enabled} onChange={b.toggleEnabled} />
        <button type="button" aria-label="Close" title="Close" onClick={onDismiss} className="flex h-6 w-6 items-center justify-center rounded text-faint hover:bg-white/10 hover:text-fg">
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <div className="mt-2 flex items-center gap-1 border-b border-line pb-2">
        <button type="button" onClick={() => b.selectAll(tabs.map((t) => t.id))} className="h-6 rounded px-2 text-xs text-muted hover:bg-white/5 hover:text-fg">
          All
        </button>
        <button type="button" onClick={b.selectNone} className="h-6 rounded px-2 text-xs text-muted hover:bg-white/5 hover:text-fg">
          None
        </button>
        <span data-testid="broadcast-status" className={`ml-auto text-xs ${isLive(state) ? 'font-semibold text-orange-400' : 'text-faint'}`}>
          {broadcastStatusWord(state)}
        </span>
      </div>
      <ul className="custom-scrollbar mt-2 flex max-h-60 flex-col gap-0.5 overflow-y-auto">
        {tabs.map((t) => {
          const on = b.targetSessionIds.has(t.id);
          return (
            <li key={t.id} className={`flex h-8 items-center rounded px-1.5 ${on ? 'bg-orange-500/10' : ''}`}>
              <Checkbox
                className="text-xs"
                checked={on}
                onChange={() => b.toggleTarget(t.id)}
                label={
                  <span className="flex min-w-0 items-center gap-2">
                    <StatusDot status={tabStatus(statuses, t.id)} />
                    <span className={`truncate ${on ? 'text-orange-300' : ''}`}>{t.serverName}</span>
                  </span>
                }
              />
            </li>
          );
        })}
      </ul>
    </Popover>
  );
}

export function BroadcastMenu({ tabs, statuses }) {
  const b = useBroadcast();
  const [open, setOpen] = useState(false);
  const buttonRef = useRef(null);
  const before = useRef(null);
  const close = useCallback(() => setOpen(false), []);
  const dismiss = useCallback(() => {
    setOpen(false);
    const had = before.current;
    requestAnimationFrame(() => focusTerminalOr(had && had !== document.body ? had : buttonRef.current));
  }, []);
  if (tabs.length < 2) return null;
  const state = b.stateRef.current;
  const count = b.targetSessionIds.size;
  const title = broadcastButtonTitle(state);
  return (
    <div className="relative shrink-0">
      <button
        ref={buttonRef}
        type="button"
        title={title}
        aria-label={title}
        aria-expanded={open}
        data-testid="broadcast-button"
        onClick={() => {
          if (!open) before.current = document.activeElement;
          setOpen(!open);
        }}
        className={`no-drag relative mx-1 flex h-7 shrink-0 items-center gap-1.5 rounded-md px-2 text-xs ${b.enabled ? 'bg-orange-500/15 text-orange-400' : 'text-muted hover:bg-white/5 hover:text-fg'}`}
      >
        <Radio size={14} aria-hidden="true" className={b.enabled ? 'animate-pulse' : ''} />
        {b.enabled && count > 0 && <span className="rounded-full bg-orange-500 px-1.5 text-2xs font-semibold text-white">{count}</span>}
      </button>
      {open && <Panel tabs={tabs} statuses={statuses} b={b} onClose={close} onDismiss={dismiss} buttonRef={buttonRef} />}
    </div>
  );
}
