// What a session shows until its first connection is up, and after a failed
// one: the server's name, the state, the connection log and the prompts.
import { useEffect, useRef } from 'react';
import { LoaderCircle, RotateCw, ServerCrash, X } from 'lucide-react';
import { Button, PasswordField } from '../shell/controls/index.js';
import { PromptStack } from './PromptCards.jsx';

function logLineClass(type) {
  if (type === 'error') return 'text-red-400';
  if (type === 'success') return 'text-primary';
  return 'text-muted';
}

export function ConnectionScreen({ flow, fontSize, prompts, promptHandlers, onReconnect, onClose, onPassword }) {
  const failed = flow.status === 'failed';
  const logRef = useRef(null);
  useEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [flow.log.length, Boolean(prompts.hostKey || prompts.kbi)]);

  return (
    <div className="flex h-full w-full flex-col items-center overflow-y-auto px-6 py-6 custom-scrollbar" data-testid="connection-screen">
      <div className="flex w-full max-w-2xl flex-col gap-5">
        <header className="flex items-center gap-3">
          <div
            className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg border ${
              failed ? 'border-red-500/30 bg-red-500/10 text-red-400' : 'border-primary/30 bg-primary/10 text-primary'
            }`}
          >
            {failed ? <ServerCrash size={20} aria-hidden="true" /> : <LoaderCircle size={20} className="animate-spin" aria-hidden="true" />}
          </div>
          <div className="min-w-0">
            <h2 className="truncate text-lg font-semibold text-fg" title={flow.session.serverName}>
              {flow.session.serverName}
            </h2>
            <p className={`text-sm ${failed ? 'text-red-400' : 'text-muted'}`} data-testid="connection-state">
              {failed ? 'Connection Failed' : 'Establishing Connection...'}
            </p>
          </div>
        </header>

        {failed && (
          <div className="flex flex-wrap items-end gap-2">
            {flow.authFailed && (
              <PasswordField
                autoFocus
                placeholder="Password..."
                aria-label="Password"
                className="min-w-[192px] flex-1"
                value={flow.typedPassword}
                onChange={(e) => onPassword(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') onReconnect();
                }}
              />
            )}
            <Button variant="primary" icon={RotateCw} onClick={onReconnect}>
              Reconnect
            </Button>
            <Button icon={X} onClick={onClose}>
              Close Session
            </Button>
          </div>
        )}

        <div
          ref={logRef}
          role="log"
          aria-label="Connection log"
          data-testid="connection-log"
          className={`${prompts.hostKey || prompts.kbi ? 'max-h-[25vh]' : 'max-h-[45vh]'} min-h-[96px] select-text overflow-y-auto rounded-lg border border-line bg-overlay p-3 font-mono custom-scrollbar`}
          style={{ fontSize: `${fontSize}px`, lineHeight: 1.5 }}
        >
          {flow.log.length === 0 ? (
            <p className="text-faint">Waiting for the server…</p>
          ) : (
            flow.log.map((entry, i) => (
              <p key={i} className={`whitespace-pre-wrap break-words ${logLineClass(entry.type)}`}>
                <span className="text-faint">[{entry.time}]</span> {entry.msg}
              </p>
            ))
          )}
        </div>

        <PromptStack prompts={prompts} handlers={promptHandlers} />
      </div>
    </div>
  );
}
