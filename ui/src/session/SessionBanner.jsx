// The banner over a session's terminals while its connection is down: the
// state's text and its actions (cancel or run the automatic reconnect now,
// reconnect, close).
import { focusRing } from '../shell/controls/index.js';

const BANNER_TONES = {
  red: 'border-red-500/30 bg-red-500/10 text-red-200',
  amber: 'border-amber-500/30 bg-amber-500/10 text-amber-200',
  indigo: 'border-indigo-500/30 bg-indigo-500/10 text-indigo-200',
};

export function SessionBanner({ banner, onCancel, onNow, onReconnect, onClose }) {
  const actions = {
    cancel: ['Cancel', onCancel],
    now: ['Now', onNow],
    reconnect: ['Reconnect', onReconnect],
    close: ['Close', onClose],
  };
  return (
    <div
      role="status"
      data-testid="session-banner"
      className={`flex shrink-0 items-center gap-3 border-b px-3 py-1.5 text-xs ${BANNER_TONES[banner.tone]}`}
    >
      <span className="min-w-0 flex-1 truncate" title={banner.text}>
        {banner.text}
      </span>
      {banner.actions.map((a) => (
        <button
          key={a}
          type="button"
          onClick={actions[a][1]}
          className={`rounded px-2 py-0.5 font-medium hover:bg-white/10 ${focusRing}`}
        >
          {actions[a][0]}
        </button>
      ))}
    </div>
  );
}

