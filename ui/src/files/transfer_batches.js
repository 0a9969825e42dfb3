// The transfer procedures of the file browser. Each runs its items one after
// another (a transfer command answers when its copy has ended) and meets an
// "EXISTS:" answer with the overwrite prompt, remembering "all" answers for
// the rest of its batch. `deps` = {invoke, prompt, notify}; notify(msg, type).
import { leafName, localDownloadName, remoteJoin, trimTrailingSeparators } from './file_paths.js';
import { batchSummary, countNotice } from './pane_texts.js';
import { errorText } from '../shell/error_text.js';

export const EXISTS_PREFIX = 'EXISTS:';
export const UNSAFE_NAME = 'the name cannot be a local file name';

export function newBatch() {
  return { kind: 'ask' };
}

// run(overwrite) performs one item. Answers 'done', 'skipped' or
// 'cancelled'; throws the command's error text on failure.
export async function transferWithConflictCheck(run, { name, direction, batchSize, batch, prompt }) {
  if (batch.kind === 'overwrite-all') {
    await run(true);
    return 'done';
  }
  try {
    await run(false);
    return 'done';
  } catch (e) {
    const text = errorText(e);
    if (!text.startsWith(EXISTS_PREFIX)) throw text;
  }
  if (batch.kind === 'skip-all') return 'skipped';
  const answer = await prompt({ name, direction, batchSize });
  if (answer === 'cancel') return 'cancelled';
  if (answer === 'skip') return 'skipped';
  if (answer === 'skip-all') {
    batch.kind = 'skip-all';
    return 'skipped';
  }
  if (answer === 'overwrite-all') batch.kind = 'overwrite-all';
  await run(true);
  return 'done';
}

async function runBatch(entries, { direction, commandFor, failPrefix, verb, cancelledText }, deps) {
  const batch = newBatch();
  let done = 0;
  let cancelled = false;
  for (const entry of entries) {
    const item = commandFor(entry);
    if (!item) {
      deps.notify(`${failPrefix} ${entry.name}: ${UNSAFE_NAME}`, 'error');
      continue;
    }
    const [command, args] = item;
    const run = (overwrite) => deps.invoke(command, { ...args, overwrite });
    try {
      const outcome = await transferWithConflictCheck(run, {
        name: entry.name,
        direction,
        batchSize: entries.length,
        batch,
        prompt: deps.prompt,
      });
      if (outcome === 'done') done += 1;
      if (outcome === 'cancelled') {
        cancelled = true;
        break;
      }
    } catch (e) {
      deps.notify(`${failPrefix} ${entry.name}: ${errorText(e)}`, 'error');
    }
  }
  if (done > 0) deps.notify(countNotice(verb, entries.length, done, entries[0].name), 'success');
  else if (cancelled) deps.notify(cancelledText, 'info');
  return { done, cancelled };
}

// A remote pane's "Download" of `entries` into the other pane's folder
// (`destination`, or the folder the user picks when there is none).
export async function downloadBatch(entries, { sessionId, destination }, deps) {
  if (!sessionId || entries.length === 0) return null;
  let dest = destination;
  if (!dest) {
    try {
      dest = await deps.invoke('select_local_folder', {});
    } catch (e) {
      deps.notify(`Pick folder failed: ${errorText(e)}`, 'error');
      return null;
    }
    if (!dest) return null;
  }
  const sep = dest.includes('\\') ? '\\' : '/';
  dest = trimTrailingSeparators(dest);
  deps.notify(`Downloading ${batchSummary(entries)}`, 'info');
  return runBatch(
    entries,
    {
      direction: 'download',
      commandFor: (e) => {
        if (e.isDir) return ['sftp_download_dir', { sessionId, remotePath: e.path, localPath: dest }];
        const name = localDownloadName(e.name, sep);
        return name && ['sftp_download_file', { sessionId, remotePath: e.path, localPath: dest + sep + name }];
      },
      failPrefix: 'Download failed for',
      verb: 'Downloaded',
      cancelledText: 'Download batch cancelled',
    },
    deps,
  );
}

// A local pane's "Upload" of `entries` into the remote pane's folder.
export async function uploadBatch(entries, { sessionId, destination }, deps) {
  if (!sessionId || entries.length === 0) return null;
  if (!destination) {
    deps.notify('Open a directory in the remote pane first.', 'error');
    return null;
  }
  const dest = trimTrailingSeparators(destination);
  deps.notify(`Uploading ${batchSummary(entries)}`, 'info');
  return runBatch(
    entries,
    {
      direction: 'upload',
      commandFor: (e) =>
        e.isDir
          ? ['sftp_upload_dir', { sessionId, localPath: e.path, remotePath: dest }]
          : ['sftp_upload_file', { sessionId, localPath: e.path, remotePath: `${dest}/${e.name}` }],
      failPrefix: 'Upload failed for',
      verb: 'Uploaded',
      cancelledText: 'Upload batch cancelled',
    },
    deps,
  );
}

// Files dropped from the desktop onto the remote pane, uploaded into
// `folder` one by one.
export async function uploadDropped(paths, { sessionId, folder }, deps) {
  const batch = newBatch();
  for (const local of paths) {
    const name = leafName(local);
    deps.notify(`Uploading ${name}...`, 'info');
    const run = (overwrite) =>
      deps.invoke('sftp_upload_file', { sessionId, localPath: local, remotePath: remoteJoin(folder, name), overwrite });
    try {
      const outcome = await transferWithConflictCheck(run, {
        name,
        direction: 'upload',
        batchSize: paths.length,
        batch,
        prompt: deps.prompt,
      });
      if (outcome === 'done') deps.notify(`Uploaded ${name}`, 'success');
      if (outcome === 'cancelled') {
        deps.notify('Upload batch cancelled', 'info');
        break;
      }
    } catch (e) {
      deps.notify(`Upload failed: ${errorText(e)}`, 'error');
    }
  }
}
