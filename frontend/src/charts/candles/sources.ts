// The candle sources: the venues' public REST endpoints, the backend's public market proxies, the
// backend's per-account candles and the quote service. Each answers a list, empty on any failure.
import { readTimeMs, type TimeWindow } from '../../core/bounds';
import { z } from '../../core/zod';
import { apiGet, apiUrl, inDesktop, send, webApiGetJson } from '../../core/bridge/http';
import { getMarketCandles } from '../../core/bridge/market';
import { normalizeSymbol, toBinanceSymbol, toCoinbaseProductId, toKrakenPair } from '../../core/bridge/symbols';
import type { Candle } from '../../core/bridge/types';
import { publicHosts } from '../../core/endpoints';
import { readChartTime } from '../time';
import { timeframeSeconds } from '../timeframes';

const PUBLIC_TIMEOUT_MS = 10_000;
const PROXY_TIMEOUT_MS = 12_000;
const BINANCE_PAGE = 1000;
const COINBASE_WINDOW = 300;
const KRAKEN_WINDOW = 720;
const MAX_PARALLEL = 10;

const decimal = z.union([z.number(), z.string().trim().min(1)]).transform(Number).pipe(z.number());
const optionalDecimal = z.unknown().transform((v) => {
  const n = v === null || v === undefined || v === '' ? NaN : Number(v);
  return Number.isFinite(n) ? n : undefined;
});
const Prices = { open: decimal, high: decimal, low: decimal, close: decimal, volume: optionalDecimal };
const KlineRow = z.tuple([z.number(), decimal, decimal, decimal, decimal], z.unknown());
const ProxyCandle = z.object({ time: z.unknown().optional(), timestamp_ms: z.unknown().optional(), ...Prices });
const ProxyAnswer = z.object({ ok: z.literal(true), candles: z.array(z.unknown()) });
const AccountCandle = z.object({ timestamp_ms: z.unknown(), ...Prices });

// Any bar since 2000, up to a day ahead: a source stamping in a local zone is set right by the
// loader, which judges what is still too late.
const BAR_TIME: TimeWindow = { pastMs: Infinity, futureMs: 86_400_000 };

/**
 * A bar's start in chart seconds from a time in milliseconds (or sent in another unit); a time that
 * cannot be read is no time (NaN), so the loader's check refuses the bar and counts it.
 */
function barSeconds(ms: unknown): number {
  const read = readTimeMs(ms, 'candle time', BAR_TIME);
  return read === null ? Number.NaN : Math.floor(read / 1000);
}
const AccountAnswer = z.object({ candles: z.array(z.unknown()) });

// Bars are checked for sense in the loader's finish, which counts what it refuses; here a row is
// only read. Rows beyond what was asked for are never read: a venue answering 300,000 rows for a
// page of 500 would block the page for seconds.
function candle(time: number | null, p: { open: number; high: number; low: number; close: number; volume?: number | undefined }): Candle | null {
  if (time === null) return null;
  const out: Candle = { time, open: p.open, high: p.high, low: p.low, close: p.close };
  if (p.volume !== undefined) out.volume = p.volume;
  return out;
}

function keep(list: Array<Candle | null>): Candle[] {
  return list.filter((c): c is Candle => c !== null);
}

/** The newest `cap` rows of an answer (venues send oldest first). */
function lastRows(rows: readonly unknown[], cap: number): readonly unknown[] {
  return rows.length > cap ? rows.slice(rows.length - Math.max(1, cap)) : rows;
}

async function getJson(url: string, timeoutMs: number): Promise<unknown> {
  try {
    const reply = await send(url, { timeoutMs });
    return reply.ok ? JSON.parse(reply.text) : null;
  } catch {
    return null;
  }
}

function klineRows(body: unknown, cap: number): Candle[] {
  if (!Array.isArray(body)) return [];
  return keep(lastRows(body, cap).map((row) => {
    const parsed = KlineRow.safeParse(row);
    if (!parsed.success) return null;
    const [openTime, open, high, low, close] = parsed.data;
    const volume = optionalDecimal.parse((row as unknown[])[5]);
    return candle(Math.floor(openTime / 1000), { open, high, low, close, volume });
  }));
}

/** {ok: true, candles} of a backend market proxy (plain GET, no token). */
async function proxyCandles(pathAndQuery: string, cap: number): Promise<Candle[]> {
  const answer = ProxyAnswer.safeParse(await getJson(apiUrl(pathAndQuery), PROXY_TIMEOUT_MS));
  if (!answer.success) return [];
  return keep(lastRows(answer.data.candles, cap).map((raw) => {
    const parsed = ProxyCandle.safeParse(raw);
    if (!parsed.success) return null;
    const { time, timestamp_ms: ms, ...prices } = parsed.data;
    const at = time !== undefined ? readChartTime(time) : barSeconds(ms);
    return candle(at, prices);
  }));
}

function query(pairs: Array<[string, string | number | undefined]>): string {
  const params = new URLSearchParams();
  for (const [k, v] of pairs) if (v !== undefined) params.append(k, String(v));
  return params.toString();
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.floor(n)));

function klinesUrl(feed: string): string {
  if (feed === 'binanceus') return `${publicHosts.binanceUsRest}/api/v3/klines`;
  if (feed === 'binance-futures') return `${publicHosts.binanceFuturesRest}/fapi/v1/klines`;
  return `${publicHosts.binanceRest}/api/v3/klines`;
}

/** One page of klines; the spot feed falls back to the backend's proxy. */
export async function binanceKlinesPage(feed: string, symbol: string, interval: string, count: number, endTime?: number): Promise<Candle[]> {
  const limit = clamp(count, 1, BINANCE_PAGE);
  const q = query([['symbol', toBinanceSymbol(normalizeSymbol(symbol))], ['interval', interval], ['limit', limit], ['endTime', endTime]]);
  const direct = klineRows(await getJson(`${klinesUrl(feed)}?${q}`, PUBLIC_TIMEOUT_MS), limit);
  if (direct.length > 0 || feed !== 'binance') return direct;
  return proxyCandles(`/market/klines?${q}`, limit);
}

