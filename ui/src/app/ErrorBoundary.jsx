// Keeps a fault in one panel from taking the window down: the panel is
// replaced by a card with a Reset button, the rest keeps running.
import { Component } from 'react';
import { faultMessage } from './fault_details.js';
import { Button } from '../shell/controls/Button.jsx';

export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null };
    this.reset = this.reset.bind(this);
  }

  static getDerivedStateFromError(error) {
    return { error };
  }

  componentDidCatch(error, info) {
    console.error('[ErrorBoundary] caught:', error, info?.componentStack);
  }

  reset() {
    this.setState({ error: null }, () => this.props.onReset?.());
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const { label } = this.props;
    return (
      <div className="flex h-full w-full items-center justify-center p-6">
        <div role="alert" className="w-full max-w-lg rounded-xl border border-red-500/30 bg-surface p-5 shadow-card">
          <h2 className="text-base font-semibold text-red-300">{label ? `"${label}" crashed` : 'Something went wrong'}</h2>
          <p className="mt-1 text-sm text-muted">The rest of the app is still running.</p>
          <pre className="custom-scrollbar mt-3 max-h-48 overflow-auto whitespace-pre-wrap rounded-lg bg-overlay p-3 font-mono text-xs text-fg select-text">
            {faultMessage(error)}
          </pre>
          <Button className="mt-4" onClick={this.reset}>
            Reset
          </Button>
        </div>
      </div>
    );
  }
}
