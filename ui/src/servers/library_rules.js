// The library view's rules: the search, the texts of empty lists, what Save
// checks for a command and a note, and the delete questions.
export function blankCommandForm() {
  return { id: null, title: '', content: '' };
}

export function blankNoteForm() {
  return { id: null, title: '', body: '' };
}

const lower = (t) => (t ?? '').toLowerCase();

function librarySearchKey(search) {
  return (search ?? '').trim().toLowerCase();
}

export function matchingCommands(commands, search) {
  const q = librarySearchKey(search);
  if (!q) return commands;
  return commands.filter((c) => lower(c.title).includes(q) || lower(c.content).includes(q));
}

export function matchingNotes(notes, search) {
  const q = librarySearchKey(search);
  if (!q) return notes;
  return notes.filter((n) => lower(n.title).includes(q) || lower(n.body).includes(q));
}

export function libraryEmptyText(tab, search) {
  const what = tab === 'notes' ? 'notes' : 'commands';
  if (!librarySearchKey(search)) return `No ${what} yet.`;
  return `No ${what} match "${search}".`;
}

export function noteTitle(note) {
  return note.title ? note.title : 'Untitled';
}

// Only an empty text is refused: a title of blanks is a title.
export function commandValidation(form) {
  return !form.title || !form.content ? 'Title and Content are required.' : null;
}

export function noteValidation(form) {
  return !(form.title ?? '').trim() && !(form.body ?? '').trim() ? 'Add a title or some content first.' : null;
}

export function noteFormOf(note) {
  return { id: note.id, title: note.title ?? '', body: note.body ?? '' };
}

export function commandFormOf(command) {
  return { id: command.id, title: command.title ?? '', content: command.content ?? '' };
}

export function deleteCommandQuestion(command) {
  return { title: 'Delete command?', message: `\u201c${command.title}\u201d will be removed.`, destructive: true };
}

export function deleteNoteQuestion(note) {
  return { title: 'Delete note?', message: `\u201c${noteTitle(note)}\u201d will be removed.`, destructive: true };
}
