// Shared first steps of the scenarios: a profile created through the page,
// and saved servers added straight through the back end's commands.
export const PROFILE_PASSWORD = 'correct horse 42';

export async function createProfileInPage(page, name = 'work') {
  const form = page.getByTestId('create-profile');
  await form.getByLabel('Profile name').fill(name);
  await form.getByLabel('Password', { exact: true }).fill(PROFILE_PASSWORD);
  await form.getByLabel('Confirm password').fill(PROFILE_PASSWORD);
  await form.getByRole('button', { name: 'Create profile' }).click();
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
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
