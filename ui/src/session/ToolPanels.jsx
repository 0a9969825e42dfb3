// The tool panels beside the terminals: the file browser, port forwarding,
// the library and the server information.
import { FolderTree, Info, Library, Network, RotateCw, X } from 'lucide-react';
import { Checkbox, EmptyState, focusRing } from '../shell/controls/index.js';
import { SftpBrowser } from '../files/SftpBrowser.jsx';
import { SessionLibraryPanel } from '../monitor/SessionLibraryPanel.jsx';
import { TunnelPanel } from '../files/TunnelPanel.jsx';
import { InfoPanel } from '../admin/InfoPanel.jsx';

export const TOOL_PANELS = [
  { id: 'sftp', label: 'SFTP', tooltip: 'SFTP — file browser', icon: FolderTree },
  { id: 'tunnels', label: 'Ports', tooltip: 'Ports — port forwarding', icon: Network },
  { id: 'cmds', label: 'Library', tooltip: 'Library — commands & notes', icon: Library },
  { id: 'info', label: 'Info', tooltip: 'Info — server overview', icon: Info },
];

const PANEL_HEADS = {
  sftp: {
    title: 'SFTP File Browser',
    companion: 'sftp',
    switchTip: "Run SFTP over its own dedicated SSH connection instead of sharing the terminal's session",
  },
  tunnels: {
    title: 'Port Forwarding',
    companion: 'fwd',
    switchTip: "Run port-forwarding over its own dedicated SSH connection instead of sharing the terminal's session",
  },
  info: {
    title: 'Server Info',
  },
};


// The saved server's mirrors; an unreadable list counts as none.
function mirrorsOf(text) {
  if (Array.isArray(text)) return text;
  try {
    const v = JSON.parse(text ?? '[]');
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

function statusDot(status) {
  if (status === 'ready') return 'bg-ok';
  if (status === 'failed') return 'bg-danger';
  return 'bg-warn animate-pulse';
}

function DedicatedSwitch({ which, tooltip, on, status, onFlip, onReconnect }) {
  return (
    <div className="flex items-center gap-2">
      <span title={tooltip} className="flex">
        <Checkbox label="Dedicated session" className="text-xs" checked={on} onChange={(e) => onFlip(which, e.target.checked)} />
      </span>
      {on && <span className={`h-2 w-2 rounded-full ${statusDot(status)}`} aria-label={`Dedicated session ${status}`} />}
      {on && (status === 'ready' || status === 'failed') && (
        <button
          type="button"
          title="Reconnect the dedicated session"
          aria-label="Reconnect the dedicated session"
          onClick={() => onReconnect(which)}
          className={`rounded p-1 text-faint hover:bg-white/5 hover:text-fg ${focusRing}`}
        >
          <RotateCw size={12} />
        </button>
      )}
    </div>
  );
}

export function ToolPanel({ panel, hidden, flow, onClose, onFlip, onReconnectCompanion, onOpenContainerTerminal, activeTerminalId }) {
  if (panel === 'cmds') {
    const { session } = flow;
    return (
      <SessionLibraryPanel
        sessionId={session.id}
        serverId={session.serverId ?? 0}
        serverName={session.serverName}
        terminalId={activeTerminalId ?? null}
        onClose={onClose}
        hidden={hidden}
      />
    );
  }
  const head = PANEL_HEADS[panel];
  const Icon = TOOL_PANELS.find((p) => p.id === panel).icon;
  return (
    <section
      aria-label={head.title}
      data-testid={`tool-panel-${panel}`}
      className={`${hidden ? 'hidden' : 'flex'} h-full min-w-0 flex-1 flex-col bg-surface`}
    >
      <header className="shrink-0 border-b border-line">
        <div className="flex h-10 items-center gap-2 px-3">
          <Icon size={14} className="shrink-0 text-faint" aria-hidden="true" />
          <h3 className="min-w-0 flex-1 truncate text-sm font-semibold text-fg">{head.title}</h3>
          <button
            type="button"
            title="Close panel"
            aria-label="Close panel"
            onClick={onClose}
            className={`rounded p-1 text-faint hover:bg-white/5 hover:text-fg ${focusRing}`}
          >
            <X size={14} />
          </button>
        </div>
        {head.companion && (
          <div className="flex h-8 items-center border-t border-line px-3">
            <DedicatedSwitch
              which={head.companion}
              tooltip={head.switchTip}
              on={flow.switches[head.companion]}
              status={flow.companions[head.companion].status}
              onFlip={onFlip}
              onReconnect={onReconnectCompanion}
            />
          </div>
        )}
      </header>
      {panel === 'sftp' ? (
        <div className="flex min-h-0 flex-1">
          <SftpBrowser
            sessionId={flow.session.id}
            disabled={flow.status !== 'connected'}
            serverId={flow.session.serverId ?? 0}
            mirrorsConfig={mirrorsOf(flow.session.mirrors)}
          />
        </div>
      ) : panel === 'tunnels' ? (
        <div className="flex min-h-0 flex-1">
          <TunnelPanel sessionId={flow.session.id} serverId={flow.session.serverId ?? 0} disabled={flow.status !== 'connected'} />
        </div>
      ) : panel === 'info' ? (
        <InfoPanel
          sessionId={flow.session.id}
          disabled={flow.status !== 'connected'}
          visible={!hidden}
          onOpenContainerTerminal={onOpenContainerTerminal}
        />
      ) : (
        <div className="flex flex-1 items-center justify-center overflow-y-auto">
          <EmptyState icon={Icon} title="Not available yet">
            {head.body}
          </EmptyState>
        </div>
      )}
    </section>
  );
}
