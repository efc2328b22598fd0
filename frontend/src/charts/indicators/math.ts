// Series arithmetic over candles: moving averages, rolling extremes and deviations, true range.
// A series holds one number per bar in a Float64Array, NaN where the bar has no value: boxed
// number-or-null arrays cost an allocation per bar and made 100,000 bars slow.
import type { Candle } from '../../core/bridge/types';

export type Series = Float64Array;

/** Whether a series value is missing (NaN, or past the end of the series). */
export const missing = (x: number | undefined): x is undefined => x === undefined || x !== x;

/** A series of n missing values. */
export function emptySeries(n: number): Series {
  return new Float64Array(n).fill(NaN);
}

export function sourceValues(candles: readonly Candle[], source: string): Series {
  const n = candles.length;
  const out = new Float64Array(n);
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

/** One field of every candle. */
export function column(candles: readonly Candle[], field: 'open' | 'high' | 'low' | 'close'): Series {
  return sourceValues(candles, field);
}

// Running sums are taken afresh every so many bars, so long runs do not drift.
const RESUM = 4096;

/** Mean of the last n values; a missing value restarts the window. */
export function sma(values: ArrayLike<number>, n: number): Series {
  const len = values.length;
  const out = emptySeries(len);
  let sum = 0;
  let run = 0;
  for (let i = 0; i < len; i++) {
    const x = values[i]!;
    if (x !== x) {
      sum = 0;
      run = 0;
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
    }
  }
  return out;
}

/**
 * Population standard deviation of the last n values around their mean (missing where the mean
 * is), kept up to date bar by bar (Welford's update for a sliding window) and summed afresh every
 * n bars: linear in the bars at any n, and the rounding of the update never builds up over more
 * than one window (it would swamp a small deviation at a high price).
 */
export function deviation(values: ArrayLike<number>, means: Series, n: number): Series {
  const len = means.length;
  const out = emptySeries(len);
  let m2 = 0;
  let prevMean = NaN;
  let fresh = 0;
  for (let i = 0; i < len; i++) {
    const mean = means[i]!;
    if (mean !== mean) {
      prevMean = NaN;
      continue;
    }
    if (prevMean !== prevMean || ++fresh >= n) {
      m2 = 0;
      for (let j = i - n + 1; j <= i; j++) {
        const d = values[j]! - mean;
        m2 += d * d;
      }
      fresh = 0;
    } else {
      const x = values[i]!;
      const old = values[i - n]!;
      m2 += (x - old) * (x - mean + old - prevMean);
      if (m2 < 0) m2 = 0;
    }
    prevMean = mean;
    out[i] = Math.sqrt(m2 / n);
  }
  return out;
}

/** Exponential average seeded with the mean of its first n values; missing values are skipped. */
export function ema(values: ArrayLike<number>, n: number): Series {
  const alpha = 2 / (n + 1);
  const len = values.length;
  const out = emptySeries(len);
  let seedSum = 0;
  let seeded = 0;
  let avg = NaN;
  for (let i = 0; i < len; i++) {
    const x = values[i]!;
    if (x !== x) continue;
    if (avg !== avg) {
      seedSum += x;
      seeded++;
      if (seeded === n) out[i] = avg = seedSum / n;
      continue;
    }
    out[i] = avg = x * alpha + avg * (1 - alpha);
  }
  return out;
}

/** Wilder's smoothing, seeded like the EMA. */
export function rma(values: ArrayLike<number>, n: number): Series {
  const len = values.length;
  const out = emptySeries(len);
  let seedSum = 0;
  let seeded = 0;
  let avg = NaN;
  for (let i = 0; i < len; i++) {
    const x = values[i]!;
    if (x !== x) continue;
    if (avg !== avg) {
      seedSum += x;
      seeded++;
      if (seeded === n) out[i] = avg = seedSum / n;
      continue;
    }
    out[i] = avg = (avg * (n - 1) + x) / n;
  }
  return out;
}

/** Largest (or smallest) of the last n values, in linear time over a monotonic queue. */
export function rolling(values: ArrayLike<number>, n: number, largest: boolean): Series {
  const len = values.length;
  const out = emptySeries(len);
  const queue = new Int32Array(len);
  let head = 0;
  let tail = 0;
  for (let i = 0; i < len; i++) {
    const x = values[i]!;
    if (largest) while (tail > head && values[queue[tail - 1]!]! <= x) tail--;
    else while (tail > head && values[queue[tail - 1]!]! >= x) tail--;
    queue[tail++] = i;
    if (queue[head]! <= i - n) head++;
    if (i >= n - 1) out[i] = values[queue[head]!]!;
  }
  return out;
}

/** Midpoint of the highest high and lowest low over n bars. */
export function midpoint(highs: Series, lows: Series, n: number): Series {
  const hi = rolling(highs, n, true);
  const lo = rolling(lows, n, false);
  for (let i = 0; i < hi.length; i++) hi[i] = (hi[i]! + lo[i]!) / 2;
  return hi;
}

export function trueRange(candles: readonly Candle[]): Series {
  const len = candles.length;
  const out = new Float64Array(len);
  for (let i = 0; i < len; i++) {
    const c = candles[i]!;
    if (i === 0) {
      out[i] = c.high - c.low;
      continue;
    }
    const prev = candles[i - 1]!.close;
    out[i] = Math.max(c.high - c.low, Math.abs(c.high - prev), Math.abs(c.low - prev));
  }
  return out;
}

export function atr(candles: readonly Candle[], n: number): Series {
  return rma(trueRange(candles), n);
}

/** f of the two series bar by bar; missing where either is. */
export function combine(a: Series, b: Series, f: (x: number, y: number) => number): Series {
  const len = a.length;
  const out = new Float64Array(len);
  for (let i = 0; i < len; i++) {
    const x = a[i]!;
    const y = i < b.length ? b[i]! : NaN;
    out[i] = x !== x || y !== y ? NaN : f(x, y);
  }
  return out;
}
