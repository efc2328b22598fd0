// The charts' single entry point for candles: picks a source that serves the venue, asks it for
// enough bars of the nearest native timeframe, cleans and merges them, corrects a source clock
// stamped in a local zone, and aggregates into the timeframe asked for. Never rejects.
import { soundPrice } from '../../core/bounds';
import type { Candle } from '../../core/bridge/types';
import { assetClassOf } from '../../core/venues';
import { isChartTime } from '../time';
import { aggregateToTimeframe, bucketStart, defaultCandleLimit } from '../timeframes';
import { ACCOUNT_NATIVE, QUOTE_NATIVE, barsNeeded, baseFor, cryptoFeedFor, nativeFor } from './feeds';
import {
  accountCandles, binancePages, coinbaseWindows, feedKlines, krakenWindow, quoteServiceCandles,
} from './sources';

export { baseFor, cryptoFeedFor, nativeFor, supportsSeconds } from './feeds';
export { normalizeTimeframe } from '../timeframes';

export const UNAVAILABLE_SOURCE = 'unavailable';

export interface CandleRequest {
  exchange?: string;
  symbol: string;
  tf: string;
  limit?: number;
  endTimeMs?: number;
  testnet?: boolean;
  accountId?: string;
}

export interface CandleResult {
  candles: Candle[];
  source: string;
  pageable: boolean;
  /** Bars the source sent that no chart can draw, refused (absent when none). */
  dropped?: number;
}

const empty = (): CandleResult => ({ candles: [], source: UNAVAILABLE_SOURCE, pageable: false });

const HALF_HOUR = 1800;
const MAX_SHIFT = 50_400;

const AHEAD_S = 120;

/**
 * A source stamping its bars in a local zone ahead of UTC is shifted back by whole half hours.
 * A zone stamps every bar ahead, so the bars past now follow each other, and the one before them,
 * at the series' own step; a stray bar far past the rest is no zone and moves nothing.
 */
export function fixClockOffset(candles: Candle[], nowMs: number): Candle[] {
  const newest = candles[candles.length - 1];
  if (!newest) return candles;
  const ahead = newest.time - nowMs / 1000;
  if (ahead < AHEAD_S) return candles;
  const shift = Math.round(ahead / HALF_HOUR) * HALF_HOUR;
  if (shift <= 0 || shift > MAX_SHIFT) return candles;
  if (!aheadAsAZone(candles, nowMs / 1000 + AHEAD_S)) return candles;
  return candles.map((c) => ({ ...c, time: c.time - shift }));
}

/** Whether the bars past `from` read as the series' own bars under a zone (ascending input). */
function aheadAsAZone(candles: readonly Candle[], from: number): boolean {
  const first = candles.findIndex((c) => c.time > from);
  if (candles.length === 1) return true;
  const gaps = candles.slice(1).map((c, i) => c.time - candles[i]!.time).sort((a, b) => a - b);
  const step = gaps[Math.floor((gaps.length - 1) / 2)]!;
  const follows = (i: number) => candles[i]!.time - candles[i - 1]!.time <= step;
  // Two or more bars past now, one after the other at the step: a market may open after a pause.
  if (candles.length - first >= 2) return candles.slice(first + 1).every((_, k) => follows(first + 1 + k));
  // One bar past now: it follows the bar before it, and that step is the series' own, read from
  // bars before it (two bars alone show no step).
  return first >= 2 && follows(first);
}

const price = soundPrice;

/**
 * How far past now a bar may start: a source's clock a little ahead. Beyond it the clock fix above
 * moves bars back by whole half hours, so what is still later is a bar of a time to come.
 */
export const FUTURE_MARGIN_S = HALF_HOUR / 2;

/**
 * A bar a chart can draw: a time it can show and no later than a short margin past now, prices
 * positive, finite, within the bound and ordered (low ≤ open, close ≤ high). The one check of the
 * loader and the replay.
 */
export function soundCandle(c: Candle, nowMs = Date.now()): boolean {
  return soundPrices(c) && c.time <= nowMs / 1000 + FUTURE_MARGIN_S;
}

