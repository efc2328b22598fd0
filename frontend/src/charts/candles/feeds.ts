// Which crypto feed serves a venue, which timeframes each source offers natively, and which native
// timeframe a chart timeframe is built from.
import { timeframeSeconds } from '../timeframes';

const BINANCE_LIST = ['1s', '1m', '3m', '5m', '15m', '30m', '1h', '2h', '4h', '6h', '12h', '1d', '1w', '1M'];
const FULL_LIST = ['1m', '3m', '5m', '15m', '30m', '1h', '2h', '4h', '6h', '12h', '1d', '1w', '1M'];

const NATIVE: Readonly<Record<string, readonly string[]>> = {
  binance: BINANCE_LIST,
  binanceus: FULL_LIST,
  'binance-futures': FULL_LIST,
  coinbase: ['1m', '5m', '15m', '30m', '1h', '2h', '6h', '1d'],
  kraken: ['1m', '5m', '15m', '30m', '1h', '4h', '1d'],
  bybit: FULL_LIST,
  okx: FULL_LIST,
  kucoin: FULL_LIST,
  bitget: FULL_LIST,
  gateio: FULL_LIST,
  mexc: FULL_LIST,
};

/** The backend's per-account candle endpoint. */
export const ACCOUNT_NATIVE: readonly string[] = ['1m', '5m', '15m', '30m', '1h', '4h', '1d', '1w'];
/** The public quote service's path. */
export const QUOTE_NATIVE: readonly string[] = ['1m', '5m', '15m', '1h', '4h', '1d', '1w'];

const FEED_OF: Readonly<Record<string, string>> = {
  binance: 'binance',
  binanceus: 'binanceus', 'binance-us': 'binanceus', binance_us: 'binanceus',
  'binance-futures': 'binance-futures', binancefutures: 'binance-futures', binance_futures: 'binance-futures',
  binanceusdm: 'binance-futures', 'binance-usdm': 'binance-futures',
  coinbase: 'coinbase', kraken: 'kraken', bybit: 'bybit', okx: 'okx', kucoin: 'kucoin', bitget: 'bitget', mexc: 'mexc',
  gateio: 'gateio', gate: 'gateio', 'gate.io': 'gateio',
};

export function cryptoFeedFor(venue: string): string | null {
  const id = String(venue ?? '').trim().toLowerCase() || 'binance';
  return Object.hasOwn(FEED_OF, id) ? FEED_OF[id]! : null;
}

export function nativeFor(feed: string): readonly string[] | undefined {
  return Object.hasOwn(NATIVE, feed) ? NATIVE[feed] : undefined;
}

export function supportsSeconds(venue: string): boolean {
  return cryptoFeedFor(venue) === 'binance';
}

export function baseFor(tf: string, native: readonly string[]): string | null {
  if (native.includes(tf)) return tf;
  if (tf === '1M' || tf === '1w') return native.includes('1d') ? '1d' : null;
  const seconds = timeframeSeconds(tf);
  let best: string | null = null;
  for (const id of native) {
    if (id === '1w' || id === '1M') continue;
    const s = timeframeSeconds(id);
    if (s < seconds && seconds % s === 0 && (best === null || s > timeframeSeconds(best))) best = id;
  }
  return best;
}

/** Bars of the base timeframe needed for `limit` bars of `tf`. */
export function barsNeeded(tf: string, base: string, limit: number): number {
  if (base === tf) return limit;
  if (tf === '1M') return limit * 31;
  return limit * Math.ceil(timeframeSeconds(tf) / timeframeSeconds(base));
}
