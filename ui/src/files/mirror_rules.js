// The mirror panel's pure parts: the folder pair the form builds, the saved list
// merged with what this panel saved, running mirrors by folder pair, and the
// texts of the initial-sync preview.
export const TRASH_FOLDER = '.tessaline-trash';
const PREVIEW_LIMIT = 200;

export const EMPTY_SPEC = Object.freeze({ local: '', remote: '', soft_delete: true, excludes: [], conflict_resolution: 'local' });

export const CONFLICT_CHOICES = [
  { value: 'local', label: 'Local wins (overwrite remote)' },
  { value: 'remote', label: 'Remote wins (overwrite local)' },
  { value: 'newer', label: 'Newer mtime wins' },
];

export const mirrorKey = (spec) => `${spec?.local ?? ''}|${spec?.remote ?? ''}`;

// One pattern per line, trimmed; empty lines dropped.
export function parseExcludes(text) {
  return String(text ?? '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

// The mirror record the back end gets: every field present, "local" when no
// conflict rule was chosen.
export function normalSpec(spec) {
  return {
    local: spec.local,
    remote: spec.remote,
    soft_delete: spec.soft_delete !== false,
    excludes: Array.isArray(spec.excludes) ? spec.excludes : [],
    conflict_resolution: spec.conflict_resolution || 'local',
  };
}

// The form's spec for a dry run, or the error text when a path is missing.
export function specFromForm(form, excludesText) {
  const local = String(form.local ?? '').trim();
  const remote = String(form.remote ?? '').trim();
  if (!local || !remote) return { error: 'Local and remote paths are required.' };
  return { spec: normalSpec({ ...form, local, remote, excludes: parseExcludes(excludesText) }) };
}

// `list` with `spec` in place of the entry of the same key, or appended.
export function withSpec(list, spec) {
  const key = mirrorKey(spec);
  const at = list.findIndex((s) => mirrorKey(s) === key);
  if (at < 0) return [...list, spec];
  const next = list.slice();
  next[at] = spec;
  return next;
}

// The saved mirrors shown: the server's, each replaced by what this panel
// saved under the same key, then the new ones.
export function savedList(configured, added) {
  return added.reduce(withSpec, Array.isArray(configured) ? configured : []);
}

// Running mirrors: id to record, and folder pair to id.
export function runningFromList(list) {
  const byId = new Map();
  const byKey = new Map();
  for (const r of Array.isArray(list) ? list : []) {
    if (!r || r.id === undefined) continue;
    byId.set(r.id, r);
    byKey.set(mirrorKey(r), r.id);
  }
  return { byId, byKey };
}

export function withMirrorUpdate(running, record) {
  if (!record || typeof record !== 'object' || record.id === undefined || record.id === null) return running;
  const byId = new Map(running.byId);
  const byKey = new Map(running.byKey);
  const key = mirrorKey(record);
  if (record.state === 'stopped') {
    byId.delete(record.id);
    if (byKey.get(key) === record.id) byKey.delete(key);
  } else {
    byId.set(record.id, record);
    byKey.set(key, record.id);
  }
  return { byId, byKey };
}

// Running mirrors that match no saved spec.
export function adHocMirrors(running, saved) {
  const keys = new Set(saved.map(mirrorKey));
  return [...running.byId.values()].filter((r) => !keys.has(mirrorKey(r)));
}

export function planSize(n) {
  const v = Number(n) || 0;
  if (v < 1024) return `${v} B`;
  if (v < 1024 ** 2) return `${(v / 1024).toFixed(1)} KB`;
  if (v < 1024 ** 3) return `${(v / 1024 ** 2).toFixed(1)} MB`;
  return `${(v / 1024 ** 3).toFixed(2)} GB`;
}

export function actionBadge(action) {
  const a = String(action ?? '');
  return `${a.startsWith('download-') ? '↓' : '↑'} ${a.endsWith('-new') ? 'new' : 'mod'}`;
}

// The "Heads up" box of a plan: null for an empty plan, else its tone and
// its parts (bold ones marked) in reading order.
export function headsUp(plan, spec) {
  const entries = plan?.entries ?? [];
  if (entries.length === 0) return null;
  const m = entries.filter((e) => e.action === 'download-modified').length;
  if (m > 0) {
    return {
      tone: 'warn',
      parts: [
        `${m} file${m === 1 ? '' : 's'} marked ↓ mod will be `,
        { bold: 'overwritten locally' },
        ' with the remote copy. ',
        `If you edit any of these during the sync, your changes can be lost silently — there's no re-compare between scan and transfer. Save / close editors first, or change conflict mode (currently ${spec?.conflict_resolution || 'local'}).`,
      ],
    };
  }
  return {
    tone: 'info',
    parts: [
      'Initial sync is one decision per file based on this scan. If you edit a file locally ',
      { bold: 'before the transfer phase finishes' },
      ', the change may be silently overwritten by the remote copy. Best to pause edits until the live watcher kicks in.',
    ],
  };
}

// The preview's shown entries and the line for the rest.
export function previewRows(plan) {
  const entries = plan?.entries ?? [];
  const more = entries.length - PREVIEW_LIMIT;
  return { shown: entries.slice(0, PREVIEW_LIMIT), moreLine: more > 0 ? `… ${more} more` : null };
}

export const previewFooter = (plan) => `${(plan?.entries ?? []).length} files · ${planSize(plan?.total_bytes)}`;

export const headerCounts = (runningCount, savedCount) => `${runningCount} running · ${savedCount} saved`;

// Progress of an initial sync in whole percent, or null when unknown.
export function syncPercent(r) {
  if (r?.state !== 'initial-sync' || !(r.transfer_total > 0)) return null;
  return Math.round((r.transfer_done * 100) / r.transfer_total);
}

export function mirrorEventTone(event) {
  const e = String(event ?? '');
  if (e === 'upload') return 'ok';
  if (e === 'download') return 'info';
  if (e === 'soft-delete' || e === 'delete') return 'warn';
  if (e.endsWith('-fail')) return 'err';
  return 'none';
}
