// Several sessions open at once: only the selected one is on screen and takes
// the keys, the other views show only themselves and take their own clicks,
// and the remote file pane shows every file name whole, at the three window
// sizes a user has.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bridgeSkip, openApp, shot, until, VIEWPORT_LARGE, VIEWPORT_MIN } from './support/harness.mjs';
import { startSshd } from './support/sshd.mjs';
import { createProfileInPage, lockAndUnlock, serverArgs } from './support/profile_setup.mjs';
import { paintedTerminalParts, settleSession, terminalRows, typeInTerminal, typeKeys, waitForRow } from './support/session_steps.mjs';

const VIEWPORTS = [{ width: 1280, height: 800 }, VIEWPORT_LARGE, VIEWPORT_MIN];
const NAMES = ['lo-A', 'lo-B', 'lo-C'];
// Names of up to twenty characters, as people name files.
const FILE_NAMES = ['quarterly-report.pdf', 'deploy_pipeline.yaml', 'notes-2026-12-16.txt', 'Makefile'];

const tabOf = (page, i) => page.getByTestId(`tab-session-${i + 1}`);

async function selectTab(page, i) {
  await tabOf(page, i).locator('button').first().click();
  await until(async () => (await tabOf(page, i).getAttribute('aria-selected')) === 'true', `tab ${NAMES[i]} selected`);
}

// The rows of each session's terminal, read while that session is shown.
async function rowsOfEach(page) {
  const out = [];
  for (let i = 0; i < NAMES.length; i++) {
    await selectTab(page, i);
    out.push(await terminalRows(page));
  }
  return out;
}

const OTHER_VIEWS = [
  { name: 'Logins', open: (page) => page.getByTestId('rail-vault').click(), view: 'logins-view' },
  { name: 'Library', open: (page) => page.getByTestId('rail-library').click(), view: 'library-view' },
  { name: 'Monitor', open: (page) => page.getByTestId('rail-monitor').click(), view: 'monitor-view' },
  { name: 'Settings', open: (page) => page.getByTestId('rail-settings').click(), view: 'settings-view' },
  { name: 'Wall', open: (page) => page.getByRole('button', { name: 'Wall pinboard' }).click(), view: 'wall-view' },
];

for (const viewport of VIEWPORTS) {
  const size = `${viewport.width}x${viewport.height}`;
  test(`three sessions at ${size}: the selected one alone is shown and typed into`, { skip: bridgeSkip }, async (t) => {
    const sshd = await startSshd(t);
    const app = await openApp(t, { viewport });
    const { page } = app;
    await createProfileInPage(page);
    for (const name of NAMES) {
      await app.invoke('add_server', serverArgs({ name, port: sshd.port, username: sshd.user, password: sshd.password, autostart: true }));
    }
    await lockAndUnlock(page);
    await tabOf(page, 2).waitFor();

    await t.test('clicking the shown terminal and typing reaches that tab’s shell', async () => {
      for (let i = 0; i < NAMES.length; i++) {
        await selectTab(page, i);
        await settleSession(page);
        await typeInTerminal(page, `export MARK=${NAMES[i]}\n`);
      }
    });

    await t.test('each tab, selected and typed into without a click, prints its own mark', async () => {
      for (let i = 0; i < NAMES.length; i++) {
        await selectTab(page, i);
        await typeKeys(page, 'echo mark:$MARK\n');
        await waitForRow(page, (row) => row.trim() === `mark:${NAMES[i]}`);
      }
      await shot(page, `screen-${size}-01-own-mark`);
      const rows = await rowsOfEach(page);
      for (let i = 0; i < NAMES.length; i++) {
        const marks = rows[i].map((r) => r.trim()).filter((r) => r.startsWith('mark:'));
        assert.deepEqual(marks, [`mark:${NAMES[i]}`], `${NAMES[i]} shows only its own mark`);
      }
    });

    await t.test('the servers view is not painted over, and a click on a card opens that card', async () => {
      await page.getByTestId('rail-nodes').click();
      const view = page.getByTestId('servers-view');
      await view.waitFor();
      await shot(page, `screen-${size}-02-servers`);
      assert.deepEqual(await paintedTerminalParts(page, await view.boundingBox()), []);
      const card = page.getByTestId('server-card').filter({ hasText: 'lo-B' });
      const box = await card.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await until(async () => (await tabOf(page, 1).getAttribute('aria-selected')) === 'true', 'the lo-B card opened its tab');
    });

    for (const other of OTHER_VIEWS) {
      await t.test(`the ${other.name} view shows only itself and takes its own clicks`, async () => {
        await other.open(page);
        const view = page.getByTestId(other.view);
        await view.waitFor();
        const box = await view.boundingBox();
        assert.deepEqual(await paintedTerminalParts(page, box), []);
        const hit = await page.evaluate(
          ({ x, y, id }) => Boolean(document.elementFromPoint(x, y)?.closest(`[data-testid="${id}"]`)),
          { x: box.x + box.width / 2, y: box.y + box.height / 2, id: other.view },
        );
        assert.ok(hit, `a click at the centre of ${other.name} lands in it`);
        await shot(page, `screen-${size}-03-${other.name.toLowerCase()}`);
      });
    }

    await t.test('no console errors', () => {
      assert.deepEqual(app.consoleErrors, []);
    });
  });
}

