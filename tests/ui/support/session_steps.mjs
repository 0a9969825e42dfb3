// Steps of the session scenarios and the terminal draw benchmark: from a
// fresh page to a session, and reading what the terminal widget drew.
import assert from 'node:assert/strict';
import { installRowReader } from './terminal_rows.mjs';

// Guards against a page that never gets there; not measurements.
const STEP_GUARD_MS = 30_000;
const POLL_MS = 50;

// The rows of the terminal the user sees (the active one of the shown
// session), as text. Hidden sessions and tabs are visibility:hidden.
export async function terminalRows(page) {
  await page.evaluate(installRowReader);
  return page.evaluate(() => {
    for (const term of document.querySelectorAll('[data-terminal-id]')) {
      const box = term.getBoundingClientRect();
      if (box.width === 0 || getComputedStyle(term).visibility === 'hidden') continue;
      const rows = window.__terminalRowsOf(term);
      if (rows) return rows;
    }
    return [];
  });
}

// The rows one terminal shows, by its id, shown or not.
export async function rowsOfTerminal(page, terminalId) {
  await page.evaluate(installRowReader);
  return page.evaluate((id) => {
    const term = document.querySelector(`[data-terminal-id="${id}"]`);
    return (term && window.__terminalRowsOf(term)) || [];
  }, terminalId);
}

// Bright pixels inside each box of a screenshot of the page, counted by the
// page itself from the PNG (so what is counted is what was composited). A
// pixel counts when each of its channels is above `minChannel` and their sum
// is above `minSum`.
export async function brightPixels(page, boxes, { minChannel = -1, minSum = -1 } = {}) {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(
    async ({ data, areas, rule }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return areas.map((a) => {
        const px = ctx.getImageData(Math.round(a.x), Math.round(a.y), Math.round(a.width), Math.round(a.height)).data;
        let n = 0;
        for (let i = 0; i < px.length; i += 4) {
          const [r, g, b] = [px[i], px[i + 1], px[i + 2]];
          if (Math.min(r, g, b) > rule.minChannel && r + g + b > rule.minSum) n++;
        }
        return n;
      });
    },
    { data: png, areas: boxes, rule: { minChannel, minSum } },
  );
}

// Where the shown terminal's drawn rows (DOM renderer) show `text`: the
// text's width and its row's height; null when no row is drawn as text (the
// GPU renderer draws into a canvas instead).
export async function drawnTextBox(page, text) {
  return page.evaluate((want) => {
    for (const row of document.querySelectorAll('[data-terminal-id] .xterm-rows > div')) {
      const rowBox = row.getBoundingClientRect();
      const at = row.textContent.indexOf(want);
      if (rowBox.width === 0 || at < 0) continue;
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      let seen = 0;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const len = node.textContent.length;
        if (seen <= at && at < seen + len) range.setStart(node, at - seen);
        if (seen < at + want.length && at + want.length <= seen + len) range.setEnd(node, at + want.length - seen);
        seen += len;
      }
      const box = range.getBoundingClientRect();
      return { x: box.x, y: rowBox.y, width: box.width, height: rowBox.height };
    }
    return null;
  }, text);
}

// All rows of every terminal of the page, for counting output lines.
export async function allTerminalRows(page) {
  await page.evaluate(installRowReader);
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-terminal-id]')].flatMap((term) => window.__terminalRowsOf(term) || []),
  );
}

export async function waitForRow(page, match, guardMs = STEP_GUARD_MS) {
  const until = Date.now() + guardMs;
  let rows = [];
  while (Date.now() < until) {
    rows = await terminalRows(page);
    if (rows.some(match)) return rows;
    await page.waitForTimeout(POLL_MS);
  }
  assert.fail(`no terminal row matched; last rows:\n${rows.join('\n')}`);
}

// Keyboard input goes to the focused widget, as a user types it.
export async function typeInTerminal(page, text) {
  await page.locator('[data-terminal-id]:visible').first().click();
  for (const part of text.split(/(\n)/)) {
    if (part === '\n') await page.keyboard.press('Enter');
    else if (part) await page.keyboard.type(part);
  }
}

