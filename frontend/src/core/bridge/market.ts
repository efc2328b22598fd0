// Quotes, mark prices and candles from whichever source answers first: the venue's public
// endpoints, the backend's market proxies, or the shell's market commands. Never rejects.
import { publicHosts } from '../endpoints';
import { invoke, isDesktop } from '../shellBridge';
import { readList, readRecord, toAmount } from '../schema';
import { assetClassOf, type AssetClass } from '../venues';
import { z } from '../zod';
import { apiGet, apiUrl, isObject, send } from './http';
import { queryString } from './account';
import { soundPrice } from '../bounds';
import {
  GRANULARITY_SECONDS,
  WEEK_SECONDS,
  aggregateCandles,
  normalizeSymbol,
  quoteServiceSymbol,
  sourceFrame,
  toBinanceSymbol,
  toCoinbaseProductId,
  toKrakenPair,
  toOkxInstId,
} from './symbols';
import type { Candle, MarkPrice, Quote } from './types';

const PUBLIC_TIMEOUT_MS = 10_000;
const PROXY_TIMEOUT_MS = 12_000;
const BINANCE_US = new Set(['binanceus', 'binance-us', 'binance_us']);

interface Ticker {
  price: number;
  prevClose: number;
}

/** A number or numeric text; anything else (true, [5], {}) is no number. */
function num(value: unknown): number {
  return toAmount(value) ?? NaN;
}

/** No answer at all (a failure, an error status, a time-out): nothing to refuse, nothing to report. */
const NO_ANSWER: unique symbol = Symbol('no answer');

/** A public GET of JSON; NO_ANSWER on any failure, status or time-out. */
async function publicJson(url: string, timeoutMs = PUBLIC_TIMEOUT_MS): Promise<unknown> {
  try {
    const reply = await send(url, { timeoutMs });
    return reply.ok ? JSON.parse(reply.text) : NO_ANSWER;
  } catch {
    return NO_ANSWER;
  }
}

/** The backend's public market proxies (no token) answer {ok, candles}; anything else gives []. */
async function proxyCandles(path: string, timeoutMs: number): Promise<Candle[]> {
  try {
    const reply = await send(apiUrl(path), { timeoutMs });
    if (!reply.ok) return [];
    const body: unknown = JSON.parse(reply.text);
    if (!isObject(body) || !body.ok || !Array.isArray(body.candles)) return [];
    return body.candles.map(candleOf).filter((c): c is Candle => c !== null);
  } catch {
    return [];
  }
}

/** A candle in seconds from {time} or {timestamp_ms}; null when its prices do not read. */
function candleOf(raw: unknown): Candle | null {
  if (!isObject(raw)) return null;
  const time = raw.time !== undefined ? num(raw.time) : Math.floor(num(raw.timestamp_ms) / 1000);
  const [open, high, low, close] = [num(raw.open), num(raw.high), num(raw.low), num(raw.close)];
  if (![time, open, high, low, close].every(Number.isFinite)) return null;
  const volume = num(raw.volume);
  return Number.isFinite(volume) ? { time, open, high, low, close, volume } : { time, open, high, low, close };
}

const priceReports = new Set<string>();

/** Refuses a price, reported once per reason, not on every poll that brings the same answer again. */
function refused(what: string): null {
  const note = `[prices] refused ${what}`;
  if (!priceReports.has(note)) {
    priceReports.add(note);
    console.warn(note);
  }
  return null;
}

/** For tests: report every refusal again. */
export function resetPriceReports(): void {
  priceReports.clear();
}

/** A price from outside: a number or numeric text, within the bound, else none. */
function priceOf(value: unknown): number | null {
  const n = toAmount(value);
  return soundPrice(n) ? n : null;
}

/** The ticker of a row already matched to the instrument; a price out of bounds is refused. */
function tickerOf(price: unknown, prevClose: unknown, what: string): Ticker | null {
  const last = priceOf(price);
  if (last === null) return refused(`${what}: price ${JSON.stringify(price) ?? 'missing'}`);
  const prev = priceOf(prevClose);
  return { price: last, prevClose: prev ?? 0 };
}

/** The rows of a list answer that are records naming `wanted` under `field` (case aside). */
function rowFor(rows: unknown, field: string, wanted: string): Record<string, unknown> | null {
  if (!Array.isArray(rows)) return null;
  const want = wanted.toUpperCase();
  const row = rows.find((r) => isObject(r) && typeof r[field] === 'string' && r[field].toUpperCase() === want);
  return isObject(row) ? row : null;
}

