// Quotes, mark prices and candles from whichever source answers first: the venue's public
// endpoints, the backend's market proxies, or the shell's market commands. Never rejects.
import { publicHosts } from '../endpoints';
import { invoke, isDesktop } from '../shellBridge';
import { assetClassOf, type AssetClass } from '../venues';
import { apiGet, apiUrl, isObject, send } from './http';
import { queryString } from './account';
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
} from './symbols';
import type { Candle, MarkPrice, Quote } from './types';

const PUBLIC_TIMEOUT_MS = 10_000;
const PROXY_TIMEOUT_MS = 12_000;
const BINANCE_US = new Set(['binanceus', 'binance-us', 'binance_us']);

interface Ticker {
  price: number;
  prevClose: number;
}

function num(value: unknown): number {
  if (value === null || value === undefined || value === '') return NaN;
  return Number(value);
}

/** A public GET of JSON; null on any failure, status or time-out. */
async function publicJson(url: string, timeoutMs = PUBLIC_TIMEOUT_MS): Promise<unknown> {
  try {
    const reply = await send(url, { timeoutMs });
    return reply.ok ? JSON.parse(reply.text) : null;
  } catch {
    return null;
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

function positiveTicker(price: number, prevClose: number): Ticker | null {
  return Number.isFinite(price) && price > 0 ? { price, prevClose: Number.isFinite(prevClose) ? prevClose : 0 } : null;
}

async function quoteServiceTicker(symbol: string, assetClass: AssetClass): Promise<Ticker | null> {
  const qs = quoteServiceSymbol(symbol, assetClass);
  const proxied = await proxyCandles('/market/yahoo' + queryString([['symbol', qs], ['interval', '1d'], ['range', '2d']]), PUBLIC_TIMEOUT_MS);
  if (proxied.length > 0) return positiveTicker(proxied[proxied.length - 1]!.close, proxied[0]!.close);
  const closes = (await chartSeries(qs, '1d', '2d'))?.close.filter((c): c is number => typeof c === 'number') ?? [];
  return closes.length ? positiveTicker(closes[closes.length - 1]!, closes[0]!) : null;
}

interface ChartSeries {
  timestamp: unknown[];
  open: unknown[];
  high: unknown[];
  low: unknown[];
  close: unknown[];
  volume: unknown[];
}

/** The quote service's chart API: chart.result[0] with its timestamps and quote lists. */
async function chartSeries(symbol: string, interval: string, range: string): Promise<ChartSeries | null> {
  const url = `${publicHosts.quoteService}/v8/finance/chart/${encodeURIComponent(symbol)}` +
    queryString([['interval', interval], ['range', range]]);
  const reply = await publicJson(url);
  const chart = isObject(reply) && isObject(reply.chart) ? reply.chart : null;
  const result = chart && Array.isArray(chart.result) && isObject(chart.result[0]) ? chart.result[0] : null;
  if (!result) return null;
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
  const id = encodeURIComponent(toCoinbaseProductId(symbol));
  const reply = await publicJson(`${publicHosts.coinbaseRest}/api/v3/brokerage/market/products/${id}`);
  if (!isObject(reply)) return null;
  const price = num(reply.price);
  const change = num(reply.price_percentage_change_24h);
  return positiveTicker(price, Number.isFinite(change) ? price / (1 + change / 100) : 0);
}

async function krakenTicker(symbol: string): Promise<Ticker | null> {
  const reply = await publicJson(`${publicHosts.krakenRest}/0/public/Ticker` + queryString([['pair', toKrakenPair(symbol)]]));
  if (!isObject(reply) || (Array.isArray(reply.error) && reply.error.length > 0) || !isObject(reply.result)) return null;
  const entry = Object.values(reply.result)[0];
  if (!isObject(entry)) return null;
  return positiveTicker(num(Array.isArray(entry.c) ? entry.c[0] : undefined), num(entry.o));
}

async function okxTicker(symbol: string): Promise<Ticker | null> {
  const [base, quote] = normalizeSymbol(symbol).split('/');
  const instId = `${base}-${!quote || quote === 'USD' ? 'USDT' : quote}`;
  const reply = await publicJson(`${publicHosts.okxWeb}/api/v5/market/ticker` + queryString([['instId', instId]]));
  const row = isObject(reply) && Array.isArray(reply.data) && isObject(reply.data[0]) ? reply.data[0] : null;
  return row ? positiveTicker(num(row.last), num(row.open24h)) : null;
}

async function bybitTicker(symbol: string): Promise<Ticker | null> {
  const url = `${publicHosts.bybitRest}/v5/market/tickers` + queryString([['category', 'spot'], ['symbol', toBinanceSymbol(symbol)]]);
  const reply = await publicJson(url);
  const result = isObject(reply) && isObject(reply.result) ? reply.result : null;
  const row = result && Array.isArray(result.list) && isObject(result.list[0]) ? result.list[0] : null;
  return row ? positiveTicker(num(row.lastPrice), num(row.prevPrice24h)) : null;
}

async function binanceTicker(symbol: string): Promise<Ticker | null> {
  const bars = await binanceKlines(publicHosts.binanceRest, toBinanceSymbol(symbol), '1d', 2);
  return bars.length ? positiveTicker(bars[bars.length - 1]!.close, bars[0]!.close) : null;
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

export async function getMarketQuote(symbol = 'BTC/USD', exchange?: string | null): Promise<Quote> {
  const venue = venueOf(exchange);
  const crypto = assetClassOf(venue) === 'crypto';
  if (crypto) {
    const ticker = await publicTicker(symbol, venue);
    if (ticker) return quoteFrom(symbol, ticker);
  }
  if (isDesktop()) {
    try {
      const quote = await invoke<Quote>('market_quote', { symbol });
      if (isObject(quote) && num(quote.last) > 0) return quote;
    } catch {
      // the public source below, or the empty quote
    }
  }
  if (!crypto) {
    const ticker = await publicTicker(symbol, venue);
    if (ticker) return quoteFrom(symbol, ticker);
  }
  return { symbol, bid: 0, ask: 0, last: 0, change_pct_24h: 0, timestamp_ms: Date.now() };
}

export async function getMarkPrices(symbols: readonly string[], exchange?: string | null): Promise<MarkPrice[]> {
  if (symbols.length === 0) return [];
  if (isDesktop()) {
    try {
      const prices = await invoke<MarkPrice[]>('get_mark_prices', { symbols: [...symbols] });
      if (Array.isArray(prices) && prices.length > 0 && prices.some((p) => num(p?.price) > 0)) return prices;
    } catch {
      // quote by quote below
    }
  }
  const out: MarkPrice[] = [];
  for (const symbol of symbols) {
    const quote = await getMarketQuote(symbol, exchange);
    if (quote.last > 0) out.push({ symbol, price: quote.last, timestamp_ms: quote.timestamp_ms });
  }
  return out;
}

async function binanceKlines(host: string, symbol: string, interval: string, limit: number, endTime?: number | null): Promise<Candle[]> {
  const url = `${host}/api/v3/klines` +
    queryString([['symbol', symbol], ['interval', interval], ['limit', limit], ['endTime', endTime]]);
  const reply = await publicJson(url);
  if (!Array.isArray(reply)) return [];
  const candles: Candle[] = [];
  for (const row of reply) {
    if (!Array.isArray(row)) continue;
    const candle = candleOf({ time: Math.floor(num(row[0]) / 1000), open: row[1], high: row[2], low: row[3], close: row[4], volume: row[5] });
    if (candle) candles.push(candle);
  }
  return candles;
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
