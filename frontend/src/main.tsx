import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
// Both mark the root element as they load, before the first render.
import './core/i18n/store';
import { applyTextSize, storedTextSize } from './core/theme';
import { App } from './shell/App';

applyTextSize(storedTextSize());

const root = document.getElementById('root');
if (!root) throw new Error('missing #root element');

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