function soundPrices(c: Candle): boolean {
  return isChartTime(c.time) && price(c.open) && price(c.high) && price(c.low) && price(c.close)
    && c.low <= Math.min(c.open, c.close) && Math.max(c.open, c.close) <= c.high;
}

interface Finished {
  candles: Candle[];
  dropped?: number;
}

function finish(candles: readonly Candle[], tf: string, base: string, limit: number): Finished {
  const byTime = new Map<number, Candle>();
  const now = Date.now();
  let dropped = 0;
  for (const c of candles) {
    // A source stamping in a local zone may be up to the clock fix's limit ahead; it is judged after the fix.
    if (!soundCandle(c, now + MAX_SHIFT * 1000)) {
      dropped += 1;
      continue;
    }
    const bar = { ...c };
    if (bar.volume !== undefined && !(Number.isFinite(bar.volume) && bar.volume >= 0)) delete bar.volume;
    byTime.set(c.time, bar);
  }
  const fixed = fixClockOffset([...byTime.values()].sort((a, b) => a.time - b.time), now);
  let out = fixed.filter((c) => soundCandle(c, now));
  dropped += fixed.length - out.length;
  if (dropped > 0) console.warn(`[candles] refused ${dropped} bar(s) no chart can draw`);
  if (base !== tf) out = aggregateToTimeframe(out, tf);
  return dropped > 0 ? { candles: out.slice(-limit), dropped } : { candles: out.slice(-limit) };
}

async function cryptoCandles(feed: string, symbol: string, tf: string, limit: number, endTimeMs: number | undefined): Promise<CandleResult | null> {
  const base = baseFor(tf, nativeFor(feed) ?? []);
  if (!base) return empty();
  const needed = barsNeeded(tf, base, limit);
  const end = endTimeMs === undefined ? undefined : bucketStart(endTimeMs / 1000, tf) * 1000 - 1;
  const now = Date.now();
  let list: Candle[];
  if (feed === 'binance' || feed === 'binanceus' || feed === 'binance-futures') list = await binancePages(feed, symbol, base, needed, end, now);
  else if (feed === 'coinbase') list = await coinbaseWindows(symbol, base, needed, end, now);
  else if (feed === 'kraken') list = endTimeMs === undefined ? await krakenWindow(symbol, base, needed, now) : [];
  else list = await feedKlines(feed, symbol, base, needed, end === undefined ? undefined : end + 1);
  if (list.length === 0) return null;
  return { ...finish(list, tf, base, limit), source: feed, pageable: feed !== 'kraken' };
}

async function fromAccount(request: CandleRequest, venue: string, limit: number): Promise<CandleResult | null> {
  const base = baseFor(request.tf, ACCOUNT_NATIVE);
  if (!base) return null;
  const list = await accountCandles({
    venue, symbol: request.symbol, tf: base, needed: barsNeeded(request.tf, base, limit), testnet: request.testnet, accountId: request.accountId,
  });
  return list.length > 0 ? { ...finish(list, request.tf, base, limit), source: venue, pageable: false } : null;
}

async function load(request: CandleRequest): Promise<CandleResult> {
  const venue = (request.exchange || 'binance').toLowerCase();
  const { tf, endTimeMs } = request;
  const limit = request.limit && request.limit > 0 ? Math.floor(request.limit) : defaultCandleLimit(tf);
  if (assetClassOf(venue) === 'crypto') {
    const feed = cryptoFeedFor(venue);
    if (feed) {
      const found = await cryptoCandles(feed, request.symbol, tf, limit, endTimeMs);
      if (found) return found;
    }
    if (endTimeMs !== undefined) return empty();
    return (await fromAccount(request, venue, limit)) ?? empty();
  }
  if (endTimeMs !== undefined) return { candles: [], source: venue, pageable: false };
  const account = await fromAccount(request, venue, limit);
  if (account) return account;
  const base = baseFor(tf, QUOTE_NATIVE);
  if (!base) return empty();
  const quoted = await quoteServiceCandles(request.symbol, venue, base);
  return quoted.length > 0 ? { ...finish(quoted, tf, base, limit), source: 'yahoo', pageable: false } : empty();
}

export async function loadCandles(request: CandleRequest): Promise<CandleResult> {
  try {
    return await load(request);
  } catch {
    return empty();
  }
}
