// The session library panel's rules: what Run and Paste send, the search,
// the inline edit and when it counts as changed, the node notes, and the
// order of the steps when the panel changes tab, refreshes or closes.
export function runPayload(content) {
  const text = content ?? '';
  return text.endsWith('\n') || text.endsWith('\r') ? text : `${text}\r`;
}

export function hasNodeTab(serverId) {
  return typeof serverId === 'number' && serverId > 0;
}

export function panelTabs(serverId) {
  return hasNodeTab(serverId) ? ['commands', 'notes', 'node'] : ['commands', 'notes'];
}

const lower = (t) => (t ?? '').toLowerCase();

// Commands match on title and content, notes on title and body.
export function panelMatches(items, search, kind) {
  const q = lower(search);
  if (!q) return items;
  const textOf = kind === 'notes' ? (i) => i.body : (i) => i.content;
  return items.filter((i) => lower(i.title).includes(q) || lower(textOf(i)).includes(q));
}

export function previewLine(text) {
  const lines = (text ?? '').split(/\r\n|\r|\n/);
  return lines.length > 1 ? `${lines[0]} ...` : lines[0];
}

export function editOf(kind, item) {
  return { kind, id: item.id, title: item.title ?? '', body: (kind === 'command' ? item.content : item.body) ?? '' };
}

function storedOf(edit, commands, notes) {
  const list = edit.kind === 'command' ? commands : notes;
  return list.find((i) => i.id === edit.id) ?? null;
}

// Changed only while the item it edits still exists.
export function editChanged(edit, commands, notes) {
  if (!edit) return false;
  const stored = storedOf(edit, commands, notes);
  if (!stored) return false;
  const body = (edit.kind === 'command' ? stored.content : stored.body) ?? '';
  return (stored.title ?? '') !== edit.title || body !== edit.body;
}

export function editSaveCall(edit) {
  return edit.kind === 'command'
    ? ['edit_command', { id: edit.id, title: edit.title, content: edit.body }]
    : ['edit_note', { id: edit.id, title: edit.title, body: edit.body }];
}

// The local list after a save, without a reload.
export function withSavedEdit(list, edit) {
  const field = edit.kind === 'command' ? 'content' : 'body';
  return list.map((i) => (i.id === edit.id ? { ...i, title: edit.title, [field]: edit.body } : i));
}

export function nodeNotesOf(servers, serverId) {
  return (servers ?? []).find((s) => s.id === serverId)?.notes ?? '';
}

export function nodeNotesChanged(node) {
  return node.draft !== node.stored;
}

// The server's notes as a load found them. A draft of the same server that
// is not saved yet (typed while a save or the load was under way) stays as
// typed and shows as unsaved, instead of being replaced.
export function nodeAfterLoad(cur, loaded, sameServer) {
  if (sameServer && cur.draft !== cur.stored) return { ...cur, stored: loaded };
  return { stored: loaded, draft: loaded, saving: cur.saving };
}

// The steps of leaving the current state, in order. Changed server notes
// are saved before a refresh and before the close button too: both would
// otherwise drop what was typed.
export function leaveSteps(reason, { edit, editIsChanged, nodeIsChanged, nodeSaving }) {
  const steps = [];
  if (reason === 'tab') steps.push('clearSearch');
  if (edit) {
    if (reason === 'tab') steps.push('closeEdit');
    if (editIsChanged) steps.push('autoSaveEdit');
  }
  if (nodeIsChanged && !nodeSaving) steps.push('saveNodeNotes');
  if (reason === 'refresh') steps.push('reload');
  if (reason === 'close') steps.push('close');
  return steps;
}

// Switching the session's tool panel takes this panel away without its
// close button: what would be lost, as the question to ask, or null.
export function discardQuestion({ editIsChanged, nodeIsChanged }) {
  if (!editIsChanged && !nodeIsChanged) return null;
  const what = editIsChanged && nodeIsChanged ? 'an open edit and changed server notes' : editIsChanged ? 'an open edit' : 'changed server notes';
  return {
    title: 'Discard unsaved changes?',
    message: `The library panel has ${what} that are not saved. Switching the panel discards them.`,
    okLabel: 'Discard',
    destructive: true,
  };
}
