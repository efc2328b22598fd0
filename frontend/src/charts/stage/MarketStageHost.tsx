// The market stage's one mount at the App root: nothing until the stage first opens, then the
// view's chunk (with the charts) is loaded and stays.
import { lazy, Suspense, useEffect, useState } from 'react';
import { useAgentStream } from '../../agent/agentStream';
import { registerAttentionProvider } from '../../core/activity';
import { useI18n } from '../../core/i18n/store';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import type { SentinelStage } from '../../sentinel/screen/focus';
import { useMarketStage } from './marketStage';

const MarketStageView = lazy(() => import('./MarketStageView'));

/** What the Sentinel's screen asks of the stage: to step aside while shown, and "Chart" on an account. */
export const sentinelStageLink: SentinelStage = {
  minimise: () => useMarketStage.getState().minimise(),
  openByUser(exchange, accountId, held) {
    const { market } = useMarketStage.getState();
    // The coin the Sentinel holds; without one the small chart's market when it is of this
    // exchange; else the stage picks one.
    const symbol = held?.trim() || (market && market.exchange.toLowerCase() === exchange.toLowerCase() ? market.symbol : '');
    useMarketStage.getState().openByUser(undefined, { symbol, exchange, ...(accountId ? { accountId } : {}) });
  },
};

export function MarketStageHost() {
  const t = useI18n((s) => s.t);
  const open = useMarketStage((s) => s.open);
  const [wanted, setWanted] = useState(open);
  useEffect(() => {
    if (open) setWanted(true);
  }, [open]);
  // An open stage is what the user looks at, unless a dialog covers it (the App's provider comes first).
  useEffect(() => registerAttentionProvider(() => (useMarketStage.getState().open ? 'chart' : null)), []);
  // The Sentinel's screen loads apart; it finds the stage once its own code is there.
  useEffect(() => {
    let live = true;
    import('../../sentinel/screen/focus').then((m) => {
      if (live) m.registerSentinelStage(sentinelStageLink);
    }, (err: unknown) => console.warn('[stage] the Sentinel screen did not load:', err));
    return () => {
      live = false;
      void import('../../sentinel/screen/focus').then((m) => m.registerSentinelStage(null), () => undefined);
    };
  }, []);
  // A new agent turn lets the agent move the stage again.
  useEffect(() => useAgentStream.subscribe((s, prev) => {
    if (s.turnRunning && !prev.turnRunning) useMarketStage.getState().newTurn();
  }), []);
  if (!wanted) return null;
  return (
    <PanelErrorBoundary name={t('chart.market_stage', 'Market stage')}>
      <Suspense fallback={null}>
        <MarketStageView />
      </Suspense>
    </PanelErrorBoundary>
  );
}