/** Up to ten pages of 1000 bars at once, each ending 1000 bars before the one after it. */
export async function binancePages(feed: string, symbol: string, interval: string, needed: number, endTime: number | undefined, nowMs: number): Promise<Candle[]> {
  const pages = Math.min(MAX_PARALLEL, Math.ceil(needed / BINANCE_PAGE));
  const end = endTime ?? nowMs;
  const step = timeframeSeconds(interval) * BINANCE_PAGE * 1000;
  const lists = await Promise.all(Array.from({ length: Math.max(1, pages) }, (_, i) =>
    i === 0
      ? binanceKlinesPage(feed, symbol, interval, Math.min(needed, BINANCE_PAGE), endTime)
      : binanceKlinesPage(feed, symbol, interval, BINANCE_PAGE, end - i * step)));
  return mergeCandles(lists);
}

export const COINBASE_GRANULARITY: Readonly<Record<string, string>> = {
  '1m': 'ONE_MINUTE', '5m': 'FIVE_MINUTE', '15m': 'FIFTEEN_MINUTE', '30m': 'THIRTY_MINUTE', '1h': 'ONE_HOUR',
  '2h': 'TWO_HOUR', '6h': 'SIX_HOUR', '1d': 'ONE_DAY',
};

/** Windows of 300 bars through the backend's proxy, all at once. */
export async function coinbaseWindows(symbol: string, interval: string, needed: number, endTime: number | undefined, nowMs: number): Promise<Candle[]> {
  const granularity = COINBASE_GRANULARITY[interval];
  if (!granularity) return [];
  const product = toCoinbaseProductId(normalizeSymbol(symbol));
  const windows = Math.min(MAX_PARALLEL, Math.max(1, Math.ceil(needed / COINBASE_WINDOW)));
  const e = Math.floor((endTime ?? nowMs) / 1000);
  const s = timeframeSeconds(interval);
  const lists = await Promise.all(Array.from({ length: windows }, (_, i) => {
    const end = e - i * COINBASE_WINDOW * s;
    const start = end - (COINBASE_WINDOW - 1) * s;
    return proxyCandles(`/market/coinbase-candles?${query([['product_id', product], ['start', start], ['end', end], ['granularity', granularity]])}`, COINBASE_WINDOW);
  }));
  return mergeCandles(lists);
}

/** Kraken's one window of at most 720 bars (it cannot page). */
export function krakenWindow(symbol: string, interval: string, needed: number, nowMs: number): Promise<Candle[]> {
  const minutes = timeframeSeconds(interval) / 60;
  const bars = Math.min(KRAKEN_WINDOW, Math.max(1, needed));
  const since = Math.floor(nowMs / 1000) - bars * minutes * 60;
  return proxyCandles(`/market/kraken-candles?${query([['pair', toKrakenPair(normalizeSymbol(symbol))], ['interval', minutes], ['since', since]])}`, KRAKEN_WINDOW);
}

/** The backend proxy's klines of the other crypto feeds: one page. */
export function feedKlines(feed: string, symbol: string, interval: string, needed: number, endTime: number | undefined): Promise<Candle[]> {
  const n = clamp(needed, 1, feed === 'okx' ? 300 : BINANCE_PAGE);
  const q = query([['symbol', toBinanceSymbol(normalizeSymbol(symbol))], ['interval', interval], ['limit', n], ['endTime', endTime]]);
  return proxyCandles(`/market/${encodeURIComponent(feed)}/klines?${q}`, n);
}

export interface AccountRequest {
  venue: string;
  symbol: string;
  tf: string;
  needed: number;
  testnet?: boolean | undefined;
  accountId?: string | undefined;
}

/** The backend's candles of a connected account: `api_get` on the desktop, the token in a browser. */
export async function accountCandles({ venue, symbol, tf, needed, testnet, accountId }: AccountRequest): Promise<Candle[]> {
  const limit = Math.min(BINANCE_PAGE, needed);
  const q = query([
    ['symbol', symbol], ['timeframe', tf], ['limit', limit],
    ['testnet', testnet ? 'true' : undefined], ['accountId', accountId || undefined],
  ]);
  const path = `/exchanges/${encodeURIComponent(venue)}/candles?${q}`;
  let body: unknown;
  try {
    body = inDesktop() ? await apiGet<unknown>(path) : await webApiGetJson<unknown>(path);
  } catch {
    return [];
  }
  const answer = AccountAnswer.safeParse(body);
  if (!answer.success) return [];
  const list = keep(lastRows(answer.data.candles, limit).map((raw) => {
    const parsed = AccountCandle.safeParse(raw);
    return parsed.success ? candle(barSeconds(parsed.data.timestamp_ms), parsed.data) : null;
  }));
  return list.sort((a, b) => a.time - b.time);
}

/** The quote service (through the backend's proxy first) for forex, CFD and stock symbols. */
export async function quoteServiceCandles(symbol: string, venue: string, tf: string): Promise<Candle[]> {
  try {
    return await getMarketCandles(symbol, 1, venue, tf);
  } catch {
    return [];
  }
}

/** Candles keyed by time, a later list replacing an earlier one's bar, ascending. */
export function mergeCandles(lists: ReadonlyArray<readonly Candle[]>): Candle[] {
  const byTime = new Map<number, Candle>();
  for (const list of lists) for (const c of list) byTime.set(c.time, c);
  return [...byTime.values()].sort((a, b) => a.time - b.time);
}
