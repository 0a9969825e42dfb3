// The servers area: grid, form, host import and quick connect, with the
// record functions the shell runs the form with.
export { ServersView } from './ServersView.jsx';
export { ServerForm } from './ServerForm.jsx';
export { QuickConnectForm } from './QuickConnectForm.jsx';
export { HostImportDialog } from './HostImportDialog.jsx';
export { blankRecord, recordFromServer, serverArgs, checkRecord, isEditing } from './server_record.js';
export { loadServerRecord, saveServerRecord } from './server_save.js';
export { quickStart, submitQuick, quickAuthRecord } from './quick_auth.js';
