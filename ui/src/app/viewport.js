// Keeps --vv-h equal to the visible viewport's height, so the root element
// shrinks with an on-screen keyboard or a zoomed viewport.
export function visibleViewportHeight(win) {
  const vv = win.visualViewport;
  return vv && Number.isFinite(vv.height) ? vv.height : win.innerHeight;
}

export function trackViewportHeight(win, root) {
  const update = () => root.style.setProperty('--vv-h', `${visibleViewportHeight(win)}px`);
  update();
  win.visualViewport?.addEventListener('resize', update);
  win.visualViewport?.addEventListener('scroll', update);
  win.addEventListener('resize', update);
  win.addEventListener('orientationchange', update);
  return update;
}
