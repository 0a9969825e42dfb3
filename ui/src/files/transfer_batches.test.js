import { describe, expect, it } from 'vitest';
import { downloadBatch, newBatch, transferWithConflictCheck, uploadBatch, uploadDropped } from './transfer_batches.js';
import { cardStatusText, withRecord, withoutRecord } from './progress_list.js';

// A back end whose targets in `existing` answer "EXISTS:" unless overwrite.
function fakeBackEnd({ existing = [], failing = {}, picked = null } = {}) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'select_local_folder') return picked;
    const target = cmd.includes('download') ? args.localPath : args.remotePath;
    const key = cmd.includes('download') ? args.remotePath : args.localPath;
    if (failing[key]) throw failing[key];
    if (!args.overwrite && existing.includes(target)) throw `EXISTS:${target}`;
    return null;
  };
  return { calls, invoke };
}

function harness(backEnd, answers = []) {
  const notices = [];
  const asked = [];
  return {
    notices,
    asked,
    deps: {
      invoke: backEnd.invoke,
      prompt: async (q) => {
        asked.push(q);
        return answers.shift() ?? 'cancel';
      },
      notify: (msg, type) => notices.push([type, msg]),
    },
  };
}

const file = (name, dir = '/l') => ({ name, path: `${dir}/${name}`, isDir: false });
const folder = (name, dir = '/l') => ({ name, path: `${dir}/${name}`, isDir: true });

describe('one conflict-aware step', () => {
  it.each([
    ['no clash', [], 'ask', [], 'done', [false]],
    ['clash, overwrite', ['x'], 'ask', ['overwrite'], 'done', [false, true]],
    ['clash, skip', ['x'], 'ask', ['skip'], 'skipped', [false]],
    ['clash, cancel', ['x'], 'ask', ['cancel'], 'cancelled', [false]],
    ['remembered overwrite-all', ['x'], 'overwrite-all', [], 'done', [true]],
    ['remembered skip-all', ['x'], 'skip-all', [], 'skipped', [false]],
  ])('%s', async (_, existing, kind, answers, outcome, flags) => {
    const seen = [];
    const run = async (overwrite) => {
      seen.push(overwrite);
      if (!overwrite && existing.length) throw 'EXISTS:x';
    };
    const batch = { kind };
    const prompt = async () => answers.shift();
    expect(await transferWithConflictCheck(run, { name: 'x', direction: 'upload', batchSize: 1, batch, prompt })).toBe(outcome);
    expect(seen).toEqual(flags);
  });

  it('other failures pass on without a question', async () => {
    const batch = newBatch();
    let asked = false;
    const run = async () => {
      throw 'write: disk full';
    };
    await expect(
      transferWithConflictCheck(run, { name: 'x', direction: 'upload', batchSize: 1, batch, prompt: async () => (asked = true) }),
    ).rejects.toBe('write: disk full');
    expect(asked).toBe(false);
  });
});

describe('batch upload', () => {
  const three = [file('a'), file('b'), file('c')];
  it.each([
    ['overwrite-all', ['overwrite-all'], 3, 'Uploaded 3 of 3 items', 1],
    ['skip-all', ['skip-all'], 1, 'Uploaded 1 of 3 items', 1],
  ])('three files, two clash, %s', async (_, answers, done, closing, questions) => {
    const be = fakeBackEnd({ existing: ['/srv/a', '/srv/b'] });
    const h = harness(be, answers);
    const r = await uploadBatch(three, { sessionId: 's', destination: '/srv/' }, h.deps);
    expect(r.done).toBe(done);
    expect(h.asked).toEqual(Array(questions).fill({ name: 'a', direction: 'upload', batchSize: 3 }));
    expect(h.notices[0]).toEqual(['info', 'Uploading 3 files…']);
    expect(h.notices.at(-1)).toEqual(['success', closing]);
  });

  it('cancel at the first clash of five ends the batch', async () => {
    const five = ['a', 'b', 'c', 'd', 'e'].map((n) => file(n));
    const h = harness(fakeBackEnd({ existing: ['/srv/a'] }), ['cancel']);
    await uploadBatch(five, { sessionId: 's', destination: '/srv' }, h.deps);
    expect(h.notices.at(-1)).toEqual(['info', 'Upload batch cancelled']);
    const h2 = harness(fakeBackEnd({ existing: ['/srv/c'] }), ['cancel']);
    await uploadBatch(five, { sessionId: 's', destination: '/srv' }, h2.deps);
    expect(h2.notices.at(-1)).toEqual(['success', 'Uploaded 2 of 5 items']);
  });

  it('folders go to the folder command with the destination itself', async () => {
    const be = fakeBackEnd();
    const h = harness(be);
    await uploadBatch([folder('tree'), file('x')], { sessionId: 's', destination: '/srv//' }, h.deps);
    expect(be.calls).toEqual([
      ['sftp_upload_dir', { sessionId: 's', localPath: '/l/tree', remotePath: '/srv', overwrite: false }],
      ['sftp_upload_file', { sessionId: 's', localPath: '/l/x', remotePath: '/srv/x', overwrite: false }],
    ]);
  });

  it('needs a remote folder', async () => {
    const h = harness(fakeBackEnd());
    expect(await uploadBatch([file('a')], { sessionId: 's', destination: null }, h.deps)).toBeNull();
    expect(h.notices).toEqual([['error', 'Open a directory in the remote pane first.']]);
  });

  it('a failing item is reported and the batch goes on', async () => {
    const be = fakeBackEnd({ failing: { '/l/b': 'cancelled' } });
    const h = harness(be);
    await uploadBatch([file('a'), file('b'), file('c')], { sessionId: 's', destination: '/srv' }, h.deps);
    expect(h.notices).toContainEqual(['error', 'Upload failed for b: cancelled']);
    expect(h.notices.at(-1)).toEqual(['success', 'Uploaded 2 of 3 items']);
  });
});