async function quoteServiceTicker(symbol: string, assetClass: AssetClass): Promise<Ticker | null> {
  const qs = quoteServiceSymbol(symbol, assetClass);
  const proxied = await proxyCandles('/market/yahoo' + queryString([['symbol', qs], ['interval', '1d'], ['range', '2d']]), PUBLIC_TIMEOUT_MS);
  if (proxied.length > 0) return tickerOf(proxied[proxied.length - 1]!.close, proxied[0]!.close, `a quote-service close of ${qs}`);
  const series = await chartSeries(qs, '1d', '2d');
  if (series === undefined) return null;
  if (series === null) return refused(`a quote-service chart that is not one of ${qs}`);
  const closes = series.close.filter((c): c is number => typeof c === 'number');
  if (closes.length === 0) return refused(`a quote-service chart of ${qs} without a close`);
  return tickerOf(closes[closes.length - 1], closes[0], `a quote-service close of ${qs}`);
}

interface ChartSeries {
  timestamp: unknown[];
  open: unknown[];
  high: unknown[];
  low: unknown[];
  close: unknown[];
  volume: unknown[];
}

/**
 * The quote service's chart API: chart.result[0] with its timestamps and quote lists, when its meta
 * names the symbol asked; null for an answer that is not that, undefined for none.
 */
async function chartSeries(symbol: string, interval: string, range: string): Promise<ChartSeries | null | undefined> {
  const url = `${publicHosts.quoteService}/v8/finance/chart/${encodeURIComponent(symbol)}` +
    queryString([['interval', interval], ['range', range]]);
  const reply = await publicJson(url);
  if (reply === NO_ANSWER) return undefined;
  const chart = isObject(reply) && isObject(reply.chart) ? reply.chart : null;
  const result = chart && Array.isArray(chart.result) && isObject(chart.result[0]) ? chart.result[0] : null;
  if (!result || !isObject(result.meta) || typeof result.meta.symbol !== 'string' || result.meta.symbol.toUpperCase() !== symbol.toUpperCase()) return null;
  const indicators = isObject(result.indicators) && Array.isArray(result.indicators.quote) ? result.indicators.quote[0] : null;
  const quote = isObject(indicators) ? indicators : {};
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  return {
    timestamp: list(result.timestamp),
    open: list(quote.open),
    high: list(quote.high),
    low: list(quote.low),
    close: list(quote.close),
    volume: list(quote.volume),
  };
}

async function coinbaseTicker(symbol: string): Promise<Ticker | null> {
  const product = toCoinbaseProductId(symbol);
  const reply = await publicJson(`${publicHosts.coinbaseRest}/api/v3/brokerage/market/products/${encodeURIComponent(product)}`);
  if (reply === NO_ANSWER) return null;
  const what = `a Coinbase ticker of ${product}`;
  if (!isObject(reply) || typeof reply.product_id !== 'string' || reply.product_id.toUpperCase() !== product.toUpperCase()) return refused(`${what}: not for it`);
  const price = priceOf(reply.price);
  const change = toAmount(reply.price_percentage_change_24h);
  return tickerOf(reply.price, price !== null && change !== null && change > -100 ? price / (1 + change / 100) : 0, what);
}

/** Kraken's own names of a pair ("XXBTZUSD", "XBTUSD", "BTCUSD") read alike. */
function krakenName(pair: string): string {
  const p = pair.toUpperCase();
  const bare = /^[XZ][A-Z]{3}[XZ][A-Z]{3}$/.test(p) ? p.slice(1, 4) + p.slice(5) : p;
  return bare.replace(/^XBT/, 'BTC').replace(/^XDG/, 'DOGE');
}

async function krakenTicker(symbol: string): Promise<Ticker | null> {
  const pair = toKrakenPair(symbol);
  const reply = await publicJson(`${publicHosts.krakenRest}/0/public/Ticker` + queryString([['pair', pair]]));
  if (reply === NO_ANSWER) return null;
  const what = `a Kraken ticker of ${pair}`;
  if (!isObject(reply) || (Array.isArray(reply.error) && reply.error.length > 0) || !isObject(reply.result)) return refused(`${what}: no result`);
  const found = Object.entries(reply.result).find(([name]) => krakenName(name) === krakenName(pair));
  const entry = found?.[1];
  if (!isObject(entry)) return refused(`${what}: not for it`);
  return tickerOf(Array.isArray(entry.c) ? entry.c[0] : undefined, entry.o, what);
}

