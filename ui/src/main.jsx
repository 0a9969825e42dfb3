import './index.css';
import { createRoot } from 'react-dom/client';
import { installGlobalHandlers } from './app/global_handlers.js';
import { trackViewportHeight } from './app/viewport.js';
import { GlobalErrorBoundary } from './app/GlobalErrorBoundary.jsx';
import { ConfirmProvider } from './shell/ConfirmProvider.jsx';
import { BroadcastProvider } from './shell/BroadcastProvider.jsx';
import { AppShell } from './app/AppShell.jsx';

installGlobalHandlers(window);
trackViewportHeight(window, document.documentElement);

createRoot(document.getElementById('root')).render(
  <GlobalErrorBoundary>
    <ConfirmProvider>
      <BroadcastProvider>
        <AppShell />
      </BroadcastProvider>
    </ConfirmProvider>
  </GlobalErrorBoundary>,
);
