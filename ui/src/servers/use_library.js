// The library view's actions: the two editors, save and delete.
import { useState } from 'react';
import { invoke } from '../shell/transport.js';

import {
  blankCommandForm,
  blankNoteForm,
  commandFormOf,
  commandValidation,
  deleteCommandQuestion,
  deleteNoteQuestion,
  noteFormOf,
  noteValidation,
} from './library_rules.js';
import { errorText } from '../shell/error_text.js';

export function useLibrary({ addLog, confirm, reloadCommands, reloadNotes, scheduleSync, setFormError }) {
  const [command, setCommand] = useState(null);
  const [note, setNote] = useState(null);
  const [saving, setSaving] = useState(false);
  const [viewError, setViewError] = useState(null);

  const closeCommand = () => {
    setCommand(null);
    setFormError(null);
  };
  const closeNote = () => {
    setNote(null);
    setFormError(null);
  };

  // One save: the call, then on success close, reload, sync and log.
  const save = async ({ call, failText, failCode, done, close, reload }) => {
    setSaving(true);
    try {
      await call();
    } catch (e) {
      setFormError(`${failText}${errorText(e)}`);
      addLog(`${failCode}: ${errorText(e)}`, 'error');
      return;
    } finally {
      setSaving(false);
    }
    close();
    await reload();
    scheduleSync();
    addLog(done, 'success');
  };

  const saveCommand = async () => {
    if (!command) return;
    const problem = commandValidation(command);
    if (problem) {
      addLog(problem, 'error');
      return;
    }
    const { id, title, content } = command;
    await save({
      call: () => (id !== null ? invoke('edit_command', { id, title, content }) : invoke('add_command', { title, content })),
      failText: 'Failed to save command: ',
      failCode: 'COMMAND_SAVE_ERROR',
      done: 'Command saved.',
      close: closeCommand,
      reload: reloadCommands,
    });
  };

  const saveNote = async () => {
    if (!note) return;
    const problem = noteValidation(note);
    if (problem) {
      setFormError(problem);
      return;
    }
    const { id, title, body } = note;
    await save({
      call: () => (id !== null ? invoke('edit_note', { id, title, body }) : invoke('add_note', { title, body })),
      failText: 'Failed to save note: ',
      failCode: 'NOTE_SAVE_ERROR',
      done: 'Note saved.',
      close: closeNote,
      reload: reloadNotes,
    });
  };

  const remove = async (question, command, id, code, reload) => {
    if (!(await confirm(question))) return;
    try {
      await invoke(command, { id });
    } catch (e) {
      addLog(`${code}: ${errorText(e)}`, 'error');
      setViewError(`${code}: ${errorText(e)}`);
      return;
    }
    setViewError(null);
    await reload();
    scheduleSync();
  };

  return {
    command,
    setCommand,
    note,
    setNote,
    saving,
    viewError,
    clearViewError: () => setViewError(null),
    reset: () => {
      setCommand(null);
      setNote(null);
      setViewError(null);
    },
    addCommand: () => setCommand(blankCommandForm()),
    addNote: () => setNote(blankNoteForm()),
    editCommand: (c) => setCommand(commandFormOf(c)),
    editNote: (n) => setNote(noteFormOf(n)),
    saveCommand,
    saveNote,
    closeCommand,
    closeNote,
    deleteCommand: (c) => remove(deleteCommandQuestion(c), 'delete_command', c.id, 'DELETE_COMMAND_FAILED', reloadCommands),
    deleteNote: (n) => remove(deleteNoteQuestion(n), 'delete_note', n.id, 'DELETE_NOTE_FAILED', reloadNotes),
  };
}
