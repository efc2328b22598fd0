// Symbol forms of the market-data sources, their time-frame tables, and candle merging.
import type { AssetClass } from '../venues';
import type { Candle } from './types';

const MAJORS = new Set(['BTC', 'ETH', 'SOL', 'BNB', 'XRP', 'DOGE', 'ADA', 'AVAX', 'DOT', 'LINK']);

const FIAT_AND_METALS = new Set([
  'USD', 'EUR', 'GBP', 'JPY', 'CHF', 'AUD', 'NZD', 'CAD', 'SEK', 'NOK', 'DKK', 'PLN', 'HUF', 'CZK', 'TRY',
  'ZAR', 'MXN', 'SGD', 'HKD', 'CNH', 'CNY', 'INR', 'KRW', 'THB', 'ILS', 'XAU', 'XAG',
]);

const KRAKEN_PAIRS: Readonly<Record<string, string>> = {
  BTCUSD: 'XXBTZUSD', ETHUSD: 'XETHZUSD', SOLUSD: 'SOLUSD', DOGEUSD: 'XDGUSD', ADAUSD: 'ADAUSD',
  DOTUSD: 'DOTUSD', LINKUSD: 'LINKUSD', AVAXUSD: 'AVAXUSD', MATICUSD: 'MATICUSD', ATOMUSD: 'ATOMUSD',
  UNIUSD: 'UNIUSD', LTCUSD: 'XLTCZUSD', XRPUSD: 'XXRPZUSD', BNBUSD: 'BNBUSD',
};

const QUOTE_SERVICE_NAMES: ReadonlyArray<readonly [string, readonly string[]]> = [
  ['GC=F', ['XAUUSD', 'GOLD']],
  ['SI=F', ['XAGUSD', 'SILVER']],
  ['CL=F', ['XTIUSD', 'USOIL', 'WTI']],
  ['BZ=F', ['XBRUSD', 'UKOIL', 'BRENT']],
  ['NG=F', ['XNGUSD', 'NATGAS']],
  ['^DJI', ['US30', 'DJ30']],
  ['^NDX', ['NAS100', 'USTEC', 'US100']],
  ['^GSPC', ['SPX500', 'US500']],
  ['^GDAXI', ['GER40', 'DE40']],
  ['^FTSE', ['UK100']],
  ['^N225', ['JP225']],
  ['^FCHI', ['FRA40']],
  ['^STOXX50E', ['EU50']],
  ['^HSI', ['HK50']],
  ['^AXJO', ['AUS200']],
];
const QUOTE_SERVICE_TABLE: ReadonlyMap<string, string> = new Map(
  QUOTE_SERVICE_NAMES.flatMap(([symbol, names]) => names.map((n) => [n, symbol] as const)),
);

/** base/quote, with the dollar stablecoins counted as USD. */
export function normalizeSymbol(symbol: string | null | undefined): string {
  const t = (symbol ?? '').trim().toUpperCase();
  if (t === '') return 'BTC/USD';
  const slashStable = /^(.+)\/(USDT|USDC|BUSD)$/.exec(t);
  if (slashStable) return `${slashStable[1]}/USD`;
  const stable = /^(.+)(USDT|USDC|BUSD)$/.exec(t);
  if (stable) return `${stable[1]}/USD`;
  if (t.length > 3 && t.endsWith('USD') && !t.includes('/')) return `${t.slice(0, -3)}/USD`;
  if (t.includes('/')) return t;
  if (MAJORS.has(t)) return `${t}/USD`;
  return t;
}

export function toBinanceSymbol(symbol: string | null | undefined): string {
  if (!symbol) return 'BTCUSDT';
  const s = symbol.replace('/', '').toUpperCase();
  if (s.endsWith('USDT')) return s;
  if (s.endsWith('USD')) return `${s}T`;
  if (MAJORS.has(s)) return `${s}USDT`;
  return s;
}

export function toCoinbaseProductId(symbol: string): string {
  return symbol.replace('/', '-');
}

export function toKrakenPair(symbol: string): string {
  const s = symbol.replace('/', '');
  return KRAKEN_PAIRS[s] ?? s;
}

