// Series arithmetic over candles: moving averages, rolling extremes and deviations, true range.
// A series holds one number per bar in a Float64Array, NaN where the bar has no value: boxed
// number-or-null arrays cost an allocation per bar and made 100,000 bars slow.
// Each function writes every value of its output (NaN where there is none), so an output may be
// a scratch array that still holds an earlier computation's values.
import type { Candle } from '../../core/bridge/types';

export type Series = Float64Array;

/** Whether a series value is missing (NaN, or past the end of the series). */
export const missing = (x: number | undefined): x is undefined => x === undefined || x !== x;

// Scratch series for the steps between the candles and the plots, kept from call to call: at
// 100,000 bars a fresh array per step made allocation and the collections it caused most of the
// time. Only the computations use them; what they return (the plots) is always a fresh array.
const floats: Float64Array[] = [];
// Slots of this module's own steps; the computations use the slots below them.
const TAIL_HIGH = 8;
const TAIL_LOW = 9;

/** Scratch series number `slot` of n values (stale values: the user writes every one). */
export function scratch(slot: number, n: number): Series {
  let a = floats[slot];
  if (!a || a.length < n) floats[slot] = a = new Float64Array(n);
  return a.length === n ? a : a.subarray(0, n);
}

/** The source of every candle, into `out` (fresh when not given). */
export function sourceValues(candles: readonly Candle[], source: string, out: Series = new Float64Array(candles.length)): Series {
  const n = candles.length;
  switch (source) {
    case 'open': for (let i = 0; i < n; i++) out[i] = candles[i]!.open; break;
    case 'high': for (let i = 0; i < n; i++) out[i] = candles[i]!.high; break;
    case 'low': for (let i = 0; i < n; i++) out[i] = candles[i]!.low; break;
    case 'hl2': for (let i = 0; i < n; i++) { const c = candles[i]!; out[i] = (c.high + c.low) / 2; } break;
    case 'hlc3': for (let i = 0; i < n; i++) { const c = candles[i]!; out[i] = (c.high + c.low + c.close) / 3; } break;
    case 'ohlc4': for (let i = 0; i < n; i++) { const c = candles[i]!; out[i] = (c.open + c.high + c.low + c.close) / 4; } break;
    default: for (let i = 0; i < n; i++) out[i] = candles[i]!.close;
  }
  return out;
}

// Running sums are taken afresh every so many bars, so long runs do not drift.
const RESUM = 4096;

/** Mean of the last n values; a missing value restarts the window. `out` must not be `values`. */
export function sma(values: ArrayLike<number>, n: number, out: Series = new Float64Array(values.length)): Series {
  const len = values.length;
  let sum = 0;
  let run = 0;
  for (let i = 0; i < len; i++) {
    const x = values[i]!;
    if (x !== x) {
      sum = 0;
      run = 0;
      out[i] = NaN;
      continue;
    }
    sum += x;
    run++;
    if (run > n) sum -= values[i - n]!;
    if (run >= n) {
      if (run % RESUM === 0) {
        sum = 0;
        for (let j = i - n + 1; j <= i; j++) sum += values[j]!;
      }
      out[i] = sum / n;
    } else {
      out[i] = NaN;
    }
  }
  return out;
}

/**
 * Population standard deviation of the last n values around their mean (missing where the mean
 * is), kept up to date bar by bar (Welford's update for a sliding window) and summed afresh every
 * n bars: linear in the bars at any n, and the rounding of the update never builds up over more
 * than one window (it would swamp a small deviation at a high price). `out` must not be `values`.
 */
