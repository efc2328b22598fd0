// The market stage's one mount at the App root: nothing until the stage first opens, then the
// view's chunk (with the charts) is loaded and stays.
import { lazy, Suspense, useEffect, useState } from 'react';
import { useAgentStream } from '../../agent/agentStream';
import { registerAttentionProvider } from '../../core/activity';
import { useI18n } from '../../core/i18n/store';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { useMarketStage } from './marketStage';

const MarketStageView = lazy(() => import('./MarketStageView'));

export function MarketStageHost() {
  const t = useI18n((s) => s.t);
  const open = useMarketStage((s) => s.open);
  const [wanted, setWanted] = useState(open);
  useEffect(() => {
    if (open) setWanted(true);
  }, [open]);
  // An open stage is what the user looks at, unless a dialog covers it (the App's provider comes first).
  useEffect(() => registerAttentionProvider(() => (useMarketStage.getState().open ? 'chart' : null)), []);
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
