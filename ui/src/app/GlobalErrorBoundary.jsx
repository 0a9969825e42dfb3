// Last line of defence: a fault no panel caught replaces the whole window
// with a page in fixed colours, independent of the theme.
import { Component } from 'react';
import { writeClipboard } from '../shell/controls/CopyButton.jsx';
import { faultDetails, faultMessage, faultReport } from './fault_details.js';

export class GlobalErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null, componentStack: null };
  }

  static getDerivedStateFromError(error) {
    return { error };
  }

  componentDidCatch(error, info) {
    this.setState({ componentStack: info?.componentStack ?? null });
    console.error('[ui] uncaught render error:', error, info?.componentStack);
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    const message = faultMessage(error);
    const details = faultDetails(error, componentStack);
    const copy = () => {
      try {
        writeClipboard(faultReport(error, componentStack));
      } catch {
        // Copying is a courtesy; the details stay on screen.
      }
    };
    return (
      <div className="flex h-full w-full items-center justify-center overflow-auto p-8" style={{ background: '#0a0a0c', color: '#e4e4e7' }}>
        <div className="w-full max-w-2xl">
          <p className="text-xs font-semibold uppercase tracking-widest" style={{ color: '#f87171' }}>
            Something broke in the interface
          </p>
          <h1 className="mt-2 text-2xl font-semibold" style={{ color: '#ffffff' }}>
            The window hit an unexpected error
          </h1>
          <p className="mt-3 text-sm leading-relaxed" style={{ color: '#a1a1aa' }}>
            Your connections and saved profiles are untouched — this is only the on-screen interface. Reloading almost always clears it. If it keeps happening, copy the details below when reporting the bug.
          </p>
          <div className="mt-5 flex flex-wrap gap-2">
            <button type="button" className="rounded-lg px-3 py-1.5 text-sm font-medium" style={{ background: '#60a5fa', color: '#0a0a0c' }} onClick={() => window.location.reload()}>
              Reload the app
            </button>
            <button type="button" className="rounded-lg px-3 py-1.5 text-sm" style={{ background: '#27272a', color: '#ffffff' }} onClick={() => this.setState({ error: null, componentStack: null })}>
              Try to continue
            </button>
            <button type="button" className="rounded-lg px-3 py-1.5 text-sm" style={{ background: '#27272a', color: '#ffffff' }} onClick={copy}>
              Copy details
            </button>
          </div>
          <pre className="mt-5 max-h-80 overflow-auto whitespace-pre-wrap rounded-lg p-4 text-xs select-text" style={{ background: '#111114', color: '#d4d4d8' }}>
            {`${message}\n\n${details}`}
          </pre>
        </div>
      </div>
    );
  }
}
