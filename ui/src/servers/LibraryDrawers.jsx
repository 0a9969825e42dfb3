// The library view's editors: a command snippet and a note.
import { NotebookPen, SquareTerminal } from 'lucide-react';
import { Drawer, InlineError, TextArea, TextField } from '../shell/controls/index.js';
import { DrawerFooter } from './RecordCard.jsx';

export function CommandDrawer({ form, setForm, formError, saving, onSave, onClose }) {
  const editing = form?.id !== null && form?.id !== undefined;
  return (
    <Drawer open={Boolean(form)} onClose={onClose} title={editing ? 'Edit command' : 'New command'} icon={SquareTerminal} width={400} testId="command-drawer" footer={<DrawerFooter saving={saving} onSave={onSave} onClose={onClose} />}>
      {form && (
        <div className="flex flex-col gap-4">
          <InlineError testId="form-error">{formError}</InlineError>
          <TextField label="Title" placeholder="e.g. Update packages" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} autoFocus />
          <TextArea
            label="Command"
            rows={8}
            inputClassName="font-mono text-xs"
            spellCheck={false}
            placeholder="sudo apt update && sudo apt upgrade -y"
            value={form.content}
            onChange={(e) => setForm({ ...form, content: e.target.value })}
          />
        </div>
      )}
    </Drawer>
  );
}

export function NoteDrawer({ form, setForm, formError, saving, onSave, onClose }) {
  const editing = form?.id !== null && form?.id !== undefined;
  return (
    <Drawer open={Boolean(form)} onClose={onClose} title={editing ? 'Edit note' : 'New note'} icon={NotebookPen} width={480} testId="note-drawer" footer={<DrawerFooter saving={saving} onSave={onSave} onClose={onClose} />}>
      {form && (
        <div className="flex flex-col gap-4">
          <InlineError testId="form-error">{formError}</InlineError>
          <TextField label="Title" placeholder="e.g. Production credentials reminder" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} autoFocus />
          <TextArea
            label="Content"
            rows={12}
            inputClassName="min-h-[240px]"
            placeholder="Write anything — markdown, paths, secrets you'd otherwise forget…"
            value={form.body}
            onChange={(e) => setForm({ ...form, body: e.target.value })}
          />
        </div>
      )}
    </Drawer>
  );
}