export async function acceptHostKey(page, button = 'Accept & save') {
  const card = page.getByTestId('host-key-card');
  await card.waitFor({ timeout: STEP_GUARD_MS });
  await card.getByRole('button', { name: button }).click();
  await card.waitFor({ state: 'detached', timeout: STEP_GUARD_MS });
}

// The quick-connect form with a password login to the loopback sshd.
export async function openQuickConnect(page, sshd) {
  await page.getByRole('button', { name: 'Quick connect' }).click();
  const dialog = page.getByTestId('quick-connect-form');
  await dialog.waitFor({ timeout: STEP_GUARD_MS });
  await dialog.getByLabel('Host', { exact: true }).fill(sshd.host);
  await dialog.getByLabel('Port', { exact: true }).fill(String(sshd.port));
  await dialog.getByLabel('Username', { exact: true }).fill(sshd.user);
  await dialog.getByLabel('Password', { exact: true }).fill(sshd.password);
  await dialog.getByRole('button', { name: 'Connect' }).click();
  await dialog.waitFor({ state: 'detached', timeout: STEP_GUARD_MS });
}

// Elements of the shown session view that stick out of the window.
export async function sessionOverflow(page) {
  return page.evaluate(() => {
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    const out = [];
    for (const view of document.querySelectorAll('[data-testid=session-view]')) {
      if (getComputedStyle(view).visibility === 'hidden') continue;
      for (const el of view.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
        if (el.closest('.xterm-helpers')) continue;
        if (r.right > vw + 1 || r.bottom > vh + 1) out.push(`${el.tagName.toLowerCase()}.${String(el.className).slice(0, 50)}`);
      }
    }
    return out.slice(0, 20);
  });
}

// Types as a user does into whatever has the keyboard, without clicking.
export async function typeKeys(page, text) {
  for (const part of text.split(/(\n)/)) {
    if (part === '\n') await page.keyboard.press('Enter');
    else if (part) await page.keyboard.type(part);
  }
}

// Brings the shown session to its shell prompt, accepting its host key when
// it asks (several sessions to the same sshd each ask once).
export async function settleSession(page) {
  const until = Date.now() + STEP_GUARD_MS;
  while (Date.now() < until) {
    const card = page.locator('[data-testid=host-key-card]:visible');
    if ((await card.count()) > 0) {
      await card.getByRole('button', { name: 'Accept & save' }).click();
      continue;
    }
    const rows = await terminalRows(page);
    if (rows.some((row) => /\$\s*$/.test(row))) return;
    await page.waitForTimeout(POLL_MS);
  }
  // Say what the session showed instead, so a failure names its cause.
  const banner = page.locator('[data-testid=session-banner]:visible');
  const said = (await banner.count()) > 0 ? await banner.first().innerText() : '';
  const last = (await terminalRows(page)).filter((row) => row.trim()).slice(-3);
  // With no terminal shown, the shown pane's own words say where the session stopped.
  const pane = await page.evaluate(() => {
    for (const el of document.querySelectorAll('[data-testid^=session-pane-]')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && getComputedStyle(el).visibility !== 'hidden') return el.innerText.replace(/\s+/g, ' ').trim().slice(0, 300);
    }
    return '';
  });
  assert.fail(
    `the shown session never reached its prompt (banner: ${JSON.stringify(said)}, last rows: ${JSON.stringify(last)}, pane: ${JSON.stringify(pane)})`,
  );
}

// Elements of terminals that the page paints (not visibility:hidden, with a
// box) inside the given area, as short descriptions.
export async function paintedTerminalParts(page, box) {
  return page.evaluate((area) => {
    const out = [];
    for (const el of document.querySelectorAll('[data-terminal-id], [data-terminal-id] *')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
      if (r.right <= area.x || r.left >= area.x + area.width || r.bottom <= area.y || r.top >= area.y + area.height) continue;
      out.push(`${el.tagName.toLowerCase()}.${String(el.className).slice(0, 40)}`);
    }
    return out.slice(0, 10);
  }, box);
}
