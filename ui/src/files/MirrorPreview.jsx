// The initial-sync preview of a mirror: what the first pass would move, with
// a warning where local files would be overwritten.
import { AlertTriangle, Info } from 'lucide-react';
import { Button, Badge } from '../shell/controls/index.js';
import { actionBadge, headsUp, planSize, previewFooter, previewRows } from './mirror_rules.js';

const ACTION_TONE = { 'upload-new': 'ok', 'upload-modified': 'light', 'download-new': 'info', 'download-modified': 'warn' };

export function MirrorPreview({ preview, busy, onCancel, onStart }) {
  const { spec, plan } = preview;
  const box = headsUp(plan, spec);
  const { shown, moreLine } = previewRows(plan);
  return (
    <div data-testid="mirror-preview" className="flex min-h-0 flex-1 flex-col border-b border-line">
      <div className="shrink-0 px-3 pt-3">
        <h4 className="text-sm font-semibold text-fg">Initial sync preview</h4>
        <p className="mt-0.5 break-all font-mono text-xs text-muted">{`${spec.local} → ${spec.remote}`}</p>
        {box && (
          <div className={`mt-2 flex gap-2 rounded-lg border px-3 py-2 text-xs ${box.tone === 'warn' ? 'border-amber-500/40 bg-amber-500/10 text-amber-200' : 'border-sky-500/30 bg-sky-500/10 text-sky-200'}`}>
            {box.tone === 'warn' ? <AlertTriangle size={14} className="mt-px shrink-0" aria-hidden="true" /> : <Info size={14} className="mt-px shrink-0" aria-hidden="true" />}
            <p>
              <span className="font-semibold">Heads up </span>
              {box.parts.map((p, i) => (typeof p === 'string' ? <span key={i}>{p}</span> : <strong key={i}>{p.bold}</strong>))}
            </p>
          </div>
        )}
      </div>
      <ul data-testid="mirror-plan" className="custom-scrollbar mt-2 min-h-[60px] flex-1 overflow-y-auto px-3">
        {shown.length === 0 && <li className="py-2 text-xs text-muted">Already in sync — nothing to move in either direction.</li>}
        {shown.map((e) => (
          <li key={e.path} data-action={e.action} className="flex min-w-0 items-center gap-2 py-0.5 text-xs">
            <Badge look="chip" tone={ACTION_TONE[e.action]} className="w-14 whitespace-nowrap text-center">
              {actionBadge(e.action)}
            </Badge>
            <span className="min-w-0 flex-1 truncate font-mono text-fg" title={e.path}>
              {e.path}
            </span>
            <span className="shrink-0 text-faint">{planSize(e.size)}</span>
          </li>
        ))}
        {moreLine && <li className="py-1 text-xs text-faint">{moreLine}</li>}
      </ul>
      <div className="flex shrink-0 items-center gap-2 border-t border-line px-3 py-2">
        <span className="min-w-0 flex-1 truncate text-xs text-muted">{previewFooter(plan)}</span>
        <Button size="sm" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="sm" variant="primary" disabled={busy} onClick={onStart}>
          Start mirror
        </Button>
      </div>
    </div>
  );
}
