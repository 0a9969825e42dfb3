// State and actions of a session's library panel: the lists, the search,
// the inline edit with its auto-save, the server's notes, and sending a
// snippet into the session's active terminal.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell/transport.js';
import { useConfirm } from '../shell/ConfirmProvider.jsx';
import { utf8Bytes } from '../shell/terminal_input.js';
import { writeTerminal } from '../shell/terminal_writes.js';
import { focusTerminalOr } from '../shell/focus_return.js';
import { setPanelGuard } from '../shell/panel_guard.js';
import {
  discardQuestion,
  editChanged,
  editOf,
  editSaveCall,
  hasNodeTab,
  leaveSteps,
  nodeAfterLoad,
  nodeNotesChanged,
  nodeNotesOf,
  runPayload,
  withSavedEdit,
} from './session_library.js';

export function useSessionLibrary({ sessionId, serverId, terminalId, onClose }) {
  const confirm = useConfirm();
  const [tab, setTab] = useState('commands');
  const [lists, setLists] = useState({ commands: [], notes: [] });
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(false);
  const [node, setNode] = useState({ stored: '', draft: '', saving: false });
  const [edit, setEdit] = useState(null);
  const [editSaving, setEditSaving] = useState(false);
  const nodeTab = hasNodeTab(serverId);
  // The guard and the auto-saves read the latest state without a redraw.
  const live = useRef({});
  live.current = { lists, node, edit, tab, serverId, terminalId };
  // The server whose notes `node` holds.
  const notesServer = useRef(null);

  const load = useCallback(async () => {
    setLoading(true);
    const server = live.current.serverId;
    try {
      const withServers = hasNodeTab(server);
      const [commands, notes, servers] = await Promise.all([
        invoke('get_commands', {}),
        invoke('get_notes', {}),
        withServers ? invoke('get_servers', {}) : Promise.resolve(null),
      ]);
      setLists({ commands: commands ?? [], notes: notes ?? [] });
      if (withServers) {
        const notesText = nodeNotesOf(servers, server);
        const sameServer = notesServer.current === server;
        notesServer.current = server;
        setNode((cur) => nodeAfterLoad(cur, notesText, sameServer));
      }
    } catch (e) {
      console.error('Failed to fetch Library data:', e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    load();
  }, [serverId, load]);

  // What was sent waits in the shell: the keyboard goes there too, when the
  // terminal is on screen beside the panel.
  const send = (text) => {
    const id = live.current.terminalId;
    if (!id) return;
    writeTerminal(id, utf8Bytes(text)).catch((e) => console.error('Failed to write to terminal:', e));
    focusTerminalOr(document.activeElement);
  };

  const copy = (text) => navigator.clipboard?.writeText(text).catch((e) => console.error('Clipboard write failed:', e));

  const changedNow = () => {
    const { edit: e, lists: l, node: n } = live.current;
    return { edit: e, editIsChanged: editChanged(e, l.commands, l.notes), nodeIsChanged: nodeTab && nodeNotesChanged(n), nodeSaving: n.saving };
  };

  const autoSave = async (e) => {
    const { lists: l } = live.current;
    if (!editChanged(e, l.commands, l.notes)) return;
    const [command, args] = editSaveCall(e);
    try {
      await invoke(command, args);
      const key = e.kind === 'command' ? 'commands' : 'notes';
      setLists((cur) => ({ ...cur, [key]: withSavedEdit(cur[key], e) }));
    } catch (err) {
      console.error('Failed to auto-save:', err);
    }
  };

  const saveNode = async () => {
    const n = live.current.node;
    if (!nodeNotesChanged(n) || n.saving) return;
    const text = n.draft;
    setNode((cur) => ({ ...cur, saving: true }));
    try {
      await invoke('set_server_notes', { id: live.current.serverId, notes: text });
      setNode((cur) => ({ ...cur, stored: text, saving: false }));
    } catch (err) {
      console.error('Failed to save node notes:', err);
      setNode((cur) => ({ ...cur, saving: false }));
    }
  };

  const runSteps = async (steps, extra = {}) => {
    const openEdit = live.current.edit;
    for (const step of steps) {
      if (step === 'clearSearch') setSearch('');
      else if (step === 'closeEdit') setEdit(null);
      else if (step === 'autoSaveEdit') await autoSave(openEdit);
      else if (step === 'saveNodeNotes') await saveNode();
      else if (step === 'reload') await load();
      else if (step === 'close') onClose();
    }
    extra.after?.();
  };

  const changeTab = (next) => {
    if (next === live.current.tab) return;
    setTab(next);
    runSteps(leaveSteps('tab', changedNow()));
  };
  const refresh = () => runSteps(leaveSteps('refresh', changedNow()));
  const close = () => runSteps(leaveSteps('close', changedNow()));

  // Switching the tool panel removes this one without its close button.
  useEffect(
    () =>
      setPanelGuard(sessionId, async () => {
        const question = discardQuestion(changedNow());
        return question ? confirm(question) : true;
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sessionId, confirm],
  );

  const saveEdit = async () => {
    const e = live.current.edit;
    if (!e) return;
    const [command, args] = editSaveCall(e);
    setEditSaving(true);
    try {
      await invoke(command, args);
    } catch (err) {
      console.error('Failed to save:', err);
      setEditSaving(false);
      return;
    }
    const key = e.kind === 'command' ? 'commands' : 'notes';
    setLists((cur) => ({ ...cur, [key]: withSavedEdit(cur[key], e) }));
    setEditSaving(false);
    setEdit(null);
    await load();
  };

  // A note's head: the open note closes (saved when changed); another
  // note opens after the open edit is saved.
  const toggleNote = async (note) => {
    const open = live.current.edit;
    if (open && open.kind === 'note' && open.id === note.id) {
      setEdit(null);
      await autoSave(open);
      return;
    }
    if (open) await autoSave(open);
    setEdit(editOf('note', note));
  };

  const { commands, notes } = lists;
  return {
    tab,
    tabs: nodeTab,
    changeTab,
    commands,
    notes,
    search,
    setSearch,
    loading,
    refresh,
    close,
    edit,
    setEdit,
    editSaving,
    editIsChanged: editChanged(edit, commands, notes),
    openCommand: (c) => setEdit(editOf('command', c)),
    cancelEdit: () => setEdit(null),
    saveEdit,
    toggleNote,
    node,
    setNodeDraft: (draft) => setNode((cur) => ({ ...cur, draft })),
    revertNode: () => setNode((cur) => ({ ...cur, draft: cur.stored })),
    saveNode,
    nodeIsChanged: nodeNotesChanged(node),
    run: (c) => send(runPayload(c.content)),
    paste: (text) => send(text ?? ''),
    copy,
  };
}
