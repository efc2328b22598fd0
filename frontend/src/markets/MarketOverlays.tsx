// Mounted once at the App root: the markets overlay and the weekly journal, each loaded as its own
// chunk when first opened; their openers are registered at start.
import { lazy, Suspense } from 'react';
import { registerScreenerOpener } from '../core/intents';
import { useJournal } from './journal/store';
import { openScreenerFromAction, useScreener } from './screener/store';

const ScreenerOverlay = lazy(() => import('./screener/ScreenerOverlay'));
const JournalModal = lazy(() => import('./journal/JournalModal'));

registerScreenerOpener(openScreenerFromAction);
// Registered as this module loads, before the App root follows a start-up journal link through the
// same module, so the link finds the opener.
import('../sentinel/NoticesBell').then((m) => m.setJournalOpener(useJournal.getState().open), () => undefined);

/** The area in front for attention tracking: the journal, else the markets overlay. */
export function marketsAttention(): 'journal' | 'markets' | null {
  if (useJournal.getState().isOpen) return 'journal';
  if (useScreener.getState().open) return 'markets';
  return null;
}

export function MarketOverlays() {
  const screener = useScreener((s) => s.open);
  const journal = useJournal((s) => s.isOpen);
  return (
    <>
      {screener ? <Suspense fallback={null}><ScreenerOverlay /></Suspense> : null}
      {journal ? <Suspense fallback={null}><JournalModal /></Suspense> : null}
    </>
  );
}
