// The command history popup after 100,000 commands were recorded, in
// Debian's chromium against the test bridge, the real back end and a
// loopback sshd: from a keystroke in the popup's search field to the frame
// after the list shows the new answer (the popup's 60 ms debounce included;
// the figures without it are printed beside). The history table keeps its
// newest 1000 rows, so the search runs over those; the popup asks for at
// most 200. Prints the figures; asserts nothing about time.
//
//   node bench/history_popup_bench.mjs [commands]     (default 100000)
import { startSshd } from '../tests/ui/support/sshd.mjs';
import { openFilledProfile, openSession, sshdServer } from '../tests/ui/support/inventory_steps.mjs';
import { benchContext, ms, stats } from './bench_page_steps.mjs';

const COMMANDS = Number(process.argv[2] ?? 100_000) || 100_000;
const FILL_CONCURRENCY = 16;
const DEBOUNCE_MS = 60;
const WORDS = ['apt', 'docker', 'systemctl', 'journalctl', 'tail', 'grep', 'rsync', 'kubectl', 'git', 'du'];
const KEYSTROKES = [...'apt --run 9999', ...Array(14).fill('Backspace'), ...'item-97', ...Array(7).fill('Backspace')];
const ROUNDS = 5;
const KEY_GUARD_MS = 10_000;

async function fillHistory(invoke, serverId) {
  let next = 0;
  const worker = async () => {
    while (next < COMMANDS) {
      const i = next++;
      await invoke('cmd_history_add', { serverId, serverName: 'Bench', command: `${WORDS[i % WORDS.length]} --run ${i} /var/log/item-${i % 977}` });
    }
  };
  const started = Date.now();
  await Promise.all(Array.from({ length: FILL_CONCURRENCY }, worker));
  return Date.now() - started;
}

// The list's signature: the number shown and the first command.
const signatureOf = (rows) => `${rows.length}|${rows[0]?.command ?? ''}`;

// Resolves with the time from the next keydown to the frame after the list
// shows `expected`, or what it shows when it does not within the guard.
let probeSeq = 0;
async function armProbe(page, expected) {
  const seq = ++probeSeq;
  const done = page.evaluate(
    ({ guard, want, seq }) =>
      new Promise((resolve) => {
        const popup = document.querySelector('[data-testid=history-popup]');
        const signature = () => {
          const first = popup.querySelector('[role=option] > div');
          return `${popup.querySelector('[data-testid=history-count]').textContent}|${first ? first.textContent : ''}`;
        };
        let start = null;
        const onKey = (e) => {
          start = e.timeStamp;
          window.removeEventListener('keydown', onKey, true);
        };
        window.addEventListener('keydown', onKey, true);
        const observer = new MutationObserver(() => {
          if (start === null || signature() !== want) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
        });
        observer.observe(popup, { childList: true, subtree: true, characterData: true });
        window.__historyProbe = seq;
        setTimeout(() => {
          observer.disconnect();
          resolve({ missed: signature() });
        }, guard);
      }),
    { guard: KEY_GUARD_MS, want: expected, seq },
  );
  // The key goes out only once the probe listens for it.
  await page.waitForFunction((n) => window.__historyProbe === n, seq);
  return { done };
}

const ctx = benchContext();
try {
  const sshd = await startSshd(ctx);
  const app = await openFilledProfile(ctx, 'history-bench', { fill: (invoke) => invoke('add_server', sshdServer('Bench', sshd)) });
  const { page } = app;
  const [server] = await app.invoke('get_servers', {});
  const fillMs = await fillHistory(app.invoke, server.id);
  const stored = (await app.invoke('cmd_history_list', { query: null, limit: 1000 })).length;
  await openSession(page, 'Bench');

  await page.locator('[data-terminal-id]:visible').first().click();
  await page.keyboard.press('Control+r');
  await page.getByTestId('history-popup').getByRole('option').first().waitFor();
  const times = [];
  let skipped = 0;
  let search = '';
  let shown = signatureOf(await app.invoke('cmd_history_list', { query: null, limit: 200 }));
  for (let round = 0; round < ROUNDS; round++) {
    for (const key of KEYSTROKES) {
      search = key === 'Backspace' ? search.slice(0, -1) : search + key;
      const expected = signatureOf(await app.invoke('cmd_history_list', { query: search || null, limit: 200 }));
      // Only keystrokes that change what the list shows are timed.
      if (expected === shown) {
        await (key === 'Backspace' ? page.keyboard.press(key) : page.keyboard.type(key));
        await page.waitForTimeout(DEBOUNCE_MS * 3);
        skipped += 1;
        continue;
      }
      const probe = await armProbe(page, expected);
      await (key === 'Backspace' ? page.keyboard.press(key) : page.keyboard.type(key));
      const t = await probe.done;
      if (typeof t !== 'number') throw new Error(`the list did not show the answer for "${search}": wanted ${expected}, shows ${t.missed}`);
      times.push(t);
      shown = expected;
    }
  }
  const s = stats(times);
  console.log(`history popup, ${COMMANDS} commands recorded in ${(fillMs / 1000).toFixed(1)} s; rows kept by the table: ${stored}`);
  console.log(`keystroke → list updated (${s.n} keystrokes timed; ${skipped} that leave the list as it was are not):`);
  console.log(`  min ${ms(s.min)}  median ${ms(s.median)}  p90 ${ms(s.p90)}  max ${ms(s.max)}`);
  console.log(`  without the ${DEBOUNCE_MS} ms debounce: median ${ms(s.median - DEBOUNCE_MS)}  p90 ${ms(s.p90 - DEBOUNCE_MS)}`);
} finally {
  await ctx.close();
}
