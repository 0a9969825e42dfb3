// The server form's state outside its drawing: the inputs under either of
// the names the shell may give them, the save in flight, the new-folder row
// and the host import dialog, and the drawer's keyboard focus.
import { useCallback, useRef, useState } from 'react';
import { useModalFocus } from '../shell/controls/use_modal_focus.js';
import { blankRecord, isEditing } from './server_record.js';

const BLANK = blankRecord();

// The shell may name the inputs either way: open / isOpen, record /
// formData, setRecord / setFormData, isEditing / isEdit, formError / error,
// onReloadFolders / onFoldersChanged, onReloadServers / onServersChanged.
function readInputs(props) {
  return {
    open: Boolean(props.open ?? props.isOpen),
    record: props.record ?? props.formData ?? BLANK,
    setRecord: props.setRecord ?? props.setFormData,
    editing: props.isEditing ?? props.isEdit,
    formError: props.formError ?? props.error ?? null,
    onReloadFolders: props.onReloadFolders ?? props.onFoldersChanged,
    onReloadServers: props.onReloadServers ?? props.onServersChanged,
  };
}

export function useServerForm(props) {
  const { onSave, onClose } = props;
  const inputs = readInputs(props);
  const { open, record, setRecord } = inputs;
  const panelRef = useRef(null);
  const [saving, setSaving] = useState(false);
  // Both belong to the form and survive closing and reopening it.
  const [newFolder, setNewFolder] = useState({ open: false, name: '' });
  const [importOpen, setImportOpen] = useState(false);
  const close = useCallback(() => onClose?.(), [onClose]);
  useModalFocus(panelRef, open && !importOpen, close);

  const editing = inputs.editing ?? isEditing(record);
  const set = (patch) => setRecord((r) => ({ ...r, ...patch }));

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      await onSave?.();
    } finally {
      setSaving(false);
    }
  };

  return { ...inputs, editing, set, save, saving, close, panelRef, newFolder, setNewFolder, importOpen, setImportOpen };
}
