// A row or tile opens its market: the chart focus is asked for it and the market stage opens as
// the user's choice.
import { useChartFocus } from '../../charts/stage/focus';
import { useMarketStage, type StageMarket } from '../../charts/stage/marketStage';
import type { AccountScope } from './api';
import { universeFor } from './rules';
import { useScreener, type Universe } from './store';

// Venues whose charts serve a universe the account does not list (public feed or quote service).
const UNIVERSE_VENUE: Record<Universe, string> = { crypto_top: 'binance', forex_majors: 'oanda', us_stocks: 'alpaca' };

/**
 * The market a heatmap tile opens on: none (the account's own) when the universe is the
 * account's kind; else a venue of the universe's kind, without the account, so a forex tile on a
 * crypto account is not asked of the crypto venue.
 */
export function tileMarket(universe: Universe, scope: AccountScope, symbol: string): StageMarket | null {
  if (universeFor(scope.exchange) === universe) return null;
  return { symbol, exchange: UNIVERSE_VENUE[universe], testnet: false, accountId: '' };
}

export function openMarket(symbol: string, timeframe?: string, market: StageMarket | null = null): void {
  useChartFocus.getState().ask({ symbol, ...(timeframe ? { timeframe } : {}) });
  const stage = useMarketStage.getState();
  // An open stage moves to the tile's venue too.
  if (market && stage.open) useMarketStage.setState({ by: 'user', own: market, startSymbol: symbol });
  else stage.openByUser(symbol, market);
  useScreener.getState().close();
}
