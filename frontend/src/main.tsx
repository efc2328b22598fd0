import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
// Both mark the root element as they load, before the first render.
import { languageReady } from './core/i18n/store';
import { installClientActivity } from './core/activity';
import { registerCandleLoader } from './core/bridge/chartCard';
import { queryClient } from './core/bridge/queries';
import { apiBase } from './core/endpoints';
import { installSoundHooks } from './core/sounds';
import { applyTextSize, storedTextSize } from './core/theme';
import { PanelErrorBoundary } from './core/window/PanelErrorBoundary';
import { App } from './shell/App';

applyTextSize(storedTextSize());
installSoundHooks();
installClientActivity([apiBase]);
registerCandleLoader(() => import('./charts/candles'));

const root = document.getElementById('root');
if (!root) throw new Error('missing #root element');

// The first screen speaks the stored language: its dictionary is a local read, the only one waited for.
await languageReady();

createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <PanelErrorBoundary name="Orbeline">
        <App />
      </PanelErrorBoundary>
    </QueryClientProvider>
  </StrictMode>,
);
