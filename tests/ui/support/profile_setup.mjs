// Shared first steps of the scenarios: a profile created through the page,
// and saved servers added straight through the back end's commands.
import { until } from './harness.mjs';

export const PROFILE_PASSWORD = 'correct horse 42';

// It returns once the page has read the new profile's servers: servers added
// after it are not seen by this opening's autostart, however slow the page is.
export async function createProfileInPage(page, name = 'work') {
  const reads = new Set();
  let seen = 0;
  const onRequest = (r) => {
    if ((r.postData() ?? '').startsWith('{"cmd":"get_servers"')) {
      reads.add(r);
      seen += 1;
    }
  };
  const onDone = (r) => reads.delete(r);
  page.on('request', onRequest);
  page.on('requestfinished', onDone);
  page.on('requestfailed', onDone);
  try {
    const form = page.getByTestId('create-profile');
    await form.getByLabel('Profile name').fill(name);
    await form.getByLabel('Password', { exact: true }).fill(PROFILE_PASSWORD);
    await form.getByLabel('Confirm password').fill(PROFILE_PASSWORD);
    await form.getByRole('button', { name: 'Create profile' }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await until(() => seen > 0 && reads.size === 0, "the page's reading of the new profile's servers");
  } finally {
    page.off('request', onRequest);
    page.off('requestfinished', onDone);
    page.off('requestfailed', onDone);
  }
}

// Locks through the rail and opens the profile again: the page reloads its
// lists and runs the autostart.
export async function lockAndUnlock(page, name = 'work') {
  await page.getByTestId('rail-lock').click();
  await page.getByLabel(`Password for ${name}`).fill(PROFILE_PASSWORD);
  await page.keyboard.press('Enter');
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
}

// The arguments of add_server for a password login to `host`:`port`.
export function serverArgs({ name, host = '127.0.0.1', port, username, password = null, autostart = false, folderId = null }) {
  return {
    name,
    host,
    port,
    username,
    password,
    credentialId: null,
    folderId,
    proxyType: 'none',
    proxyHost: '',
    proxyPort: 1080,
    tunnels: [],
    authType: 'custom_pass',
    keyId: null,
    autostart,
    mirrors: [],
    color: null,
    preservePassword: false,
  };
}