async function okxTicker(symbol: string): Promise<Ticker | null> {
  const instId = toOkxInstId(symbol);
  const reply = await publicJson(`${publicHosts.okxWeb}/api/v5/market/ticker` + queryString([['instId', instId]]));
  if (reply === NO_ANSWER) return null;
  const what = `an OKX ticker of ${instId}`;
  const row = rowFor(isObject(reply) ? reply.data : null, 'instId', instId);
  return row ? tickerOf(row.last, row.open24h, what) : refused(`${what}: not for it`);
}

async function bybitTicker(symbol: string): Promise<Ticker | null> {
  const wanted = toBinanceSymbol(symbol);
  const url = `${publicHosts.bybitRest}/v5/market/tickers` + queryString([['category', 'spot'], ['symbol', wanted]]);
  const reply = await publicJson(url);
  if (reply === NO_ANSWER) return null;
  const what = `a Bybit ticker of ${wanted}`;
  const result = isObject(reply) && isObject(reply.result) ? reply.result : null;
  const row = rowFor(result?.list, 'symbol', wanted);
  return row ? tickerOf(row.lastPrice, row.prevPrice24h, what) : refused(`${what}: not for it`);
}

async function binanceTicker(symbol: string): Promise<Ticker | null> {
  const wanted = toBinanceSymbol(symbol);
  const reply = await publicJson(klinesUrl(publicHosts.binanceRest, wanted, '1d', 2));
  if (reply === NO_ANSWER) return null;
  const bars = klineRows(reply);
  if (bars.length === 0) return refused(`Binance daily bars of ${wanted}: none readable`);
  return tickerOf(bars[bars.length - 1]!.close, bars[0]!.close, `a Binance close of ${wanted}`);
}

/** The last price and the one a day earlier from the venue's public endpoints. */
async function publicTicker(symbol: string, venue: string): Promise<Ticker | null> {
  const assetClass = assetClassOf(venue);
  if (assetClass !== 'crypto') return quoteServiceTicker(symbol, assetClass);
  switch (venue) {
    case 'coinbase': return coinbaseTicker(symbol);
    case 'kraken': return krakenTicker(symbol);
    case 'okx': return okxTicker(symbol);
    case 'bybit': return bybitTicker(symbol);
    default: return binanceTicker(symbol);
  }
}

function quoteFrom(symbol: string, { price, prevClose }: Ticker): Quote {
  return {
    symbol,
    bid: price * 0.9999,
    ask: price * 1.0001,
    last: price,
    change_pct_24h: prevClose > 0 ? ((price - prevClose) / prevClose) * 100 : 0,
    timestamp_ms: Date.now(),
  };
}

function venueOf(exchange: string | null | undefined): string {
  return (exchange || 'binance').toLowerCase();
}

// The shell's quotes: a price sent as text, a time that is no number or a price out of bounds makes
// the answer unreadable; it is refused and reported, and the next source is asked.
const shellQuoteSchema = z.object({
  symbol: z.string().optional(),
  last: z.number().refine(soundPrice),
  bid: z.number().refine(soundPrice).optional(),
  ask: z.number().refine(soundPrice).optional(),
  change_pct_24h: z.number().optional(),
  timestamp_ms: z.number().refine(Number.isFinite).optional(),
});

const shellMarkSchema = z.object({
  symbol: z.string(),
  price: z.number().refine(soundPrice),
  timestamp_ms: z.number().refine(Number.isFinite),
});

const sameSymbol = (a: string, b: string) => normalizeSymbol(a) === normalizeSymbol(b);

async function shellQuote(symbol: string): Promise<Quote | null> {
  let reply: unknown;
  try {
    reply = await invoke<unknown>('market_quote', { symbol });
  } catch {
    return null;
  }
  // An answer of "no price" (last 0) is no quote, not an unreadable one.
  if (isObject(reply) && reply.last === 0) return null;
  const quote = readRecord(reply, shellQuoteSchema, 'market_quote');
  if (!quote) return null;
  if (quote.symbol !== undefined && !sameSymbol(quote.symbol, symbol)) return refused(`a shell quote of ${quote.symbol} for ${symbol}`);
  return {
    symbol, last: quote.last, bid: quote.bid ?? quote.last, ask: quote.ask ?? quote.last,
    change_pct_24h: quote.change_pct_24h ?? 0, timestamp_ms: quote.timestamp_ms ?? Date.now(),
  };
}

