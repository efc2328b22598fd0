// The pane's candle series over time: refresh merges, the growth cap, older pages, the live last
// bar, Heikin-Ashi bars and the price precision. Plain functions over ascending candles.
import type { Candle } from '../../core/bridge/types';
import { nextBucketStart, timeframeSeconds } from '../timeframes';
import { getFmt } from '../../core/i18n/store';

export const SERIES_CAP = 2000;
export const LIVE_JUMP_LIMIT = 0.1;

/** How often a pane asks for its newest bars; null for second timeframes (the live price builds those). */
export function refreshPeriodMs(tf: string): number | null {
  if (tf.endsWith('s')) return null;
  return Math.min(60_000, Math.max(15_000, timeframeSeconds(tf) * 250));
}

/**
 * Merges the last two bars of a refresh: same time replaces, newer appends. Growth is capped at
 * `cap` bars, but never below `keepFrom` (the index of the first bar the user paged in or has in
 * view), so a refresh never undoes a page.
 */
export function mergeRefresh(candles: readonly Candle[], fresh: readonly Candle[], cap: number, keepFrom: number): { candles: Candle[]; dropped: number } {
  const out = [...candles];
  for (const bar of fresh.slice(-2)) {
    const last = out[out.length - 1];
    if (!last || bar.time > last.time) out.push({ ...bar });
    else {
      const i = out.findIndex((c) => c.time === bar.time);
      if (i >= 0) out[i] = { ...bar };
    }
  }
  const over = out.length - cap;
  const dropped = Math.max(0, Math.min(over, keepFrom));
  return { candles: dropped > 0 ? out.slice(dropped) : out, dropped };
}

/** Older bars put before the first one; bars at or after it are dropped. `added` 0 ends paging. */
export function prependPage(candles: readonly Candle[], older: readonly Candle[]): { candles: Candle[]; added: number } {
  const first = candles[0];
  const fresh = first ? older.filter((c) => c.time < first.time) : [...older];
  return { candles: [...fresh, ...candles], added: fresh.length };
}

export type LiveBarChange = { kind: 'ignore' } | { kind: 'update' | 'append'; bar: Candle };

/** What a live price p at time tMs does to the last bar. */
export function applyLivePrice(last: Candle | undefined, p: number, tMs: number, tf: string): LiveBarChange {
  if (!last || !(last.close > 0) || !(typeof p === 'number' && Number.isFinite(p) && p > 0)) return { kind: 'ignore' };
  if (Math.abs(p - last.close) / last.close > LIVE_JUMP_LIMIT) return { kind: 'ignore' };
  const t = tMs / 1000;
  if (t >= nextBucketStart(last.time, tf)) {
    let start: number;
    if (tf === '1M') {
      start = nextBucketStart(last.time, tf);
      for (let i = 0; i < 120; i++) {
        const next = nextBucketStart(start, tf);
        if (next > t) break;
        start = next;
      }
    } else {
      const s = timeframeSeconds(tf);
      start = last.time + s * Math.floor((t - last.time) / s);
    }
    return {
      kind: 'append',
      bar: { time: start, open: last.close, high: Math.max(last.close, p), low: Math.min(last.close, p), close: p, volume: 0 },
    };
  }
  return { kind: 'update', bar: { ...last, high: Math.max(last.high, p), low: Math.min(last.low, p), close: p } };
}

export function heikinAshi(candles: readonly Candle[]): Candle[] {
  const out: Candle[] = [];
  for (const c of candles) {
    const close = (c.open + c.high + c.low + c.close) / 4;
    const prev = out[out.length - 1];
    const open = prev ? (prev.open + prev.close) / 2 : (c.open + c.close) / 2;
    out.push({ time: c.time, open, close, high: Math.max(c.high, open, close), low: Math.min(c.low, open, close), volume: c.volume });
  }
  return out;
}

/** Decimals for showing a price x. */
export function priceDecimals(x: number): number {
  if (!Number.isFinite(x) || x === 0) return 2;
  const a = Math.abs(x);
  if (a >= 1) {
    const digits = Math.floor(Math.log10(a)) + 1;
    return Math.min(10, Math.max(2, 6 - digits));
  }
  const zeros = Math.max(0, -Math.floor(Math.log10(a)) - 1);
  return Math.min(10, Math.max(2, zeros + 4));
}

function decimalsNeeded(x: number): number {
  for (let d = 0; d <= 10; d++) if (Math.abs(Number(x.toFixed(d)) - x) <= 1e-8) return d;
  return 10;
}

/** The series precision: the most decimals any of the last 200 non-zero closes needs, with a floor by size. */
export function seriesPrecision(candles: readonly Candle[]): number {
  const closes = candles.slice(-200).map((c) => c.close).filter((c) => c !== 0 && Number.isFinite(c));
  const last = closes[closes.length - 1];
  if (last === undefined) return 2;
  const needed = Math.max(0, ...closes.map(decimalsNeeded));
  const floor = Math.abs(last) >= 1 ? 2 : priceDecimals(last);
  return Math.min(10, Math.max(needed, floor));
}

/** Volume in the language's short form ("1,23 Mio."); no decimals from 100 up to a thousand. */
export function formatVolume(v: number | undefined): string {
  if (v === undefined || !Number.isFinite(v)) return '-';
  return getFmt().compact(v);
}

/** The timeframe a pane uses on a venue: second timeframes move to 1m where the venue has none. */
export function paneTimeframe(tf: string, venueHasSeconds: boolean): string {
  return tf.endsWith('s') && !venueHasSeconds ? '1m' : tf;
}

export const COMPARE_COLORS: readonly string[] = ['#22d3ee', '#f472b6', '#a3e635', '#60a5fa', '#fb923c'];

/** The key of a loaded series: venue, symbol and timeframe. */
export function seriesKey(venue: string, symbol: string, tf: string): string {
  return `${venue}|${symbol}|${tf}`;
}
