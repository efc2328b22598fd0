// The market panel's small chart: compact and read-only on the panel's market; a double-click or
// the expand button opens the market stage as the user's choice. It publishes its market to the
// stage while mounted.
import { useEffect } from 'react';
import { useI18n } from '../../core/i18n/store';
import { drawingsSymbolKey } from '../drawings/model';
import { useChartDrawings } from '../drawings/store';
import { useMarketStage, type StageMarket } from '../stage/marketStage';
import { ChartPane } from './ChartPane';

export function DashboardPane({ market }: { market: StageMarket }) {
  const t = useI18n((s) => s.t);
  const stageOpen = useMarketStage((s) => s.open);
  useEffect(() => {
    useMarketStage.getState().publishMarket(market);
  }, [market]);
  useEffect(() => () => useMarketStage.getState().publishMarket(null), []);
  const expand = () => useMarketStage.getState().openByUser(market.symbol, market);
  const agentDrawings = useChartDrawings((s) => (s.bySymbol[drawingsSymbolKey(market.symbol)] ?? []).filter((d) => d.source === 'agent').length);
  return (
    <div className="group relative h-full w-full" title={t('chart.dblclick_expand_title', 'Double-click to expand chart')} onDoubleClick={expand} data-testid="dashboard-pane">
      <ChartPane
        paneId="dashboard"
        venue={market.exchange}
        {...(market.exchangeLabel ? { venueLabel: market.exchangeLabel } : {})}
        symbol={market.symbol}
        defaultTf="15m"
        compact
        readOnly
        active={!stageOpen}
        {...(market.testnet !== undefined ? { testnet: market.testnet } : {})}
        {...(market.accountId ? { accountId: market.accountId } : {})}
        {...(market.openOrders ? { openOrders: market.openOrders } : {})}
        {...(market.conditionalOrders ? { conditionalOrders: market.conditionalOrders } : {})}
        {...(market.positions ? { positions: market.positions } : {})}
      />
      {/* Low on the left, over the bars: the legend holds the top and the price axis the right. */}
      <div className="pointer-events-none absolute bottom-8 left-2 z-[3] flex max-w-[calc(100%-5rem)] flex-wrap items-end gap-1">
        <button type="button" className="pointer-events-auto rounded border border-line bg-bg-2/90 px-2 py-0.5 text-[10px] whitespace-nowrap text-fg-1 hover:bg-bg-3" onClick={expand} data-testid="expand-chart">
          {t('charts.expand_chart', 'Expand Chart')}
        </button>
        {agentDrawings > 0 && (
          <button
            type="button"
            className="pointer-events-auto rounded border border-line bg-bg-2/90 px-2 py-0.5 text-left text-[10px] text-fg-1 hover:bg-bg-3"
            data-testid="remove-agent-drawings"
            onDoubleClick={(e) => e.stopPropagation()}
            onClick={() => useChartDrawings.getState().clear(market.symbol, 'agent')}
          >
            {t('chart.remove_agent_n', "Remove the assistant's {n} drawings", { n: agentDrawings })}
          </button>
        )}
        <span className="w-full rounded bg-bg-2/90 px-2 py-0.5 text-[10px] text-fg-2 opacity-0 group-hover:opacity-100">
          {t('chart.expand_for_tools', 'Double-click to expand: drawing tools, indicators, split view')}
        </span>
      </div>
    </div>
  );
}