/** "BTC-USD" for a crypto pair quoted in dollars (broker suffixes ignored), else null. */
export function yahooCryptoSymbol(symbol: string): string | null {
  // A lower-case run counts as a suffix only behind something else ("BTCUSDm", not "btcusd").
  const stripped = symbol.replace(/(\.[A-Za-z]+|(?<=[^a-z])[a-z]+|#)$/, '');
  const s = stripped.replace(/[/\s._-]/g, '').toUpperCase();
  const match = /^([A-Z0-9]{2,10}?)(USDT|USDC|USD)$/.exec(s);
  if (!match || FIAT_AND_METALS.has(match[1] as string)) return null;
  return `${match[1]}-USD`;
}

/** The quote service's name for a forex, metal, index or stock symbol. */
export function quoteServiceSymbol(symbol: string, assetClass: AssetClass): string {
  const listed = QUOTE_SERVICE_TABLE.get(symbol.replace(/[/._\-\s]/g, '').toUpperCase());
  if (listed) return listed;
  const plain = symbol.replace(/\//g, '');
  if (assetClass === 'forex') return yahooCryptoSymbol(symbol) ?? `${plain}=X`;
  return plain;
}

export type Timeframe = '1m' | '5m' | '15m' | '1h' | '4h' | '1d' | '1w';

export interface SourceFrame {
  binance: string;
  coinbase: string;
  krakenMinutes: number;
  quoteInterval: string;
  quoteRange: string;
}

const FRAMES: Readonly<Record<Timeframe, SourceFrame>> = {
  '1m': { binance: '1m', coinbase: 'ONE_MINUTE', krakenMinutes: 1, quoteInterval: '1m', quoteRange: '1d' },
  '5m': { binance: '5m', coinbase: 'FIVE_MINUTE', krakenMinutes: 5, quoteInterval: '5m', quoteRange: '5d' },
  '15m': { binance: '15m', coinbase: 'FIFTEEN_MINUTE', krakenMinutes: 15, quoteInterval: '15m', quoteRange: '1mo' },
  '1h': { binance: '1h', coinbase: 'ONE_HOUR', krakenMinutes: 60, quoteInterval: '60m', quoteRange: '3mo' },
  '4h': { binance: '4h', coinbase: 'ONE_HOUR', krakenMinutes: 240, quoteInterval: '60m', quoteRange: '6mo' },
  '1d': { binance: '1d', coinbase: 'ONE_DAY', krakenMinutes: 1440, quoteInterval: '1d', quoteRange: '1y' },
  '1w': { binance: '1w', coinbase: 'ONE_DAY', krakenMinutes: 10080, quoteInterval: '1wk', quoteRange: '5y' },
};

export const GRANULARITY_SECONDS: Readonly<Record<string, number>> = {
  ONE_MINUTE: 60, FIVE_MINUTE: 300, FIFTEEN_MINUTE: 900, ONE_HOUR: 3600, SIX_HOUR: 21600, ONE_DAY: 86400,
};

export function isTimeframe(tf: unknown): tf is Timeframe {
  return typeof tf === 'string' && Object.hasOwn(FRAMES, tf);
}

/** A time frame's entry, or without one the span in days decides. */
export function sourceFrame(tf: string | null | undefined, days: number): SourceFrame {
  if (isTimeframe(tf)) return FRAMES[tf];
  if (days <= 1) return { binance: '1h', coinbase: 'ONE_HOUR', krakenMinutes: 60, quoteInterval: '60m', quoteRange: '1d' };
  if (days <= 7) return { binance: '4h', coinbase: 'SIX_HOUR', krakenMinutes: 240, quoteInterval: '60m', quoteRange: '5d' };
  return { binance: '1d', coinbase: 'ONE_DAY', krakenMinutes: 1440, quoteInterval: '1d', quoteRange: '1mo' };
}

export const WEEK_SECONDS = 604_800;
// 1970-01-05, the first Monday of Unix time.
const FIRST_MONDAY = 4 * 86_400;

function bucketOf(time: number, seconds: number): number {
  if (seconds === WEEK_SECONDS) {
    const offset = (((time - FIRST_MONDAY) % WEEK_SECONDS) + WEEK_SECONDS) % WEEK_SECONDS;
    return time - offset;
  }
  return Math.floor(time / seconds) * seconds;
}

/** Merges ascending candles into buckets of `seconds` (604,800: calendar weeks from Monday 00:00 UTC). */
export function aggregateCandles(candles: readonly Candle[], seconds: number): Candle[] {
  return aggregateBy(candles, (time) => bucketOf(time, seconds));
}

/**
 * Merges candles sorted by time into the buckets `bucket` assigns: first open, highest high,
 * lowest low, last close, volumes added. Unsorted input makes separate bars for one bucket.
 */
export function aggregateBy(candles: readonly Candle[], bucket: (time: number) => number): Candle[] {
  const out: Candle[] = [];
  for (const candle of candles) {
    const start = bucket(candle.time);
    const last = out[out.length - 1];
    if (last && last.time === start) {
      last.high = Math.max(last.high, candle.high);
      last.low = Math.min(last.low, candle.low);
      last.close = candle.close;
      if (candle.volume !== undefined) last.volume = (last.volume ?? 0) + candle.volume;
    } else {
      out.push({ ...candle, time: start });
    }
  }
  return out;
}