describe('batch download', () => {
  it('one file and two folders; Windows destination keeps its separator', async () => {
    const be = fakeBackEnd();
    const h = harness(be);
    const entries = [file('a', '/r'), folder('d1', '/r'), folder('d2', '/r')];
    await downloadBatch(entries, { sessionId: 's', destination: 'C:\\dl\\' }, h.deps);
    expect(h.notices[0]).toEqual(['info', 'Downloading 1 file + 2 folders…']);
    expect(be.calls.map(([c, a]) => [c, a.localPath])).toEqual([
      ['sftp_download_file', 'C:\\dl\\a'],
      ['sftp_download_dir', 'C:\\dl'],
      ['sftp_download_dir', 'C:\\dl'],
    ]);
  });

  it('a local path holds only the last part of a listed name; unsafe names are refused', async () => {
    const be = fakeBackEnd();
    const h = harness(be);
    const entries = [file('../../.bash_aliases', '/r'), file('a/b', '/r'), file('..', '/r'), file('nul\0x', '/r')];
    await downloadBatch(entries, { sessionId: 's', destination: '/home/me/dl' }, h.deps);
    expect(be.calls.map(([, a]) => a.localPath)).toEqual(['/home/me/dl/.bash_aliases', '/home/me/dl/b']);
    expect(h.notices).toContainEqual(['error', 'Download failed for ..: the name cannot be a local file name']);
    expect(h.notices.at(-1)).toEqual(['success', 'Downloaded 2 of 4 items']);
  });

  it('a folder that exists asks once and overwrites into it', async () => {
    const be = fakeBackEnd({ existing: ['/home/me'] });
    const h = harness(be, ['overwrite']);
    await downloadBatch([folder('logs', '/var')], { sessionId: 's', destination: '/home/me' }, h.deps);
    expect(h.asked).toEqual([{ name: 'logs', direction: 'download', batchSize: 1 }]);
    expect(be.calls.at(-1)[1].overwrite).toBe(true);
    expect(h.notices.at(-1)).toEqual(['success', 'Downloaded logs']);
  });

  it.each([
    ['no choice ends silently', null, []],
    ['a picked folder is used', '/picked', [['info', 'Downloading a…'], ['success', 'Downloaded a']]],
  ])('without an opposite folder: %s', async (_, picked, notices) => {
    const be = fakeBackEnd({ picked });
    const h = harness(be);
    await downloadBatch([file('a', '/r')], { sessionId: 's', destination: null }, h.deps);
    expect(h.notices).toEqual(notices);
  });
});

describe('dropped files', () => {
  it('uploads each into the folder, with the name after either separator', async () => {
    const be = fakeBackEnd({ existing: ['/srv/b.txt'] });
    const h = harness(be, ['skip']);
    await uploadDropped(['/tmp/a b.txt', 'C:\\x\\b.txt', '/tmp/dir/'], { sessionId: 's', folder: '/srv/' }, h.deps);
    expect(be.calls.map(([, a]) => a.remotePath)).toEqual(['/srv/a b.txt', '/srv/b.txt', '/srv/file']);
    expect(h.notices).toEqual([
      ['info', 'Uploading a b.txt...'],
      ['success', 'Uploaded a b.txt'],
      ['info', 'Uploading b.txt...'],
      ['info', 'Uploading file...'],
      ['success', 'Uploaded file'],
    ]);
  });
});

describe('progress list', () => {
  it('replaces by id, keeps first-arrival order, ignores records without id', () => {
    let l = [];
    l = withRecord(l, { id: '1', status: 'progress', bytes: 0 });
    l = withRecord(l, { id: '2', status: 'progress' });
    l = withRecord(l, { id: '1', status: 'done', bytes: 5 });
    l = withRecord(l, { status: 'progress' });
    expect(l.map((r) => [r.id, r.status])).toEqual([
      ['1', 'done'],
      ['2', 'progress'],
    ]);
    expect(withoutRecord(l, '1').map((r) => r.id)).toEqual(['2']);
  });

  it.each([
    [{ status: 'error' }, 40, 'x', 'failed'],
    [{ status: 'cancelled' }, 40, 'x', 'cancelled'],
    [{ status: 'progress' }, 40, 'x', '40%'],
    [{ status: 'progress' }, null, '3.0 KB', '3.0 KB'],
  ])('%j', (r, p, b, text) => expect(cardStatusText(r, p, b)).toBe(text));
});
