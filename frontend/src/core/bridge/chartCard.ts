// Candles of the chat's chart cards come from the chart workstation's candle loader, which the
// charts area registers (as a lazy import) so the bridge does not pull the charts into every page.
import type { Candle } from './types';

export interface CandleLoadRequest {
  exchange: string;
  symbol: string;
  tf: string;
  limit: number;
  testnet?: boolean;
  accountId?: string;
}

export interface CandleLoaderModule {
  normalizeTimeframe(tf: string): string | null;
  loadCandles(request: CandleLoadRequest): Promise<{ candles: Candle[]; source: string }>;
  UNAVAILABLE_SOURCE: string;
}

/** The source named while no candle loader is registered or a time frame is unknown. */
export const NO_CANDLE_SOURCE = 'unavailable';

let importLoader: (() => Promise<CandleLoaderModule>) | null = null;
let loaded: Promise<CandleLoaderModule> | null = null;

export function registerCandleLoader(load: () => Promise<CandleLoaderModule>): void {
  importLoader = load;
  loaded = null;
}

export interface ChartCardCandle {
  timestamp_ms: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export async function getChartCardData(
  symbol: string, exchange?: string | null, testnet?: boolean, tf = '1h', limit = 100, accountId?: string | null,
): Promise<{ candles: ChartCardCandle[]; source: string }> {
  if (!importLoader) return { candles: [], source: NO_CANDLE_SOURCE };
  try {
    loaded ??= importLoader();
    const loader = await loaded;
    const timeframe = loader.normalizeTimeframe(tf || '1h');
    if (!timeframe) return { candles: [], source: loader.UNAVAILABLE_SOURCE };
    const request: CandleLoadRequest = { exchange: exchange || 'binance', symbol, tf: timeframe, limit: Math.max(1, limit), testnet };
    if (accountId) request.accountId = accountId;
    const { candles, source } = await loader.loadCandles(request);
    return {
      source,
      candles: candles.map((c) => ({ timestamp_ms: c.time * 1000, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume ?? 0 })),
    };
  } catch {
    loaded = null;
    return { candles: [], source: NO_CANDLE_SOURCE };
  }
}

export async function getChartCardCandles(
  symbol: string, exchange?: string | null, testnet?: boolean, tf = '1h', limit = 100, accountId?: string | null,
): Promise<ChartCardCandle[]> {
  return (await getChartCardData(symbol, exchange, testnet, tf, limit, accountId)).candles;
}
