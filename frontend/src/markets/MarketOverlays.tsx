// Mounted once at the App root: the markets overlay and the weekly journal, each loaded as its own
// chunk when first opened; their openers are registered at start.
import { lazy, Suspense, useEffect } from 'react';
import { registerScreenerOpener } from '../core/intents';
import { useJournal } from './journal/store';
import { openScreenerFromAction, useScreener } from './screener/store';

const ScreenerOverlay = lazy(() => import('./screener/ScreenerOverlay'));
const JournalModal = lazy(() => import('./journal/JournalModal'));

registerScreenerOpener(openScreenerFromAction);

/** The area in front for attention tracking: the journal, else the markets overlay. */
export function marketsAttention(): 'journal' | 'markets' | null {
  if (useJournal.getState().isOpen) return 'journal';
  if (useScreener.getState().open) return 'markets';
  return null;
}

export function MarketOverlays() {
  const screener = useScreener((s) => s.open);
  const journal = useJournal((s) => s.isOpen);
  useEffect(() => {
    let alive = true;
    const open = useJournal.getState().open;
    import('../sentinel/NoticesBell').then((m) => alive && m.setJournalOpener(open), () => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return (
    <>
      {screener ? <Suspense fallback={null}><ScreenerOverlay /></Suspense> : null}
      {journal ? <Suspense fallback={null}><JournalModal /></Suspense> : null}
    </>
  );
}
