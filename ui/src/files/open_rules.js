// Files that must not be handed to the default application: it would run
// them rather than show them. The back end refuses them too; the page says
// so before a download or a live-edit copy is even made.

const EXECUTABLE_EXTENSIONS = [
  // Windows programs, installers, scripts and shortcuts.
  '.exe', '.com', '.bat', '.cmd', '.msi', '.msp', '.scr', '.pif', '.cpl', '.ps1', '.psm1', '.vbs', '.vbe', '.js',
  '.jse', '.wsf', '.wsh', '.hta', '.lnk', '.reg', '.jar',
  // Unix desktop launchers, scripts and self-running archives.
  '.desktop', '.sh', '.bash', '.zsh', '.csh', '.run', '.appimage', '.command',
];
const ANY_EXECUTE_BITS = 0o111;

export function hasExecutableExtension(name) {
  let lower = '';
  for (const ch of name) lower += ch.toLowerCase();
  return EXECUTABLE_EXTENSIONS.some((ext) => lower.length > ext.length && lower.endsWith(ext));
}

// The refusal text for an entry, or null when it may be opened. Remote
// entries also count as programs when an execute bit is set.
export function openRefusal(entry) {
  const executable =
    hasExecutableExtension(entry.name) || (!entry.isDir && ((entry.permissions ?? 0) & ANY_EXECUTE_BITS) !== 0);
  return executable ? `Refusing to open executable file: ${entry.name}` : null;
}
