// The page's floor plan: which source folder may import which. app/ is the
// composition (the shell that hosts every view, the main view, the sessions
// layer, the wall, the tab strip, the window hooks), so it may reach every
// view; shell/ holds the foundations every view imports (controls, transport,
// events, texts, shared dialogs) and imports no view; the session workspace
// hosts the file, administration and monitor panels; every other view reaches
// only its own folder and shell/. What two views both need lives in shell/.
// Nothing but the entry imports app/. assets/ holds static files any folder
// may show.
//
// The rules are plain data and functions over sources, so the test that walks
// the real tree and the table that proves a forbidden import is caught run the
// same code.

const VIEW_FOLDERS = ['profile', 'servers', 'session', 'files', 'admin', 'monitor'];
const APP = 'app';
const SHELL = 'shell';
const ASSETS = 'assets';
// The entry files at the top of src/ (main.jsx, the style sheet).
const ENTRY = '';

const HOSTS = {
  [APP]: VIEW_FOLDERS,
  session: ['files', 'admin', 'monitor'],
  [ENTRY]: [APP],
};

// The folder a path inside src/ belongs to; ENTRY for a file at the top.
function folderOf(path) {
  const slash = path.indexOf('/');
  return slash < 0 ? ENTRY : path.slice(0, slash);
}

function importAllowed(from, to) {
  if (from === to) return true;
  if (to === SHELL || to === ASSETS) return true;
  return (HOSTS[from] ?? []).includes(to);
}

// Comments go first so an import mentioned in one is not counted. A "//"
// right after a colon or a quote is part of a string (an address, a split).
function withoutComments(source) {
  return source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
}

const SPECIFIER_FORMS = [
  /\bfrom\s*['"]([^'"\n]+)['"]/g, // import … from, export … from
  /\bimport\s*['"]([^'"\n]+)['"]/g, // import for its effect
  /\bimport\s*\(\s*['"]([^'"\n]+)['"]\s*\)/g, // import()
];

export function importSpecifiers(source) {
  const text = withoutComments(source);
  const found = [];
  for (const form of SPECIFIER_FORMS) {
    for (const match of text.matchAll(form)) found.push(match[1]);
  }
  return found;
}

// The src/-relative path a relative specifier names, or null when it climbs
// out of src/. Package names are not resolved here.
function resolveSpecifier(fromPath, specifier) {
  const parts = fromPath.split('/').slice(0, -1);
  for (const step of specifier.split('/')) {
    if (step === '.' || step === '') continue;
    if (step === '..') {
      if (parts.length === 0) return null;
      parts.pop();
    } else {
      parts.push(step);
    }
  }
  return parts.join('/');
}

const isRelative = (specifier) => specifier.startsWith('./') || specifier.startsWith('../');

// files: [{path, source}] with src/-relative paths; known: every file path
// under src/ (sources and assets). Answers one line per import the plan
// refuses or that names no file.
export function planViolations(files, known = new Set(files.map((f) => f.path))) {
  const problems = [];
  for (const { path, source } of files) {
    const from = folderOf(path);
    for (const specifier of importSpecifiers(source)) {
      if (!isRelative(specifier)) continue;
      const target = resolveSpecifier(path, specifier);
      if (target === null) {
        problems.push(`${path}: '${specifier}' leaves src/`);
        continue;
      }
      if (!known.has(target)) {
        problems.push(`${path}: '${specifier}' names no file`);
        continue;
      }
      const to = folderOf(target);
      if (!importAllowed(from, to)) {
        problems.push(`${path}: '${specifier}' crosses from ${from || 'the entry'}/ into ${to || 'the entry'}/`);
      }
    }
  }
  return problems;
}
