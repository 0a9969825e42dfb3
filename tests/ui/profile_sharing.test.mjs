// Sharing a profile as two people do it, each on a machine of their own
// (two bridges, two data folders) against one stand-in cloud service: the
// owner shares and invites, the invitee accepts and sets the profile up from
// the account dialog, the owner changes the role and takes access back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSkip, findOverflow, openApp, shot, shotBothSizes, until, VIEWPORT_MIN } from './support/harness.mjs';
import { startFakeCloud } from './support/fake_cloud.mjs';
import { serverArgs } from './support/profile_setup.mjs';
import { unlockProfile } from './support/servers_fixture.mjs';

const OWNER = { email: 'owner@x.test', password: 'owner cloud password' };
const BOB = { email: 'bob@x.test', password: 'bob cloud password' };
const VAULT_PASSWORD = 'team vault password';
const BOB_COPY_PASSWORD = 'bob copy password';
const PASSPHRASE = 'sharing passphrase 1';

const panel = (page) => page.getByTestId('profile-panel');

async function machine(t, cloud, account) {
  const app = await openApp(t, { bridgeArgs: cloud.bridgeArgs });
  await app.invoke('cloud_login', account);
  return app;
}

async function panelSuccess(page, text) {
  await panel(page).getByTestId('panel-success').getByText(text).waitFor();
}

