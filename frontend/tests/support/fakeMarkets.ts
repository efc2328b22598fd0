// The Node fake of the venues' public market-data endpoints (tests/fakes/markets.mjs), in-process.
import { startFakeMarkets as start } from '../../../tests/fakes/markets.mjs';
import type { FakeMarkets } from './fakeBackend';

export interface MarketRequest {
  venue: string | null;
  method: string;
  path: string;
  query: Record<string, string>;
}

export interface FakeMarketsServer {
  url: string;
  close(): Promise<void>;
  requests(): MarketRequest[];
}

export function startFakeMarkets(scenario: { markets?: FakeMarkets; status?: Record<string, number> } = {}): Promise<FakeMarketsServer> {
  return start({ port: 0, scenario }) as Promise<FakeMarketsServer>;
}

/** Every public host pointed at its own venue prefix of one fake. */
export function marketHosts(url: string) {
  return {
    binanceRest: `${url}/binance`,
    binanceUsRest: `${url}/binanceus`,
    binanceFuturesRest: `${url}/binance-futures`,
    coinbaseRest: `${url}/coinbase`,
    krakenRest: `${url}/kraken`,
    okxWeb: `${url}/okx`,
    bybitRest: `${url}/bybit`,
    quoteService: `${url}/yahoo`,
  };
}
