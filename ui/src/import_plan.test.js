import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { importSpecifiers, planViolations } from './import_plan.js';

const SRC = fileURLToPath(new URL('.', import.meta.url));
// This file's own table below holds forbidden imports as text; it imports
// nothing from the page.
const SELF = 'import_plan.test.js';

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = join(dir, entry.name);
    return entry.isDirectory() ? walk(full) : [relative(SRC, full).split(sep).join('/')];
  });
}

describe('the page source tree', () => {
  it('imports only what the floor plan allows', () => {
    const paths = walk(SRC);
    const sources = paths
      .filter((p) => /\.(js|jsx)$/.test(p) && p !== SELF)
      .map((path) => ({ path, source: readFileSync(join(SRC, path), 'utf8') }));
    expect(sources.length).toBeGreaterThan(100);
    expect(planViolations(sources, new Set(paths))).toEqual([]);
  });
});

// Each case is one small source; the check must refuse exactly the forbidden
// imports, so a rule that stopped catching one fails here.
const KNOWN = new Set([
  'main.jsx',
  'index.css',
  'assets/logo.png',
  'app/AppShell.jsx',
  'app/session_tabs.js',
  'shell/transport.js',
  'shell/controls/index.js',
  'session/SessionView.jsx',
  'session/panel.js',
  'files/FilePanel.jsx',
  'admin/blocks.jsx',
  'admin/docker/DockerPanel.jsx',
  'monitor/MonitorView.jsx',
  'servers/ServerForm.jsx',
  'profile/ProfileScreen.jsx',
]);

const CASES = [
  // [importing file, source, refused?]
  ['files/FilePanel.jsx', "import { x } from '../session/panel.js';", true],
  ['files/FilePanel.jsx', "import {\n  a,\n  b,\n} from '../session/panel.js';", true],
  ['files/FilePanel.jsx', "export * from '../session/panel.js';", true],
  ['files/FilePanel.jsx', "const m = await import('../session/panel.js');", true],
  ['files/FilePanel.jsx', "import '../session/panel.js';", true],
  ['monitor/MonitorView.jsx', "import { x } from '../session/panel.js';", true],
  ['admin/blocks.jsx', "import { FilePanel } from '../files/FilePanel.jsx';", true],
  ['admin/docker/DockerPanel.jsx', "import { x } from '../../session/panel.js';", true],
  ['servers/ServerForm.jsx', "import { x } from '../profile/ProfileScreen.jsx';", true],
  ['profile/ProfileScreen.jsx', "import { x } from '../servers/ServerForm.jsx';", true],
  ['session/SessionView.jsx', "import { x } from '../servers/ServerForm.jsx';", true],
  ['shell/transport.js', "import { x } from '../main.jsx';", true],
  ['shell/transport.js', "import { ServerForm } from '../servers/ServerForm.jsx';", true],
  ['shell/transport.js', "import { x } from '../session/panel.js';", true],
  ['shell/transport.js', "import { AppShell } from '../app/AppShell.jsx';", true],
  ['session/SessionView.jsx', "import { x } from '../app/session_tabs.js';", true],
  ['files/FilePanel.jsx', "import { x } from '../app/session_tabs.js';", true],
  ['main.jsx', "import { x } from './servers/ServerForm.jsx';", true],
  ['files/FilePanel.jsx', "import { x } from '../../outside.js';", true],
  ['files/FilePanel.jsx', "import { x } from './Missing.jsx';", true],
  ['session/SessionView.jsx', "import { FilePanel } from '../files/FilePanel.jsx';", false],
  ['session/SessionView.jsx', "import { DockerPanel } from '../admin/docker/DockerPanel.jsx';", false],
  ['session/SessionView.jsx', "import { MonitorView } from '../monitor/MonitorView.jsx';", false],
  ['app/AppShell.jsx', "import { ServerForm } from '../servers/ServerForm.jsx';", false],
  ['app/AppShell.jsx', "import { x } from '../session/panel.js';", false],
  ['app/AppShell.jsx', "import { x } from './session_tabs.js';\nimport { invoke } from '../shell/transport.js';", false],
  ['main.jsx', "import { AppShell } from './app/AppShell.jsx';", false],
  ['files/FilePanel.jsx', "import { invoke } from '../shell/transport.js';", false],
  ['admin/docker/DockerPanel.jsx', "import { focusRing } from '../blocks.jsx';", false],
  ['admin/docker/DockerPanel.jsx', "import { Button } from '../../shell/controls/index.js';", false],
  ['profile/ProfileScreen.jsx', "import logoUrl from '../assets/logo.png';", false],
  ['main.jsx', "import './index.css';\nimport { invoke } from './shell/transport.js';", false],
  ['files/FilePanel.jsx', "import { useState } from 'react';", false],
  ['files/FilePanel.jsx', "// once: import { x } from '../session/panel.js';\nconst u = 'https://example.test';", false],
  ['files/FilePanel.jsx', "/* import { x } from '../session/panel.js'; */", false],
];

describe('the floor plan check', () => {
  it.each(CASES)('%s: %j refused=%s', (path, source, refused) => {
    const problems = planViolations([{ path, source }], KNOWN);
    expect(problems.length > 0).toBe(refused);
  });

  it('reads every import form once', () => {
    const source = [
      "import a from './a.js';",
      "import { b,\n c } from '../b.js';",
      "export { d } from './d.js';",
      "import './e.css';",
      "const f = import('./f.js');",
    ].join('\n');
    expect(importSpecifiers(source).sort()).toEqual(['../b.js', './a.js', './d.js', './e.css', './f.js']);
  });
});
