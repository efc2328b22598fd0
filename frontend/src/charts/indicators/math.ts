// Series arithmetic over candles: moving averages, rolling extremes and deviations, true range.
// A series holds one number or null per bar.
import type { Candle } from '../../core/bridge/types';

export type Series = Array<number | null>;

export function sourceValues(candles: readonly Candle[], source: string): number[] {
  return candles.map((c) => {
    switch (source) {
      case 'open': return c.open;
      case 'high': return c.high;
      case 'low': return c.low;
      case 'hl2': return (c.high + c.low) / 2;
      case 'hlc3': return (c.high + c.low + c.close) / 3;
      case 'ohlc4': return (c.open + c.high + c.low + c.close) / 4;
      default: return c.close;
    }
  });
}

/** Mean of the last n values; a null restarts the window. */
export function sma(values: readonly (number | null)[], n: number): Series {
  const out: Series = new Array(values.length).fill(null);
  let sum = 0;
  let run = 0;
  for (let i = 0; i < values.length; i++) {
    const x = values[i];
    if (x === null || x === undefined) {
      sum = 0;
      run = 0;
      continue;
    }
    sum += x;
    run++;
    if (run > n) sum -= values[i - n] as number;
    if (run >= n) {
      // Re-summing the window now and then keeps long runs from drifting.
      if (run % 4096 === 0) {
        sum = 0;
        for (let j = i - n + 1; j <= i; j++) sum += values[j] as number;
      }
      out[i] = sum / n;
    }
  }
  return out;
}

/** Population standard deviation of the last n values around their mean (null where sma is). */
export function deviation(values: readonly number[], means: Series, n: number): Series {
  return means.map((mean, i) => {
    if (mean === null) return null;
    let sq = 0;
    for (let j = i - n + 1; j <= i; j++) sq += (values[j]! - mean) ** 2;
    return Math.sqrt(sq / n);
  });
}

function smoothed(values: readonly (number | null)[], n: number, step: (avg: number, x: number) => number): Series {
  const out: Series = new Array(values.length).fill(null);
  let seedSum = 0;
  let seeded = 0;
  let avg: number | null = null;
  for (let i = 0; i < values.length; i++) {
    const x = values[i];
    if (x === null || x === undefined) continue;
    if (avg === null) {
      seedSum += x;
      seeded++;
      if (seeded === n) {
        avg = seedSum / n;
        out[i] = avg;
      }
      continue;
    }
    avg = step(avg, x);
    out[i] = avg;
  }
  return out;
}

/** Exponential average seeded with the mean of its first n values. */
export function ema(values: readonly (number | null)[], n: number): Series {
  const alpha = 2 / (n + 1);
  return smoothed(values, n, (avg, x) => x * alpha + avg * (1 - alpha));
}

/** Wilder's smoothing, seeded like the EMA. */
export function rma(values: readonly (number | null)[], n: number): Series {
  return smoothed(values, n, (avg, x) => (avg * (n - 1) + x) / n);
}

/** Largest (or smallest) of the last n values, in linear time over a monotonic queue. */
export function rolling(values: readonly number[], n: number, largest: boolean): Series {
  const out: Series = new Array(values.length).fill(null);
  const queue = new Int32Array(values.length);
  let head = 0;
  let tail = 0;
  for (let i = 0; i < values.length; i++) {
    const x = values[i]!;
    while (tail > head && (largest ? values[queue[tail - 1]!]! <= x : values[queue[tail - 1]!]! >= x)) tail--;
    queue[tail++] = i;
    if (queue[head]! <= i - n) head++;
    if (i >= n - 1) out[i] = values[queue[head]!]!;
  }
  return out;
}

/** Midpoint of the highest high and lowest low over n bars. */
export function midpoint(candles: readonly Candle[], n: number): Series {
  const hi = rolling(candles.map((c) => c.high), n, true);
  const lo = rolling(candles.map((c) => c.low), n, false);
  return hi.map((h, i) => (h === null || lo[i] === null ? null : (h + lo[i]!) / 2));
}

export function trueRange(candles: readonly Candle[]): number[] {
  return candles.map((c, i) => {
    if (i === 0) return c.high - c.low;
    const prev = candles[i - 1]!.close;
    return Math.max(c.high - c.low, Math.abs(c.high - prev), Math.abs(c.low - prev));
  });
}

export function atr(candles: readonly Candle[], n: number): Series {
  return rma(trueRange(candles), n);
}

export function combine(a: Series, b: Series, f: (x: number, y: number) => number): Series {
  return a.map((x, i) => (x === null || b[i] === null || b[i] === undefined ? null : f(x, b[i]!)));
}
