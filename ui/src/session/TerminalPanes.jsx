// The terminals of a session: one tab shown at a time, or the panes of a
// split side by side with dividers between them (drag to resize, double-click
// resets, right-click flips the orientation).
import { useRef } from 'react';
import { X } from 'lucide-react';
import { concealUnless } from '../shell/controls/Layer.jsx';
import { focusRing } from '../shell/controls/index.js';
import { TerminalView } from './TerminalView.jsx';
import { dragWeights, flipOrientation, removePane, resetWeights } from './workspace_tabs.js';

// Every terminal keeps one element of the same shape in every layout (the
// widget first, the pane's remove mark after it), keyed by its id under
// the same parent, so entering or leaving a split, or crossing the narrow
// breakpoint, only restyles it and never re-creates the widget or its shell.
export function TerminalPanes({ ws, setWs, split, coveredByPanel, terminalProps }) {
  const splitArea = useRef(null);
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

  const tabsById = new Map(ws.tabs.map((t) => [t.id, t]));
  const paneIds = split ? ws.panes.filter((id) => tabsById.has(id)) : [];

  return (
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
                ? `group relative min-h-0 min-w-0 border ${active ? 'border-primary/70' : 'border-line'}`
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
                // Shown while the pointer is over the pane (or the button has the keys), so that
                // it does not sit on the first row's text.
                className={`absolute right-1 top-1 z-20 rounded bg-raised p-0.5 text-faint opacity-0 hover:text-fg focus-visible:opacity-100 group-hover:opacity-100 [@media(hover:none)]:opacity-100 ${focusRing}`}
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
}
