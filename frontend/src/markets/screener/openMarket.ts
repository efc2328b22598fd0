// A row or tile opens its market: the chart focus is asked for it and the market stage opens as
// the user's choice.
import { useChartFocus } from '../../charts/stage/focus';
import { useMarketStage } from '../../charts/stage/marketStage';
import { useScreener } from './store';

export function openMarket(symbol: string, timeframe?: string): void {
  useChartFocus.getState().ask({ symbol, ...(timeframe ? { timeframe } : {}) });
  useMarketStage.getState().openByUser(symbol);
  useScreener.getState().close();
}
