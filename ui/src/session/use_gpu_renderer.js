// The terminal widget draws with WebGL while it is on screen and a context
// can be had; otherwise (hidden, no slot free, no WebGL, context lost) with
// its DOM renderer, which it falls back to by itself once the GPU renderer is
// taken away.
import { useEffect } from 'react';
import { WebglAddon } from '@xterm/addon-webgl';
import { contextBudget, isSoftwareRenderer } from './gpu_contexts.js';

const canvasesOf = (term) => new Set(term.element?.querySelectorAll('canvas') ?? []);

// A context left to the garbage collector still counts against the page's
// limit until it is collected, and the browser then takes one from a terminal
// on screen: a released one is given up at once.
function loseContexts(canvases) {
  for (const canvas of canvases) {
    try {
      canvas.getContext('webgl2')?.getExtension('WEBGL_lose_context')?.loseContext();
    } catch {
      // Already lost.
    }
  }
}

// Asks the page once which GL renderer it has; the probe's context is given
// up at once. No WebGL 2, or one drawn in software: the DOM renderer it is.
let probed = false;
function probeGpu() {
  if (probed) return;
  probed = true;
  let renderer = '';
  try {
    const gl = document.createElement('canvas').getContext('webgl2');
    if (gl) {
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      renderer = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    } else {
      renderer = null;
    }
  } catch {
    renderer = null;
  }
  if (renderer === null || isSoftwareRenderer(renderer)) {
    contextBudget.markUnavailable();
    console.info(`[terminal] drawing with the DOM renderer (${renderer === null ? 'no WebGL 2' : `software GL: ${renderer}`})`);
  }
}

export function useGpuRenderer(termRef, terminalId, painted) {
  useEffect(() => {
    const term = termRef.current;
    if (!term || !painted) return undefined;
    probeGpu();
    if (!contextBudget.acquire(terminalId)) return undefined;
    let addon = new WebglAddon();
    const before = canvasesOf(term);
    try {
      term.loadAddon(addon);
    } catch (e) {
      addon = null;
      contextBudget.markUnavailable();
      console.info('[terminal] WebGL unavailable, drawing with the DOM renderer:', e?.message ?? e);
      return undefined;
    }
    const own = [...canvasesOf(term)].filter((c) => !before.has(c));
    const drop = () => {
      if (!addon) return;
      const gone = addon;
      addon = null;
      try {
        gone.dispose();
      } catch {
        // The widget itself was disposed first and took the renderer with it.
      }
      loseContexts(own);
      contextBudget.release(terminalId);
    };
    const loss = addon.onContextLoss(drop);
    return () => {
      loss.dispose();
      drop();
    };
  }, [termRef, terminalId, painted]);
}