export async function getMarketQuote(symbol = 'BTC/USD', exchange?: string | null): Promise<Quote> {
  const venue = venueOf(exchange);
  const crypto = assetClassOf(venue) === 'crypto';
  if (crypto) {
    const ticker = await publicTicker(symbol, venue);
    if (ticker) return quoteFrom(symbol, ticker);
  }
  if (isDesktop()) {
    const quote = await shellQuote(symbol);
    if (quote) return quote;
  }
  if (!crypto) {
    const ticker = await publicTicker(symbol, venue);
    if (ticker) return quoteFrom(symbol, ticker);
  }
  return { symbol, bid: 0, ask: 0, last: 0, change_pct_24h: 0, timestamp_ms: Date.now() };
}

/** The shell's mark prices of the symbols asked; items it cannot read are left out and reported. */
async function shellMarks(symbols: readonly string[]): Promise<MarkPrice[]> {
  try {
    const reply = await invoke<unknown>('get_mark_prices', { symbols: [...symbols] });
    const marks = readList(reply, shellMarkSchema, 'get_mark_prices', 1000);
    return marks.filter((m) => symbols.some((s) => sameSymbol(s, m.symbol)));
  } catch {
    return [];
  }
}

export async function getMarkPrices(symbols: readonly string[], exchange?: string | null): Promise<MarkPrice[]> {
  if (symbols.length === 0) return [];
  if (isDesktop()) {
    const prices = await shellMarks(symbols);
    if (prices.length > 0) return prices;
  }
  const out: MarkPrice[] = [];
  for (const symbol of symbols) {
    const quote = await getMarketQuote(symbol, exchange);
    if (quote.last > 0) out.push({ symbol, price: quote.last, timestamp_ms: quote.timestamp_ms });
  }
  return out;
}

function klinesUrl(host: string, symbol: string, interval: string, limit: number, endTime?: number | null): string {
  return `${host}/api/v3/klines` + queryString([['symbol', symbol], ['interval', interval], ['limit', limit], ['endTime', endTime]]);
}

/** The readable bars of a klines answer. */
function klineRows(reply: unknown): Candle[] {
  if (!Array.isArray(reply)) return [];
  const candles: Candle[] = [];
  for (const row of reply) {
    if (!Array.isArray(row)) continue;
    const candle = candleOf({ time: Math.floor(num(row[0]) / 1000), open: row[1], high: row[2], low: row[3], close: row[4], volume: row[5] });
    if (candle) candles.push(candle);
  }
  return candles;
}

async function binanceKlines(host: string, symbol: string, interval: string, limit: number, endTime?: number | null): Promise<Candle[]> {
  const reply = await publicJson(klinesUrl(host, symbol, interval, limit, endTime));
  return reply === NO_ANSWER ? [] : klineRows(reply);
}

async function binanceCandles(s: string, days: number, tf: string | undefined, limit: number | undefined, endTime: number | undefined, venue: string): Promise<Candle[]> {
  const symbol = toBinanceSymbol(s);
  const interval = sourceFrame(tf, days).binance;
  const count = limit || 500;
  if (BINANCE_US.has(venue)) return binanceKlines(publicHosts.binanceUsRest, symbol, interval, count, endTime);
  const direct = await binanceKlines(publicHosts.binanceRest, symbol, interval, count, endTime);
  if (direct.length > 0) return direct;
  const query = queryString([['symbol', symbol], ['interval', interval], ['limit', count], ['endTime', endTime]]);
  return proxyCandles('/market/klines' + query, PROXY_TIMEOUT_MS);
}

/** The shell reads the last day of hourly bars straight from Kraken or Coinbase. */
async function shellHourlyCandles(s: string, exchange: string, tf: string | undefined): Promise<Candle[]> {
  if (!isDesktop() || (tf !== undefined && tf !== '1h')) return [];
  try {
    const candles = await invoke<unknown>('market_candles', { symbol: s, exchange });
    return Array.isArray(candles) ? candles.map(candleOf).filter((c): c is Candle => c !== null) : [];
  } catch {
    return [];
  }
}

