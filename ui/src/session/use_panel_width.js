// The tool panel's width and the window around it. The window grows with a
// panel and shrinks when it goes away; dragging the panel's edge changes
// the width (and the window with it) and stores it for the next view. The
// workspace can be re-created with a panel still open (a manual reconnect
// passes through the connection screen), so it starts from "no panel".
import { useEffect, useRef, useState } from 'react';
import { appWindow } from '../shell/window.js';
import { draggedPanelWidth, grownWindowSize } from './terminal_rules.js';

const PANEL_GAP_PX = 4;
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

export function usePageWidth() {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setWidth(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return width;
}

export function usePanelWidth({ panel, panelWidth, setPanelWidth }) {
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

  return startPanelDrag;
}
