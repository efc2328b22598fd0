// Auto Mode and the Sentinel in the chat. Their code loads in chunks of its own once the chat is
// drawn, so neither the entry chunk nor the chat's own chunk carries it.
import { lazy } from 'react';
import { registerChatCards } from '../cards/register';
import { registerPalette } from '../palette/register';
import { registerWelcome } from '../welcome/register';
import { registerDictation } from '../dictation/register';
import { registerCard, registerChatView, registerRunAdapter, registerSentinelAdapter, runs, sentinel } from '../chatAdapters';
import { linkMarketCards } from '../../markets/cards/link';

const cards = () => import('./cards');
let linked = false;

export function linkChatAreas(): void {
  if (linked) return;
  linked = true;
  registerChatCards();
  registerPalette();
  registerWelcome();
  registerDictation();
  registerCard('insomnia_proposal', () => cards().then((m) => ({ default: m.AutoModeCard })));
  registerCard('sentinel_proposal', () => cards().then((m) => ({ default: m.SentinelCard })));
  linkMarketCards();
  registerChatView('runBanner', lazy(() => import('./autoMode').then((m) => ({ default: m.ConversationRunBanner }))));
  registerChatView('sentinelLive', lazy(() => import('../../sentinel/chat/SentinelChatView')));
  registerChatView('sentinelEnded', lazy(() => import('../../sentinel/chat/SentinelEndedScreen')));
  registerChatView('sentinelReport', lazy(() => import('../../sentinel/chat/SentinelRunReport')));
  registerChatView('sentinelMemory', lazy(() => import('../../sentinel/chat/SentinelMemoryNotes')));
  registerCard('sentinel_scan', () => import('../../sentinel/chat/SentinelScanCard'));
  // One registered meanwhile (a test's, say) is kept.
  const noRun = runs();
  const noSentinel = sentinel();
  import('./autoMode').then(
    (m) => runs() === noRun && registerRunAdapter(m.autoModeRuns),
    (err: unknown) => console.warn('[chat] Auto Mode did not load:', err),
  );
  import('./sentinel').then(
    (m) => sentinel() === noSentinel && registerSentinelAdapter(m.sentinelChat),
    (err: unknown) => console.warn('[chat] the Sentinel did not load:', err),
  );
}
