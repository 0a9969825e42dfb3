// What a pane does with its entries: open, reveal, browse, delete, transfer
// to the other pane, and the dialogs (rename, new folder, move, properties)
// with their apply step. The pane's listing, selection and notices are passed
// in; the open dialog is kept here.
import { useState } from 'react';
import { invoke } from '../shell/transport.js';
import { errorText } from '../shell/error_text.js';
import { selectedVisible } from './file_listing.js';
import { trimTrailingSeparators } from './file_paths.js';
import { countNotice, deleteQuestion, paneError } from './pane_texts.js';
import { initialOctal, initialUid, propertyChanges } from './properties.js';
import { openRefusal } from './open_rules.js';
import { downloadBatch, uploadBatch } from './transfer_batches.js';

// The dialogs: the values each opens with and what applying it does. An
// empty value (or a provider without the step) applies nothing; the listing
// is read again all the same.
function paneDialogs({ provider, notify, dirRef, moveSelection, changeProperties }) {
  return {
    rename: {
      first: (entry) => entry.name,
      apply: async (d, value) => {
        await provider.rename(d.entry.path, provider.joinPath(provider.parentPath(d.entry.path), value));
        notify(`Renamed to ${value}`, 'success');
      },
    },
    mkdir: {
      first: () => '',
      apply: async (d, value) => {
        await provider.mkdir(provider.joinPath(dirRef.current, value));
        notify(`Created ${value}`, 'success');
      },
    },
    move: {
      first: () => dirRef.current,
      apply: async (d, value) => {
        const dest = trimTrailingSeparators(value);
        const target = provider.joinPath(dest, d.entry.name);
        if (target === d.entry.path) throw paneError('Destination is the current location — nothing to move.');
        await provider.rename(d.entry.path, target);
        notify(`Moved ${d.entry.name} → ${dest}`, 'success');
      },
    },
    'move-bulk': {
      first: () => dirRef.current,
      apply: (d, value) => moveSelection(trimTrailingSeparators(value)),
    },
    properties: {
      first: (entry) => initialOctal(entry.permissions),
      second: (entry) => initialUid(entry.uid),
      available: () => Boolean(provider.chmod),
      apply: (d) => changeProperties(d),
    },
  };
}

export function usePaneActions({ provider, remote, sessionId, notify, confirm, deps, listing, sel, visibleRef, clearSelection, oppositeDir, edited }) {
  const { navigate, refresh, dirRef } = listing;
  const [dialog, setDialog] = useState(null);

  const openEntry = async (entry) => {
    if (entry.isDir) {
      navigate(entry.path);
      return;
    }
    const refusal = openRefusal(entry);
    if (refusal) {
      notify(`Open failed: ${refusal}`, 'error');
      return;
    }
    if (remote) notify(`Opening ${entry.name} in default editor…`, 'info');
    try {
      if (remote) {
        await invoke('sftp_open_remote_file', { sessionId, remotePath: entry.path });
        const file = { folder: provider.parentPath(entry.path), name: entry.name };
        edited.current = [...edited.current.filter((f) => f.folder !== file.folder || f.name !== file.name), file];
      } else {
        await invoke('local_open_file', { localPath: entry.path });
      }
    } catch (e) {
      notify(`Open failed: ${errorText(e)}`, 'error');
    }
  };

  const reveal = async (entry) => {
    try {
      await invoke('local_open_in_explorer', { localPath: entry.path });
    } catch (e) {
      notify(`Reveal failed: ${errorText(e)}`, 'error');
    }
  };

  const browse = async () => {
    try {
      const path = await invoke('select_local_folder', {});
      if (path) navigate(path);
    } catch (e) {
      notify(`Browse failed: ${errorText(e)}`, 'error');
    }
  };

  const removeEntries = async (list) => {
    if (list.length === 0) return;
    if (!(await confirm(deleteQuestion(list)))) return;
    let removed = 0;
    for (const e of list) {
      try {
        await provider.remove(e.path, e.isDir);
        removed += 1;
      } catch (err) {
        notify(`Delete failed for ${e.name}: ${errorText(err)}`, 'error');
      }
    }
    if (removed > 0) {
      clearSelection();
      notify(countNotice('Deleted', list.length, removed, list[0].name), 'success');
      refresh();
    }
  };

  const transferSelection = (list) => {
    const destination = oppositeDir();
    if (remote) downloadBatch(list, { sessionId, destination }, deps);
    else uploadBatch(list, { sessionId, destination }, deps);
  };

  const moveSelection = async (dest) => {
    const list = selectedVisible(sel.selection, visibleRef.current);
    let moved = 0;
    for (const e of list) {
      try {
        await provider.rename(e.path, provider.joinPath(dest, e.name));
        moved += 1;
      } catch (err) {
        notify(`Move failed for ${e.name}: ${errorText(err)}`, 'error');
      }
    }
    if (moved > 0) {
      clearSelection();
      notify(list.length === 1 ? `Moved ${list[0].name} → ${dest}` : `Moved ${moved} of ${list.length} items → ${dest}`, 'success');
    }
  };

  // Only what the user changed goes out: the mode keeps the entry's setuid,
  // setgid and sticky bits, and a new owner keeps the group.
  const changeProperties = async (d) => {
    const plan = propertyChanges(d.entry, d.first, d.second);
    if (plan.error) throw paneError(plan.error);
    for (const c of plan.changes) {
      if (c.kind === 'chmod') await provider.chmod(d.entry.path, c.mode);
      else if (provider.chown) await provider.chown(d.entry.path, c.uid);
    }
    notify('Properties updated', 'success');
  };

  const DIALOGS = paneDialogs({ provider, notify, dirRef, moveSelection, changeProperties });

  const applyDialog = async () => {
    const d = dialog;
    setDialog(null);
    if (!d) return;
    const value = d.first;
    const kind = DIALOGS[d.type];
    try {
      if (kind && (kind.available?.() ?? true) && value) await kind.apply(d, value);
    } catch (e) {
      notify(`Failed: ${errorText(e)}`, 'error');
      return;
    }
    refresh();
  };

  const openDialog = (type, entry = null) => {
    const kind = DIALOGS[type];
    setDialog({ type, entry, first: kind.first(entry), second: kind.second?.(entry) ?? '' });
  };

  const MENU_ACTIONS = {
    'open-dir': (one) => navigate(one.path),
    download: (one, targets) => downloadBatch(targets, { sessionId, destination: oppositeDir() }, deps),
    edit: (one) => openEntry(one),
    'open-file': (one) => openEntry(one),
    reveal: (one) => reveal(one),
    mkdir: () => openDialog('mkdir'),
    rename: (one) => openDialog('rename', one),
    move: (one) => openDialog('move', one),
    'move-bulk': () => openDialog('move-bulk'),
    properties: (one) => openDialog('properties', one),
    delete: (one, targets) => removeEntries(targets),
  };
  const runMenuItem = (id, targets) => MENU_ACTIONS[id]?.(targets[0], targets);

  const editDialog = (patch) => setDialog((d) => (d ? { ...d, ...patch } : d));
  const closeDialog = () => setDialog(null);

  return { openEntry, browse, removeEntries, transferSelection, openDialog, runMenuItem, dialog, editDialog, applyDialog, closeDialog };
}
