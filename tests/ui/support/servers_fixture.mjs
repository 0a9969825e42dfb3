// Profiles with many servers for the servers-view scenarios and the page
// benchmark, filled through the program's own commands, and the unlock of a
// profile from the profile screen.

import { serverArgs as loginServerArgs } from './profile_setup.mjs';

const FILL_CONCURRENCY = 8;

// The add_server arguments of the i-th generated server: a password login on port 22.
export function serverArgs(i, folderId) {
  const host = `10.${Math.floor(i / 65536) % 256}.${Math.floor(i / 256) % 256}.${i % 256}`;
  return loginServerArgs({ name: `srv-${i}`, host, port: 22, username: 'root', folderId });
}

// Folders "Folder 00".. and servers "srv-0".. : the first rootShare of the
// servers at the root, the rest spread over the folders in turn. Answers
// the folders as get_folders returns them and the count at the root.
export async function fillServers(invoke, { servers, folders, rootShare = 0 }) {
  const width = String(folders - 1).length;
  for (let f = 0; f < folders; f++) {
    await invoke('add_folder', { name: `Folder ${String(f).padStart(width, '0')}`, parentId: null });
  }
  const folderRows = await invoke('get_folders', {});
  const atRoot = Math.round(servers * rootShare);
  let next = 0;
  const worker = async () => {
    while (next < servers) {
      const i = next++;
      const folderId = i < atRoot || folderRows.length === 0 ? null : folderRows[(i - atRoot) % folderRows.length].id;
      await invoke('add_server', serverArgs(i, folderId));
    }
  };
  await Promise.all(Array.from({ length: FILL_CONCURRENCY }, worker));
  return { folders: folderRows, atRoot };
}

// Opens `name` from the profile screen with its password; answers how long
// the unlock took until the servers view showed, and when it began.
export async function unlockProfile(page, name, password) {
  const row = page.getByTestId(`profile-row-${name}`);
  await row.waitFor();
  if ((await row.getAttribute('aria-expanded')) !== 'true') await row.click();
  const field = page.getByLabel(`Password for ${name}`);
  await field.fill(password);
  const started = Date.now();
  await field.press('Enter');
  await page.getByTestId('servers-view').waitFor();
  return { ms: Date.now() - started, started };
}
