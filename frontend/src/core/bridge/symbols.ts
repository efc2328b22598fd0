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

// ---------------------------------------------------------------------------------------------
// The one reader of a market's base and quote, whatever the venue writes

/** A market's base and quote; the quote is null where the symbol names none (a stock, a bare coin). */
export interface MarketSymbol {
  base: string;
  quote: string | null;
  /** The broker's own mark after the market ("m" of EURUSDm, ".pro"), when it had one. */
  suffix: string | null;
}

// A venue's own name for a coin.
const ALIASES: Readonly<Record<string, string>> = { XBT: 'BTC', XDG: 'DOGE' };
// Quotes a market written without a separator may end in. Rare dollar coins (TUSD, USDP) are left
// out: "FETUSD" is FET in dollars, not FE in TUSD.
const RUN_ON_QUOTES = [
  'FDUSD', 'USDT', 'USDC', 'BUSD', 'DAI', 'USD', 'EUR', 'GBP', 'JPY', 'CHF', 'AUD', 'NZD', 'CAD', 'TRY', 'BRL', 'MXN',
  'ZAR', 'SEK', 'NOK', 'DKK', 'PLN', 'HUF', 'CZK', 'HKD', 'SGD', 'CNH', 'KRW', 'INR', 'THB', 'ILS', 'BTC', 'ETH', 'BNB',
  'SOL', 'XRP',
].sort((a, b) => b.length - a.length);
// Whole symbols that are a currency themselves ("BUSD" is not B in dollars).
const CURRENCIES: ReadonlySet<string> = new Set([...RUN_ON_QUOTES, 'TUSD', 'USDP', 'PYUSD', 'XBT']);
// What follows a separator without being a quote ("BTC-PERP").
const NOT_QUOTES: ReadonlySet<string> = new Set(['PERP', 'SWAP', 'SPOT', 'FUT', 'FUTURE', 'CFD']);
// Coins that decide between two readings of a run-on symbol.
const KNOWN_BASES: ReadonlySet<string> = new Set([
  ...MAJORS, 'MATIC', 'UNI', 'LTC', 'ATOM', 'NEAR', 'ARB', 'OP', 'APT', 'SUI', 'PEPE', 'TRX', 'SHIB', 'BCH', 'ETC', 'FIL',
  'TON', 'XLM', 'HBAR', 'ICP', 'INJ', 'SEI', 'TIA', 'WIF', 'BONK', 'FET', 'RNDR', 'AAVE', 'MKR', 'XAU', 'XAG',
]);
// Kraken's older names: XXBTZUSD, XETHZEUR.
const KRAKEN_LEGACY = /^X([A-Z]{3,4})Z([A-Z]{3})$/;
// A broker's mark after the market: ".pro", a run of small letters behind a capital, "#".
const BROKER_SUFFIX = /(\.[A-Za-z]+|(?<=[^a-z])[a-z]+|#)$/;

const alias = (code: string) => ALIASES[code] ?? code;

function readPlain(text: string): Omit<MarketSymbol, 'suffix'> | null {
  const s = text.toUpperCase();
  if (!s) return null;
  const parts = s.split(/[/\-_]/).filter((p) => p !== '');
  if (parts.length === 0) return null;
  if (parts.length >= 2) {
    const quote = parts[1]!;
    if (/^[A-Z]{3,5}$/.test(quote) && !NOT_QUOTES.has(quote)) return { base: alias(parts[0]!), quote: alias(quote) };
    // "BTCUSDT-PERP": the market is what comes before the contract's kind.
    return readPlain(parts[0]!);
  }
  const legacy = KRAKEN_LEGACY.exec(s);
  if (legacy) return { base: alias(legacy[1]!), quote: alias(legacy[2]!) };
  if (!CURRENCIES.has(s)) {
    const splits = RUN_ON_QUOTES.filter((q) => s.length > q.length && s.endsWith(q)).map((quote) => ({ base: alias(s.slice(0, -quote.length)), quote }));
    // BNBUSD ends in BUSD too: a split leaving a known coin wins over a longer quote.
    const found = splits.find((split) => KNOWN_BASES.has(split.base)) ?? splits[0];
    if (found) return found;
  }
  return { base: alias(s), quote: null };
}

/**
 * Base and quote of a market in any venue's form: BTCUSDT, BTC/USDT, BTC-USDT, BTC_USDT,
 * ETH-USDT-SWAP, BTC/USDT:USDT, XBT/USD and XXBTZUSD, EUR_USD, EURUSD, EURUSDm, AAPL. Kraken's XBT
 * is BTC. Null for an empty text.
 */
export function readSymbol(symbol: string | null | undefined): MarketSymbol | null {
  // What follows ":" is a derivative's settlement coin (BTC/USDT:USDT).
  const text = (symbol ?? '').trim().split(':')[0]!.replace(/\s+/g, '');
  const plain = readPlain(text);
  if (!plain) return null;
  if (plain.quote !== null || !/[A-Z]/.test(text)) return { ...plain, suffix: null };
  const mark = BROKER_SUFFIX.exec(text);
  const bare = mark ? readPlain(text.slice(0, mark.index)) : null;
  return bare && bare.quote !== null ? { ...bare, suffix: mark![0] } : { ...plain, suffix: null };
}

/** The market's base ("BTC" of BTC-USDT), or the symbol itself in capitals where it names none. */
export function symbolBase(symbol: string | null | undefined): string {
  return readSymbol(symbol)?.base ?? '';
}

/** The market's quote ("USDT" of BTC-USDT); null where the symbol names none. */
export function symbolQuoteOf(symbol: string | null | undefined): string | null {
  return readSymbol(symbol)?.quote ?? null;
}

const DOLLAR_COINS: ReadonlySet<string> = new Set(['USDT', 'USDC', 'BUSD']);

/**
 * base/quote, with the dollar stablecoins counted as USD: the key one market has on every venue
 * (prices, drawings). A bare major coin is its dollar market. A broker's own market (EURUSDm) and a
 * symbol naming no quote keep their own name in capitals.
 */
export function normalizeSymbol(symbol: string | null | undefined): string {
  const t = (symbol ?? '').trim().toUpperCase();
  if (t === '') return 'BTC/USD';
  const read = readSymbol(symbol);
  if (!read || read.suffix !== null) return t;
  if (read.quote !== null) return `${read.base}/${DOLLAR_COINS.has(read.quote) ? 'USD' : read.quote}`;
  if (MAJORS.has(read.base) && !/[/\-_:]/.test(t)) return `${read.base}/USD`;
  return t;
}

const dollarFolded = (quote: string | null): string | null => (quote !== null && DOLLAR_COINS.has(quote) ? 'USD' : quote);

/**
 * Whether two symbols, each in any venue's form, name one market: the same base, and the same quote
 * (a dollar coin counting as the dollar) unless one of them names none (BTC-PERP, a bare coin).
 * A broker's mark after the market (EURUSDm) and a contract's kind (BTCUSDT-SWAP) do not part them.
 */
export function sameMarketSymbol(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = readSymbol(a);
  const y = readSymbol(b);
  if (!x || !y || x.base !== y.base) return false;
  return x.quote === null || y.quote === null || dollarFolded(x.quote) === dollarFolded(y.quote);
}

/**
 * The coin a market is shown as: a currency pair or metal in one word (EURUSD of EUR_USD, XAUUSD of
 * XAUUSDm); the base of a market quoted in a dollar or naming no quote (BTC of BTC-USDT, AAPL); any
 * other market as base/quote (ETH/BTC). Empty for an empty symbol.
 */
export function marketCoin(symbol: string | null | undefined): string {
  const read = readSymbol(symbol);
  if (!read) return '';
  const quote = dollarFolded(read.quote);
  if (quote === null) return read.base;
  if (FIAT_AND_METALS.has(read.base) && FIAT_AND_METALS.has(quote)) return `${read.base}${quote}`;
  return quote === 'USD' ? read.base : `${read.base}/${read.quote}`;
}

/** OKX's instrument id of a market's spot pair (BTC-USDT); a dollar market or one naming no quote trades against USDT. */
export function toOkxInstId(symbol: string): string {
  const read = readSymbol(symbol);
  const quote = dollarFolded(read?.quote ?? null);
  return `${read?.base ?? ''}-${quote === null || quote === 'USD' ? 'USDT' : quote}`;
}

/** Binance's name of a market in any venue's form: a dollar market trades against USDT, a bare major coin too. */
export function toBinanceSymbol(symbol: string | null | undefined): string {
  const read = readSymbol(symbol);
  if (!read) return 'BTCUSDT';
  if (read.quote === null) return MAJORS.has(read.base) ? `${read.base}USDT` : read.base;
  return `${read.base}${read.quote === 'USD' ? 'USDT' : read.quote}`;
}

/** Coinbase's product id of a market in any venue's form (BTC-USD); one naming no quote is its dollar market. */
export function toCoinbaseProductId(symbol: string): string {
  const read = readSymbol(symbol);
  return read ? `${read.base}-${read.quote ?? 'USD'}` : symbol;
}

/** Kraken's pair of a market in any venue's form (XXBTZUSD); one naming no quote is its dollar market. */
export function toKrakenPair(symbol: string): string {
  const read = readSymbol(symbol);
  const s = read ? `${read.base}${read.quote ?? 'USD'}` : symbol;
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
