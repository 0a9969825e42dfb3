// The words of a file pane: menu items, dialog titles, confirmation texts
// and the closing notices of its loops.

const plural = (n, one, many) => (n === 1 ? one : many);

// Kept inside the window for a menu of 200 x 320 pixels.
const MENU_BOX = { width: 200, height: 320 };
export function menuPosition(x, y, width, height) {
  return {
    left: Math.max(4, Math.min(x, width - MENU_BOX.width - 4)),
    top: Math.max(4, Math.min(y, height - MENU_BOX.height - 4)),
  };
}

// The context menu's items for `targets` (the entries it acts on), in order.
// Each item is {id, label} or {separator: true}.
export function menuItems(targets, { remote, canChmod }) {
  const items = [];
  const one = targets.length === 1;
  const only = targets[0];
  if (one && only.isDir) {
    items.push({ id: 'open-dir', label: 'Open' });
  } else if (remote) {
    const files = targets.filter((e) => !e.isDir).length;
    items.push({ id: 'download', label: one ? 'Download…' : `Download (${files})` });
    if (one) items.push({ id: 'edit', label: 'Edit (auto-upload)' });
  } else if (one) {
    items.push({ id: 'open-file', label: 'Open' });
  }
  if (!remote && one) items.push({ id: 'reveal', label: 'Reveal in Explorer' });
  items.push({ separator: true });
  items.push({ id: 'mkdir', label: 'New Folder' });
  if (one) items.push({ id: 'rename', label: 'Rename' });
  items.push(one ? { id: 'move', label: 'Move to…' } : { id: 'move-bulk', label: `Move (${targets.length}) to…` });
  if (one && canChmod) items.push({ id: 'properties', label: 'Properties' });
  items.push({ separator: true });
  items.push({ id: 'delete', label: one ? 'Delete' : `Delete (${targets.length})`, danger: true });
  return items;
}

export function dialogTitle(type, selectionSize) {
  switch (type) {
    case 'rename':
      return 'Rename';
    case 'mkdir':
      return 'New Directory';
    case 'move':
      return 'Move to…';
    case 'move-bulk':
      return `Move ${selectionSize} items to…`;
    default:
      return 'Properties';
  }
}

export function deleteQuestion(entries) {
  if (entries.length === 1) {
    const e = entries[0];
    return {
      title: 'Delete item',
      message: e.isDir
        ? `Permanently delete folder “${e.name}” and everything inside?`
        : `Permanently delete “${e.name}”?`,
      okLabel: 'Delete',
      destructive: true,
    };
  }
  return {
    title: `Delete ${entries.length} items`,
    message: `Permanently delete ${entries.length} items? Folders include their contents.`,
    okLabel: 'Delete',
    destructive: true,
  };
}

// "Deleted x" for one entry asked, else the count of the loop's successes.
export function countNotice(verb, asked, done, name, tail = '') {
  if (asked === 1) return `${verb} ${name}${tail}`;
  return `${verb} ${done} of ${asked} items${tail}`;
}

// "3 files + 1 folder" for the start of a batch transfer.
export function batchSummary(entries) {
  if (entries.length === 1) {
    const e = entries[0];
    return `${e.isDir ? 'folder ' : ''}${e.name}…`;
  }
  const dirs = entries.filter((e) => e.isDir).length;
  const files = entries.length - dirs;
  let text = `${files} ${plural(files, 'file', 'files')}`;
  if (dirs > 0) text += ` + ${dirs} ${plural(dirs, 'folder', 'folders')}`;
  return `${text}…`;
}

export function selectionTooltip(remote, oppositeDir) {
  if (remote) return oppositeDir ? `Download to ${oppositeDir}` : 'Pick a destination folder…';
  return oppositeDir ? `Upload to ${oppositeDir}` : 'Open a remote directory first…';
}

// The pane's own errors read as a thrown Error does.
export function paneError(text) {
  return `Error: ${text}`;
}
