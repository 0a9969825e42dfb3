// Which servers and folders the grid shows for a search text and an active
// folder, and in which order.

// The query counts as a search only once it holds something besides blanks;
// a query of blanks still filters, but keeps the folder layout.
export function isSearching(query) {
  return /\S/.test(query ?? '');
}

// Each server's name in lower case, made once per row rather than once per
// row and keystroke: with tens of thousands of servers the texts made anew
// for every keystroke are most of its cost, in making and in collecting them.
const lowerNames = new WeakMap();

function lowerName(server) {
  let name = lowerNames.get(server);
  if (name === undefined) {
    name = String(server.name ?? '').toLowerCase();
    lowerNames.set(server, name);
  }
  return name;
}

// Names match without regard to case; hosts only in the case typed.
function matcher(query) {
  if (!query) return () => true;
  const lower = query.toLowerCase();
  return (server) => lowerName(server).includes(lower) || String(server.host ?? '').includes(query);
}

function sameFolder(folderId, activeFolderId) {
  const a = folderId ?? null;
  const b = activeFolderId ?? null;
  return a === null || b === null ? a === b : String(a) === String(b);
}

// The servers of the level in the shell's order: every match while
// searching, else the matches inside the active folder (none is the root).
export function levelServers(servers, query, activeFolderId) {
  const list = servers ?? [];
  const matches = matcher(query);
  if (isSearching(query)) return list.filter(matches);
  return list.filter((s) => sameFolder(s.folder_id, activeFolderId) && matches(s));
}

// While the user has dragged cards into a local order, that order leads;
// servers it does not name follow in the level's order.
export function displayedServers(level, localOrder) {
  if (!localOrder) return level;
  const byId = new Map(level.map((s) => [s.id, s]));
  const shown = [];
  const named = new Set();
  for (const id of localOrder) {
    const s = byId.get(id);
    if (s && !named.has(id)) {
      shown.push(s);
      named.add(id);
    }
  }
  for (const s of level) if (!named.has(s.id)) shown.push(s);
  return shown;
}

// Folder cards show at the root only, and not while searching: all of them,
// whatever their parent.
export function visibleFolders(folders, query, activeFolderId) {
  if (isSearching(query) || (activeFolderId ?? null) !== null) return [];
  return folders ?? [];
}

export function folderServerCounts(servers) {
  const counts = new Map();
  for (const s of servers ?? []) {
    if (s.folder_id === null || s.folder_id === undefined) continue;
    const key = String(s.folder_id);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

export function serverCountLabel(n) {
  return n === 1 ? '1 server' : `${n} servers`;
}

// The badge: first character of the trimmed name in upper case, or none
// (the card then shows a server icon).
export function badgeLetter(name) {
  const t = String(name ?? '').trim();
  if (!t) return null;
  return Array.from(t)[0].toUpperCase();
}

export function findFolder(folders, id) {
  if (id === null || id === undefined) return null;
  return (folders ?? []).find((f) => String(f.id) === String(id)) ?? null;
}

// Grid columns follow the window width: two, three from 1024, four from 1280.
export function gridColumns(windowWidth) {
  if (windowWidth >= 1280) return 4;
  if (windowWidth >= 1024) return 3;
  return 2;
}

function quoted(name) {
  return `\u201c${name}\u201d`;
}

export function deleteServerQuestion(server) {
  return {
    title: 'Delete server?',
    message: `${quoted(server.name)} will be removed from this profile.`,
    destructive: true,
  };
}

export function deleteFolderQuestion(folder) {
  return {
    title: 'Delete folder?',
    message: `${quoted(folder.name)} and every server inside it will be removed.`,
    destructive: true,
  };
}

// What a committed rename sends: the trimmed name, only when it says
// something new.
export function renameToSend(folder, edited) {
  const name = String(edited ?? '').trim();
  if (!name || name === folder?.name) return null;
  return name;
}