test('share, invite, accept, set up, change the role and revoke', { skip: bridgeSkip }, async (t) => {
  const cloud = await startFakeCloud(t);
  await cloud.control('POST', '/account', OWNER);
  await cloud.control('POST', '/account', BOB);

  const a = await machine(t, cloud, OWNER);
  await a.invoke('create_profile', { name: 'team', password: VAULT_PASSWORD });
  await a.invoke('add_server', serverArgs({ name: 'shared-server', port: 22, username: 'root' }));
  await a.invoke('close_profile', {});
  await a.page.reload();
  await unlockProfile(a.page, 'team', VAULT_PASSWORD);

  // Bob has a sharing identity already (the invite needs his published key).
  const b = await machine(t, cloud, BOB);
  await b.invoke('setup_identity', { encPassphrase: PASSPHRASE });

  // The owner shares: the sharing passphrase is asked first; too short is refused in the prompt.
  await a.page.getByTestId('rail-profile').click();
  await panel(a.page).getByText('This profile lives only on your devices.').waitFor();
  // One server so far, counted in the singular.
  await panel(a.page).getByText(/· 1 item$/).waitFor();
  await shotBothSizes(a.page, 'share-01-private');
  await panel(a.page).getByRole('button', { name: 'Share this profile' }).click();
  const unlock = a.page.getByRole('dialog', { name: 'Unlock sharing' });
  await unlock.getByPlaceholder('Sharing passphrase (min 8)').fill('7 chars');
  await unlock.getByRole('button', { name: 'Continue' }).click();
  await unlock.getByText('At least 8 characters').waitFor();
  await unlock.getByPlaceholder('Sharing passphrase (min 8)').fill(PASSPHRASE);
  await unlock.getByRole('button', { name: 'Continue' }).click();
  await panelSuccess(a.page, 'This profile is shared. Invite people below.');
  await panel(a.page).getByText('You share this profile. Manage who gets in, below.').waitFor();

  // An address without an at sign sends nothing; a padded, capitalised one goes trimmed and lower case.
  const invite = panel(a.page).getByLabel('Invite by email');
  await invite.fill('not an address');
  await panel(a.page).getByRole('button', { name: 'Invite' }).click();
  await panel(a.page).getByTestId('panel-error').getByText('Enter a valid email address.').waitFor();
  await invite.fill(' Bob@X.test ');
  await invite.press('Enter');
  await panelSuccess(a.page, 'Invited bob@x.test as Editor.');
  const invites = (await cloud.control('GET', '/requests')).filter((r) => r.path === '/shares/invite');
  assert.equal(invites.length, 1);
  assert.equal(JSON.parse(invites[0].body).email, 'bob@x.test');
  const bobRow = panel(a.page).getByTestId('member-row').filter({ hasText: 'bob@x.test' });
  await bobRow.getByText('invited').waitFor();
  // The key the invitation was sealed to, shown with the result and in Bob's row.
  const sealedTo = (await panel(a.page).getByTestId('invite-fingerprint').getByTestId('fingerprint').innerText()).trim();
  assert.match(sealedTo, /^[0-9a-f]{4}( [0-9a-f]{4}){3}$/);
  assert.equal((await bobRow.getByTestId('fingerprint').innerText()).trim(), sealedTo);
  // The owner's next round sends the records into the share.
  await panel(a.page).getByRole('button', { name: 'Sync now' }).click();
  await panel(a.page).getByTestId('last-sync').getByText(/^Last synced /).waitFor();
  await shotBothSizes(a.page, 'share-02-invited');
  await a.page.setViewportSize(VIEWPORT_MIN);
  assert.deepEqual(await findOverflow(a.page), []);

  // Bob accepts from the account dialog on his profile screen and sets the profile up here.
  await b.page.reload();
  await b.page.getByTestId('cloud-line').getByRole('button', { name: 'Manage cloud account' }).click();
  const d = b.page.getByTestId('cloud-dialog');
  const card = d.getByTestId('shared-card').filter({ hasText: 'team' });
  await card.getByText('from owner@x.test').waitFor();
  await card.getByRole('button', { name: 'Accept' }).click();
  await card.getByLabel('Password for this copy (min 8)').fill('short');
  await card.getByRole('button', { name: 'Set up' }).click();
  await d.getByTestId('shared-error').getByText('Local password must be at least 8 characters.').waitFor();
  // A name the profile rule refuses fails after the invitation was accepted; a second try does not accept again.
  await card.getByLabel('Name it on this device').fill('team from owner');
  await card.getByLabel('Password for this copy (min 8)').fill(BOB_COPY_PASSWORD);
  await card.getByRole('button', { name: 'Set up' }).click();
  await d.getByTestId('shared-error').getByText('Profile name may only contain', { exact: false }).waitFor();
  await card.getByLabel('Name it on this device').fill('  team-from-owner ');
  await shot(b.page, 'share-03-accept');
  await card.getByRole('button', { name: 'Set up' }).click();
  assert.equal((await cloud.control('GET', '/requests')).filter((r) => r.path === '/shares/accept').length, 1);
  await d.getByTestId('shared-success').getByText('"team-from-owner" is ready — pulled', { exact: false }).waitFor();
  await shotBothSizes(b.page, 'share-04-set-up');
  await b.page.keyboard.press('Escape');
  await b.page.getByTestId('profile-row-team-from-owner').waitFor();
  await unlockProfile(b.page, 'team-from-owner', BOB_COPY_PASSWORD);
  await b.page.getByTestId('server-name').filter({ hasText: 'shared-server' }).waitFor();
  await b.page.getByTestId('rail-profile').click();
  await panel(b.page).getByText('Shared with you by someone else.').waitFor();
  // Bob sees the same fingerprint beside his own identity.
  assert.equal((await panel(b.page).getByTestId('own-fingerprint').getByTestId('fingerprint').innerText()).trim(), sealedTo);
  await panel(b.page).getByRole('button', { name: 'Leave this profile' }).waitFor();
  await shot(b.page, 'share-05-member-panel');

  // The owner sees Bob as an editor, makes him a viewer, then takes access back.
  await a.page.getByTestId('rail-nodes').click();
  await a.page.getByTestId('rail-profile').click();
  await until(async () => (await bobRow.getByText('invited').count()) === 0, 'the accepted invitation');
  await bobRow.getByTestId('role-badge').getByText('Editor').waitFor();
  await bobRow.getByRole('button', { name: '↓ Viewer' }).click();
  await bobRow.getByTestId('role-badge').getByText('Viewer').waitFor();
  await bobRow.getByRole('button', { name: 'Remove access for bob@x.test' }).click();
  const question = a.page.getByTestId('confirm-dialog');
  await question.getByText('bob@x.test loses access to "team" immediately.', { exact: false }).waitFor();
  await question.getByRole('button', { name: 'Remove' }).click();
  await panelSuccess(a.page, 'bob@x.test removed.');
  await until(async () => (await bobRow.count()) === 0, 'Bob gone from the members');
  await shot(a.page, 'share-06-revoked');

  // The service answers another key for Bob: nothing is sealed to it until the owner agrees.
  const bobId = (await cloud.control('GET', '/state')).accounts[BOB.email].user_id;
  const forged = JSON.stringify({ user_id: bobId, email: BOB.email, public_key: 'ab'.repeat(32) });
  await cloud.control('POST', '/script', { method: 'POST', path: '/keys/lookup', status: 200, body: forged });
  const invitesBefore = (await cloud.control('GET', '/requests')).filter((r) => r.path === '/shares/invite').length;
  await invite.fill(BOB.email);
  await invite.press('Enter');
  const changed = a.page.getByTestId('confirm-dialog');
  await changed.getByText('Sharing key changed').waitFor();
  await changed.getByText(`not the ${sealedTo} used before`, { exact: false }).waitFor();
  await shot(a.page, 'share-07-key-changed');
  await changed.getByRole('button', { name: 'Cancel' }).click();
  await changed.waitFor({ state: 'detached' });
  assert.equal((await cloud.control('GET', '/requests')).filter((r) => r.path === '/shares/invite').length, invitesBefore, 'nothing sealed to the new key');
  assert.equal(await bobRow.count(), 0);

  const texts = [...a.consoleErrors, ...b.consoleErrors].join('\n');
  assert.ok(!texts.includes(PASSPHRASE) && !texts.includes(BOB_COPY_PASSWORD), 'no secret in the console');
});
