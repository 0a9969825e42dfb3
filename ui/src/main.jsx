import './index.css';
import { createRoot } from 'react-dom/client';
import { installGlobalHandlers } from './shell/global_handlers.js';
import { trackViewportHeight } from './shell/viewport.js';
import { GlobalErrorBoundary } from './shell/GlobalErrorBoundary.jsx';
import { ConfirmProvider } from './shell/ConfirmProvider.jsx';
import { BroadcastProvider } from './shell/BroadcastProvider.jsx';
import { AppShell } from './shell/AppShell.jsx';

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
