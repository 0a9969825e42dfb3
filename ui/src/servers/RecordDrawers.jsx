// The four editor drawers of the logins and library views, mounted by the
// shell for as long as a profile is open: an editor that is open stays open,
// with what was typed, whichever view is shown.
import { KeyDrawer, LoginDrawer } from './LoginDrawers.jsx';
import { CommandDrawer, NoteDrawer } from './LibraryDrawers.jsx';

export function RecordDrawers({ logins, library, sshKeys, formError }) {
  return (
    <>
      <LoginDrawer form={logins.login} setForm={logins.setLogin} sshKeys={sshKeys} formError={formError} saving={logins.saving} onSave={logins.saveLogin} onClose={logins.closeLogin} />
      <KeyDrawer form={logins.key} setForm={logins.setKey} formError={formError} saving={logins.saving} onSave={logins.saveKey} onClose={logins.closeKey} />
      <CommandDrawer form={library.command} setForm={library.setCommand} formError={formError} saving={library.saving} onSave={library.saveCommand} onClose={library.closeCommand} />
      <NoteDrawer form={library.note} setForm={library.setNote} formError={formError} saving={library.saving} onSave={library.saveNote} onClose={library.closeNote} />
    </>
  );
}