export function deviation(values: ArrayLike<number>, means: Series, n: number, out: Series = new Float64Array(means.length)): Series {
  const len = means.length;
  let m2 = 0;
  // How far the updates since the last full sum could be off by rounding, in units of the last
  // digit: when the sum is a tiny part of it (a flat stretch after moves) the error would show in
  // the root, so the window is summed afresh.
  let moved = 0;
  let prevMean = NaN;
  let fresh = 0;
  for (let i = 0; i < len; i++) {
    const mean = means[i]!;
    if (mean !== mean) {
      prevMean = NaN;
      out[i] = NaN;
      continue;
    }
    let whole = prevMean !== prevMean || ++fresh >= n;
    if (!whole) {
      const x = values[i]!;
      const old = values[i - n]!;
      m2 += (x - old) * (x - mean + old - prevMean);
      moved += Math.abs((x - old) * mean);
      whole = m2 < moved * 1e-8;
    }
    if (whole) {
      m2 = 0;
      for (let j = i - n + 1; j <= i; j++) {
        const d = values[j]! - mean;
        m2 += d * d;
      }
      fresh = 0;
      moved = 0;
    }
    prevMean = mean;
    out[i] = Math.sqrt(m2 / n);
  }
  return out;
}

/** Exponential average seeded with the mean of its first n values; missing values are skipped. `out` may be `values`. */
export function ema(values: ArrayLike<number>, n: number, out: Series = new Float64Array(values.length)): Series {
  const alpha = 2 / (n + 1);
  const len = values.length;
  let seedSum = 0;
  let seeded = 0;
  let avg = NaN;
  for (let i = 0; i < len; i++) {
    const x = values[i]!;
    if (x !== x) {
      out[i] = NaN;
      continue;
    }
    if (avg !== avg) {
      seedSum += x;
      seeded++;
      out[i] = seeded === n ? (avg = seedSum / n) : NaN;
      continue;
    }
    out[i] = avg = x * alpha + avg * (1 - alpha);
  }
  return out;
}

/** Wilder's smoothing, seeded like the EMA. `out` may be `values`. */
export function rma(values: ArrayLike<number>, n: number, out: Series = new Float64Array(values.length)): Series {
  const len = values.length;
  let seedSum = 0;
  let seeded = 0;
  let avg = NaN;
  for (let i = 0; i < len; i++) {
    const x = values[i]!;
    if (x !== x) {
      out[i] = NaN;
      continue;
    }
    if (avg !== avg) {
      seedSum += x;
      seeded++;
      out[i] = seeded === n ? (avg = seedSum / n) : NaN;
      continue;
    }
    out[i] = avg = (avg * (n - 1) + x) / n;
  }
  return out;
}

// The rolling extremes take the bars in blocks of n (van Herk and Gil-Werman): a window's extreme
// is that of the tail of the block it starts in and of the head of the block it ends in. Linear at
// any n. Each pass runs block by block with no counter in its inner loop, and every loop has run
// before the engine compiles it mid-call: a branch first taken after that sent each later call
// back to the slow path. Which of two prices is higher is a coin toss the processor mispredicts
// half the time, so the larger is picked by index from a pair (`pair(a, b)[+(b > a)]`), not by a branch.
const highPair = new Float64Array(2);
const lowPair = new Float64Array(2);

/** Highest high and lowest low from each bar to the end of its block of n, into the tail slots. */
function blockTails(highs: ArrayLike<number>, lows: ArrayLike<number>, n: number): void {
  const len = highs.length;
  const tailHigh = scratch(TAIL_HIGH, len);
  const tailLow = scratch(TAIL_LOW, len);
  for (let start = 0; start < len; start += n) {
    let top = -Infinity;
    let bottom = Infinity;
    for (let i = Math.min(start + n, len); i-- > start;) {
      const h = highs[i]!;
      const l = lows[i]!;
      highPair[0] = top;
      highPair[1] = h;
      lowPair[0] = bottom;
      lowPair[1] = l;
      top = highPair[+(h > top)]!;
      bottom = lowPair[+(l < bottom)]!;
      tailHigh[i] = top;
      tailLow[i] = bottom;
    }
  }
}

/**
 * Highest high and lowest low over n bars: into `hi` and `lo`, or with no `lo` their midpoint into
 * `hi` from index `at`; missing before the n-th bar.
 */
function extremes(highs: ArrayLike<number>, lows: ArrayLike<number>, n: number, hi: Series, lo: Series | null, at: number): void {
  const len = highs.length;
  const first = Math.min(n - 1, len);
  hi.fill(NaN, at, at + first);
  if (lo) lo.fill(NaN, 0, first);
  if (len < n) return;
  blockTails(highs, lows, n);
  // The first window ends at bar n - 1, in the first block: its head up to there.
  let top = -Infinity;
  let bottom = Infinity;
  for (let i = 0; i < first; i++) {
    top = Math.max(top, highs[i]!);
    bottom = Math.min(bottom, lows[i]!);
  }
  if (lo) windowExtremes(highs, lows, n, top, bottom, hi, lo);
  else windowMidpoints(highs, lows, n, top, bottom, hi, at);
}