for (const viewport of VIEWPORTS) {
  const size = `${viewport.width}x${viewport.height}`;
  test(`the remote file pane at ${size} shows each file name whole`, { skip: bridgeSkip }, async (t) => {
    const sshd = await startSshd(t);
    const app = await openApp(t, { viewport });
    const { page } = app;
    await createProfileInPage(page);
    await app.invoke('add_server', serverArgs({ name: 'lo', port: sshd.port, username: sshd.user, password: sshd.password }));
    await lockAndUnlock(page);
    await page.getByTestId('server-card').filter({ hasText: 'lo' }).click();
    await settleSession(page);

    await t.test('the remote file pane at its first width shows each file name whole', async () => {
      const folder = mkdtempSync(path.join(tmpdir(), 'tessaline-names-'));
      chmodSync(folder, 0o755);
      t.after(() => rmSync(folder, { recursive: true, force: true }));
      for (const name of FILE_NAMES) writeFileSync(path.join(folder, name), `${name}\n`);
      mkdirSync(path.join(folder, 'shared-assets-2026'));
      const session = page.locator('[data-session-id="session-1"]');
      await session.getByRole('button', { name: 'SFTP — file browser' }).click();
      await session.getByRole('tab', { name: 'Remote' }).click();
      const remote = session.getByTestId('file-pane-remote');
      await until(async () => Boolean(await remote.getAttribute('data-fs-current-path')), 'the remote pane listed its first folder');
      const field = remote.getByLabel('Path', { exact: true });
      await field.fill(folder);
      await field.press('Enter');
      await remote.locator('[data-fs-row-path$="/Makefile"]').waitFor();
      await shot(page, `screen-${size}-04-remote-names`);
      const cut = await remote.locator('[data-fs-row-path]').evaluateAll((rows) =>
        rows
          .map((r) => r.querySelector('[role=cell] span.truncate'))
          .filter((span) => span.getBoundingClientRect().width === 0 || span.scrollWidth > span.clientWidth)
          .map((span) => span.textContent),
      );
      assert.deepEqual(cut, [], 'no file name is cut');
      // A changed column too narrow for the whole time still shows the whole day (a pane too
      // narrow for the column shows none).
      const days = await remote.locator('[data-changed-day]').evaluateAll((spans) =>
        spans.map((span) => {
          const cell = span.parentElement.getBoundingClientRect();
          const day = span.getBoundingClientRect();
          return { text: span.textContent, whole: day.width > 0 && day.right <= cell.right + 0.5 && day.top >= cell.top - 0.5 };
        }),
      );
      if (viewport.width >= 1920) assert.ok(days.length > 0, 'the pane shows the changed column');
      assert.deepEqual(days.filter((d) => !d.whole).map((d) => d.text), [], 'no changed day is cut');
      for (const label of ['Select', 'Options']) {
        const boxes = await remote.getByRole('button', { name: label, exact: true }).evaluateAll((els) =>
          els.map((el) => {
            const r = el.getBoundingClientRect();
            const pane = el.closest('[data-fs-pane]').getBoundingClientRect();
            return r.width > 0 && r.right <= pane.right + 0.5;
          }),
        );
        assert.ok(boxes.length > 0 && boxes.every(Boolean), `every row keeps its ${label} button inside the pane`);
      }
    });

    await t.test('no console errors', () => {
      assert.deepEqual(app.consoleErrors, []);
    });
  });
}
