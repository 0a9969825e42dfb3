import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// The entry page's pre-paint style block must reach the page exactly as
// written; the CSS pipeline would otherwise rewrite it (minify, add engine
// fallbacks). It is set aside before Vite reads the page and put back after.
function keepPrePaintStyle() {
  const marker = '<!--pre-paint-style-->';
  let kept = null;
  return [
    {
      name: 'tessaline:pre-paint-style-out',
      transformIndexHtml: {
        order: 'pre',
        handler(html) {
          const match = html.match(/<style>[\s\S]*?<\/style>/);
          if (!match) throw new Error('index.html lost its pre-paint style block');
          kept = match[0];
          return html.replace(kept, marker);
        },
      },
    },
    {
      name: 'tessaline:pre-paint-style-in',
      transformIndexHtml: {
        order: 'post',
        handler(html) {
          return html.replace(marker, kept);
        },
      },
    },
  ];
}

// The build output is embedded into the program, which serves exactly
// index.html, one script, one style sheet and the logo: no code splitting,
// no inline script (the page runs under script-src 'self').
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  publicDir: false,
  plugins: [react(), keepPrePaintStyle()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // One bundle by design (the terminal emulator alone is a third of it), served from memory.
    chunkSizeWarningLimit: 1536,
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
  test: {
    include: ['src/**/*.test.js'],
    environment: 'node',
  },
});