async function coinbaseCandles(s: string, days: number, tf: string | undefined): Promise<Candle[]> {
  const granularity = sourceFrame(tf, days).coinbase;
  const end = Math.floor(Date.now() / 1000);
  const start = end - 299 * (GRANULARITY_SECONDS[granularity] as number);
  const query = queryString([['product_id', toCoinbaseProductId(s)], ['start', start], ['end', end], ['granularity', granularity]]);
  let candles = await proxyCandles('/market/coinbase-candles' + query, PROXY_TIMEOUT_MS);
  if (candles.length === 0) candles = await shellHourlyCandles(s, 'coinbase', tf);
  if (tf === '4h') return aggregateCandles(candles, 14_400);
  if (tf === '1w') return aggregateCandles(candles, WEEK_SECONDS);
  return candles;
}

async function krakenCandles(s: string, days: number, tf: string | undefined): Promise<Candle[]> {
  const minutes = sourceFrame(tf, days).krakenMinutes;
  const since = Math.floor(Date.now() / 1000) - 719 * minutes * 60;
  const query = queryString([['pair', toKrakenPair(s)], ['interval', minutes], ['since', since]]);
  const candles = await proxyCandles('/market/kraken-candles' + query, PROXY_TIMEOUT_MS);
  return candles.length > 0 ? candles : shellHourlyCandles(s, 'kraken', tf);
}

async function quoteServiceCandles(s: string, days: number, assetClass: AssetClass, tf: string | undefined): Promise<Candle[]> {
  const symbol = quoteServiceSymbol(s, assetClass);
  const { quoteInterval: interval, quoteRange: range } = sourceFrame(tf, days);
  const proxied = await proxyCandles('/market/yahoo' + queryString([['symbol', symbol], ['interval', interval], ['range', range]]), PUBLIC_TIMEOUT_MS);
  if (proxied.length > 0) return proxied;
  const series = await chartSeries(symbol, interval, range);
  if (!series) return [];
  const candles: Candle[] = [];
  series.timestamp.forEach((time, i) => {
    const prices = [series.open[i], series.high[i], series.low[i], series.close[i]];
    if (prices.some((p) => p === null || p === undefined)) return;
    const candle = candleOf({ time, open: prices[0], high: prices[1], low: prices[2], close: prices[3], volume: series.volume[i] });
    if (candle) candles.push(candle);
  });
  return candles;
}

function defaultTimeframe(days: number): string {
  return days <= 1 ? '1h' : days <= 7 ? '4h' : '1d';
}

/** The backend's own candles of a connected venue (desktop only). */
async function exchangeCandles(venue: string, symbol: string, days: number, tf: string | undefined, limit: number | undefined): Promise<Candle[]> {
  if (!isDesktop()) return [];
  const path = `/exchanges/${encodeURIComponent(venue)}/candles` +
    queryString([['symbol', symbol], ['timeframe', tf || defaultTimeframe(days)], ['limit', limit || 500]]);
  try {
    const reply = await apiGet<unknown>(path);
    const rows = isObject(reply) && Array.isArray(reply.candles) ? reply.candles : [];
    return rows
      .map((r) => (isObject(r) ? candleOf({ time: Math.floor(num(r.timestamp_ms) / 1000), open: r.open, high: r.high, low: r.low, close: r.close }) : null))
      .filter((c): c is Candle => c !== null);
  } catch {
    return [];
  }
}

export async function getMarketCandles(
  symbol = 'BTC/USD', days = 1, exchange?: string | null, tf?: string | null, limit?: number | null, endTime?: number | null,
): Promise<Candle[]> {
  const s = normalizeSymbol(symbol);
  const venue = venueOf(exchange);
  const frame = tf || undefined;
  const assetClass = assetClassOf(venue);
  let candles: Candle[] = [];
  if (assetClass !== 'crypto') {
    candles = await quoteServiceCandles(s, days, assetClass, frame);
    if (frame === '4h') candles = aggregateCandles(candles, 14_400);
  } else if (venue === 'coinbase') {
    candles = await coinbaseCandles(s, days, frame);
  } else if (venue === 'kraken') {
    candles = await krakenCandles(s, days, frame);
  } else if (venue === 'binance' || BINANCE_US.has(venue)) {
    candles = await binanceCandles(s, days, frame, limit || undefined, endTime ?? undefined, venue);
  }
  if (candles.length > 0) return candles;
  return exchangeCandles(venue, symbol, days, frame, limit || undefined);
}
