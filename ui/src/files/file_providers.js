// The two file providers: the same operations and entry record over the
// local disk and over one session's SFTP side.
import { joinWith, localParentWith, remoteJoin, remoteParent, separatorOf } from './file_paths.js';

function entryOf(raw) {
  const e = {
    name: raw.name,
    path: raw.path,
    isDir: Boolean(raw.is_dir),
    size: raw.size ?? 0,
    modified: raw.modified ?? undefined,
  };
  return e;
}

function remoteEntryOf(raw) {
  return {
    ...entryOf(raw),
    permissions: raw.permissions ?? undefined,
    uid: raw.uid ?? undefined,
    gid: raw.gid ?? undefined,
  };
}

export function makeLocalProvider(invoke) {
  // Decided by the first path the provider handles, then kept.
  let sep = null;
  const decide = (path) => {
    if (sep === null && typeof path === 'string' && path !== '') sep = separatorOf(path);
    return sep ?? '\\';
  };
  return {
    id: 'local',
    label: 'Local',
    get pathSep() {
      return sep ?? '\\';
    },
    async homePath() {
      const path = await invoke('local_desktop_dir', {});
      decide(path);
      return path;
    },
    async list(path) {
      const raw = await invoke('local_list_dir', { path });
      const entries = (raw ?? []).map(entryOf);
      if (entries.length > 0) decide(entries[0].path);
      return { currentPath: path, entries };
    },
    joinPath(folder, name) {
      return joinWith(decide(folder), folder, name);
    },
    parentPath(path) {
      return localParentWith(decide(path), path);
    },
    mkdir: (path) => invoke('local_create_dir', { path }),
    remove: (path, isDir) => invoke('local_remove', { path, isDir }),
    rename: (from, to) => invoke('local_rename', { from, to }),
  };
}

export function makeRemoteProvider(invoke, sessionId) {
  return {
    id: 'remote',
    label: 'Remote',
    sessionId,
    pathSep: '/',
    async homePath() {
      const r = await invoke('sftp_list_dir', { sessionId, path: '' });
      return r.current_path;
    },
    async list(path) {
      const r = await invoke('sftp_list_dir', { sessionId, path });
      return { currentPath: r.current_path, entries: (r.entries ?? []).map(remoteEntryOf) };
    },
    joinPath: remoteJoin,
    parentPath: remoteParent,
    mkdir: (path) => invoke('sftp_create_dir', { sessionId, path }),
    remove: (path, isDir) => invoke(isDir ? 'sftp_remove_dir' : 'sftp_remove_file', { sessionId, path }),
    rename: (from, to) => invoke('sftp_rename', { sessionId, oldpath: from, newpath: to }),
    chmod: (path, mode) => invoke('sftp_set_permissions', { sessionId, path, permissions: mode }),
    // A group left out keeps the file's current group.
    chown: (path, uid, gid = null) => invoke('sftp_set_owner', { sessionId, path, uid, gid }),
  };
}