// From the n-th bar on, block by block: the windows ending in a block, whose head starts at `top`
// and `bottom` (the first block's head up to the first window's end) and anew in every later block.

function windowExtremes(highs: ArrayLike<number>, lows: ArrayLike<number>, n: number, top: number, bottom: number, hi: Series, lo: Series): void {
  const len = highs.length;
  const tailHigh = floats[TAIL_HIGH]!;
  const tailLow = floats[TAIL_LOW]!;
  for (let start = n - 1, end = n; start < len; start = end, end += n) {
    const stop = end < len ? end : len;
    for (let i = start; i < stop; i++) {
      const h = highs[i]!;
      const l = lows[i]!;
      highPair[0] = top;
      highPair[1] = h;
      lowPair[0] = bottom;
      lowPair[1] = l;
      top = highPair[+(h > top)]!;
      bottom = lowPair[+(l < bottom)]!;
      const th = tailHigh[i - n + 1]!;
      const tl = tailLow[i - n + 1]!;
      highPair[1] = th;
      lowPair[1] = tl;
      highPair[0] = top;
      lowPair[0] = bottom;
      hi[i] = highPair[+(th > top)]!;
      lo[i] = lowPair[+(tl < bottom)]!;
    }
    top = -Infinity;
    bottom = Infinity;
  }
}

function windowMidpoints(highs: ArrayLike<number>, lows: ArrayLike<number>, n: number, top: number, bottom: number, out: Series, at: number): void {
  const len = highs.length;
  const tailHigh = floats[TAIL_HIGH]!;
  const tailLow = floats[TAIL_LOW]!;
  for (let start = n - 1, end = n; start < len; start = end, end += n) {
    const stop = end < len ? end : len;
    for (let i = start; i < stop; i++) {
      const h = highs[i]!;
      const l = lows[i]!;
      highPair[0] = top;
      highPair[1] = h;
      lowPair[0] = bottom;
      lowPair[1] = l;
      top = highPair[+(h > top)]!;
      bottom = lowPair[+(l < bottom)]!;
      const th = tailHigh[i - n + 1]!;
      const tl = tailLow[i - n + 1]!;
      highPair[0] = top;
      highPair[1] = th;
      lowPair[0] = bottom;
      lowPair[1] = tl;
      out[at + i] = (highPair[+(th > top)]! + lowPair[+(tl < bottom)]!) / 2;
    }
    top = -Infinity;
    bottom = Infinity;
  }
}

/** Highest high and lowest low over n bars into `hi` and `lo` (missing before the n-th bar). */
export function channel(highs: ArrayLike<number>, lows: ArrayLike<number>, n: number, hi: Series, lo: Series): void {
  extremes(highs, lows, n, hi, lo, 0);
}

/** Midpoint of the highest high and lowest low over n bars, written into `out` from index `at`. */
export function midpoint(highs: ArrayLike<number>, lows: ArrayLike<number>, n: number, out: Series = new Float64Array(highs.length), at = 0): Series {
  extremes(highs, lows, n, out, null, at);
  return out;
}

/** The true range of every bar, into `out` (fresh when not given). */
export function trueRange(candles: readonly Candle[], out: Series = new Float64Array(candles.length)): Series {
  const len = candles.length;
  let prev = NaN;
  for (let i = 0; i < len; i++) {
    const c = candles[i]!;
    out[i] = i === 0 ? c.high - c.low : Math.max(c.high - c.low, Math.abs(c.high - prev), Math.abs(c.low - prev));
    prev = c.close;
  }
  return out;
}

/** Average true range over n bars, into `out` (fresh when not given), smoothed in place over the true range. */
export function atr(candles: readonly Candle[], n: number, out: Series = new Float64Array(candles.length)): Series {
  return rma(trueRange(candles, out), n, out);
}
