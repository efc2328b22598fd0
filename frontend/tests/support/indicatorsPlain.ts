// The indicator computations written plainly over arrays of numbers and nulls, one bar at a time:
// the oracle the typed-array computations of the chart must equal (property test and benchmark).
import type { Candle } from '../../src/core/bridge/types';
import { indicatorDef } from '../../src/charts/indicators/catalogue';
import { parseIndicatorKey, type IndicatorSpec } from '../../src/charts/indicators/keys';

type Series = Array<number | null>;

function sourceValues(candles: readonly Candle[], source: string): number[] {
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
function sma(values: readonly (number | null)[], n: number): Series {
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
function deviation(values: readonly number[], means: Series, n: number): Series {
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
function ema(values: readonly (number | null)[], n: number): Series {
  const alpha = 2 / (n + 1);
  return smoothed(values, n, (avg, x) => x * alpha + avg * (1 - alpha));
}

/** Wilder's smoothing, seeded like the EMA. */
function rma(values: readonly (number | null)[], n: number): Series {
  return smoothed(values, n, (avg, x) => (avg * (n - 1) + x) / n);
}

/** Largest (or smallest) of the last n values, in linear time over a monotonic queue. */
function rolling(values: readonly number[], n: number, largest: boolean): Series {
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
function midpoint(candles: readonly Candle[], n: number): Series {
  const hi = rolling(candles.map((c) => c.high), n, true);
  const lo = rolling(candles.map((c) => c.low), n, false);
  return hi.map((h, i) => (h === null || lo[i] === null ? null : (h + lo[i]!) / 2));
}

function trueRange(candles: readonly Candle[]): number[] {
  return candles.map((c, i) => {
    if (i === 0) return c.high - c.low;
    const prev = candles[i - 1]!.close;
    return Math.max(c.high - c.low, Math.abs(c.high - prev), Math.abs(c.low - prev));
  });
}

function atr(candles: readonly Candle[], n: number): Series {
  return rma(trueRange(candles), n);
}

function combine(a: Series, b: Series, f: (x: number, y: number) => number): Series {
  return a.map((x, i) => (x === null || b[i] === null || b[i] === undefined ? null : f(x, b[i]!)));
}

interface Plot {
  id: string;
  name: string;
  values: Series;
  color: string;
  style: 'line' | 'histogram' | 'step';
  width: number;
  dashed?: boolean;
  colors?: Array<string | undefined>;
}

interface IndicatorResult {
  plots: Plot[];
  guides?: number[];
  volumeScale?: boolean;
}

const UP = '#089981';
const DOWN = '#f23645';
const MIDDLE = '#38bdf8';

const line = (id: string, name: string, values: Series, color: string, width = 1): Plot => ({ id, name, values, color, style: 'line', width });

function rsi(values: readonly number[], n: number): Series {
  const out: Series = new Array(values.length).fill(null);
  if (values.length <= n) return out;
  let gain = 0;
  let loss = 0;
  for (let i = 1; i <= n; i++) {
    const change = values[i]! - values[i - 1]!;
    if (change > 0) gain += change;
    else loss -= change;
  }
  gain /= n;
  loss /= n;
  const value = () => (loss === 0 ? 100 : 100 - 100 / (1 + gain / loss));
  out[n] = value();
  for (let i = n + 1; i < values.length; i++) {
    const change = values[i]! - values[i - 1]!;
    gain = (gain * (n - 1) + Math.max(change, 0)) / n;
    loss = (loss * (n - 1) + Math.max(-change, 0)) / n;
    out[i] = value();
  }
  return out;
}

function vwap(candles: readonly Candle[], values: readonly number[]): Series {
  let day = NaN;
  let pv = 0;
  let vol = 0;
  return candles.map((c, i) => {
    const d = Math.floor(c.time / 86_400);
    if (d !== day) {
      day = d;
      pv = 0;
      vol = 0;
    }
    if (c.volume === undefined || !Number.isFinite(c.volume)) return null;
    pv += values[i]! * c.volume;
    vol += c.volume;
    return vol > 0 ? pv / vol : null;
  });
}

function stochastic(candles: readonly Candle[], k: number, smooth: number, d: number): Plot[] {
  const hi = rolling(candles.map((c) => c.high), k, true);
  const lo = rolling(candles.map((c) => c.low), k, false);
  const raw: Series = candles.map((c, i) => {
    if (hi[i] === null) return null;
    const range = hi[i]! - lo[i]!;
    return range === 0 ? 50 : (100 * (c.close - lo[i]!)) / range;
  });
  const kLine = sma(raw, smooth);
  return [line('k', '%K', kLine, '#2962ff'), line('d', '%D', sma(kLine, d), '#ff6d00')];
}

function adx(candles: readonly Candle[], period: number, smoothing: number): Plot[] {
  // The first bar has no move (0) and its range as true range, so every series starts together.
  const plus: number[] = candles.length ? [0] : [];
  const minus: number[] = candles.length ? [0] : [];
  for (let i = 1; i < candles.length; i++) {
    const up = candles[i]!.high - candles[i - 1]!.high;
    const down = candles[i - 1]!.low - candles[i]!.low;
    plus.push(up > down && up > 0 ? up : 0);
    minus.push(down > up && down > 0 ? down : 0);
  }
  const trAvg = atr(candles, period);
  const plusDi = combine(rma(plus, period), trAvg, (p, t) => (t === 0 ? 0 : (100 * p) / t));
  const minusDi = combine(rma(minus, period), trAvg, (m, t) => (t === 0 ? 0 : (100 * m) / t));
  const dx = combine(plusDi, minusDi, (p, m) => (p + m === 0 ? 0 : (100 * Math.abs(p - m)) / (p + m)));
  return [
    line('adx', 'ADX', rma(dx, smoothing), '#f97316', 2),
    line('plus', '+DI', plusDi, UP),
    line('minus', '-DI', minusDi, DOWN),
  ];
}

function shifted(values: Series, by: number): Series {
  if (by >= 0) return [...new Array(by).fill(null), ...values];
  return [...values.slice(-by), ...new Array(Math.min(-by, values.length)).fill(null)];
}

function ichimoku(candles: readonly Candle[], conversion: number, base: number, spanB: number, displacement: number): Plot[] {
  const tenkan = midpoint(candles, conversion);
  const kijun = midpoint(candles, base);
  const shift = displacement - 1;
  const spanA = combine(tenkan, kijun, (a, b) => (a + b) / 2);
  return [
    line('conversion', 'Conversion', tenkan, '#2962ff'),
    line('base', 'Base', kijun, '#b71c1c'),
    line('lagging', 'Lagging', shifted(candles.map((c) => c.close), -shift), '#43a047'),
    line('spanA', 'Span A', shifted(spanA, shift), '#26a69a'),
    line('spanB', 'Span B', shifted(midpoint(candles, spanB), shift), '#ef5350'),
  ];
}

function supertrend(candles: readonly Candle[], period: number, multiplier: number): Plot[] {
  const range = atr(candles, period);
  const up: Series = new Array(candles.length).fill(null);
  const down: Series = new Array(candles.length).fill(null);
  let lower = NaN;
  let upper = NaN;
  let rising = true;
  let started = false;
  for (let i = 0; i < candles.length; i++) {
    const a = range[i];
    if (a === null || a === undefined) continue;
    const c = candles[i]!;
    const mid = (c.high + c.low) / 2;
    let basicLower = mid - multiplier * a;
    let basicUpper = mid + multiplier * a;
    if (started) {
      const prevClose = candles[i - 1]!.close;
      if (prevClose > lower) basicLower = Math.max(basicLower, lower);
      if (prevClose < upper) basicUpper = Math.min(basicUpper, upper);
      if (!rising && c.close > upper) rising = true;
      else if (rising && c.close < lower) rising = false;
    }
    lower = basicLower;
    upper = basicUpper;
    started = true;
    if (rising) up[i] = lower;
    else down[i] = upper;
  }
  return [line('up', 'Up', up, UP, 2), line('down', 'Down', down, DOWN, 2)];
}

/** The pivot period of a bar length: days up to 15 min, weeks below a day, months below a week, else years. */
function pivotPeriod(time: number, barSeconds: number): number {
  const day = Math.floor(time / 86_400);
  if (barSeconds <= 900) return day;
  if (barSeconds < 86_400) return Math.floor((day + 3) / 7);
  const date = new Date(time * 1000);
  if (barSeconds < 604_800) return date.getUTCFullYear() * 12 + date.getUTCMonth();
  return date.getUTCFullYear();
}

const LEVELS = ['R3', 'R2', 'R1', 'P', 'S1', 'S2', 'S3'] as const;

function pivotLevels(type: string, h: number, l: number, c: number, o: number): number[] {
  const r = h - l;
  if (type === 'fibonacci') {
    const p = (h + l + c) / 3;
    return [p + r, p + 0.618 * r, p + 0.382 * r, p, p - 0.382 * r, p - 0.618 * r, p - r];
  }
  if (type === 'camarilla') {
    const p = (h + l + c) / 3;
    return [c + (1.1 * r) / 4, c + (1.1 * r) / 6, c + (1.1 * r) / 12, p, c - (1.1 * r) / 12, c - (1.1 * r) / 6, c - (1.1 * r) / 4];
  }
  const p = type === 'woodie' ? (h + l + 2 * o) / 4 : (h + l + c) / 3;
  return [h + 2 * (p - l), p + r, 2 * p - l, p, 2 * p - h, p - r, l - 2 * (h - p)];
}

function pivots(candles: readonly Candle[], type: string, barSeconds: number, color: string): Plot[] {
  const levels: Series[] = LEVELS.map(() => new Array(candles.length).fill(null));
  let period = NaN;
  let h = -Infinity;
  let l = Infinity;
  let c = NaN;
  let current: number[] | null = null;
  let first = true;
  candles.forEach((bar, i) => {
    const p = pivotPeriod(bar.time, barSeconds);
    if (p !== period) {
      if (!first) current = pivotLevels(type, h, l, c, bar.open);
      first = false;
      period = p;
      h = -Infinity;
      l = Infinity;
    }
    h = Math.max(h, bar.high);
    l = Math.min(l, bar.low);
    c = bar.close;
    if (current) current.forEach((v, k) => (levels[k]![i] = v));
  });
  return LEVELS.map((name, k) => {
    const plot: Plot = { id: name, name, values: levels[k]!, color: name === 'P' ? color : name.startsWith('R') ? DOWN : UP, style: 'step', width: 1 };
    if (name !== 'P') plot.dashed = true;
    return plot;
  });
}

function volume(candles: readonly Candle[], average: number): Plot[] {
  const values: Series = candles.map((c) => (c.volume === undefined || !Number.isFinite(c.volume) ? null : c.volume));
  const plots: Plot[] = [{
    id: 'volume', name: 'Volume', values, color: 'rgba(8,153,129,0.35)', style: 'histogram', width: 1,
    colors: candles.map((c) => (c.close >= c.open ? 'rgba(8,153,129,0.35)' : 'rgba(242,54,69,0.35)')),
  }];
  if (average > 0) plots.push(line('average', 'Average', sma(values, average), '#f59e0b'));
  return plots;
}

function computeSpec(spec: IndicatorSpec, candles: readonly Candle[], barSeconds: number): IndicatorResult {
  const def = indicatorDef(spec.kind)!;
  const v = spec.values;
  const src = () => sourceValues(candles, spec.option ?? 'close');
  switch (spec.kind) {
    case 'sma':
    case 'ema': {
      const values = spec.kind === 'sma' ? sma(src(), v[0]!) : ema(src(), v[0]!);
      return { plots: [line(spec.kind, '', values, def.color, v[0]! >= 200 ? 2 : 1)] };
    }
    case 'bb': {
      const values = src();
      const middle = sma(values, v[0]!);
      const sd = deviation(values, middle, v[0]!);
      return {
        plots: [
          line('upper', 'Upper', combine(middle, sd, (m, s) => m + v[1]! * s), def.color),
          line('middle', 'Basis', middle, MIDDLE),
          line('lower', 'Lower', combine(middle, sd, (m, s) => m - v[1]! * s), def.color),
        ],
      };
    }
    case 'rsi':
      return { plots: [line('rsi', '', rsi(src(), v[0]!), def.color)], guides: [70, 30] };
    case 'macd': {
      const values = src();
      const macdLine = combine(ema(values, v[0]!), ema(values, v[1]!), (a, b) => a - b);
      const signal = ema(macdLine, v[2]!);
      const hist = combine(macdLine, signal, (a, b) => a - b);
      return {
        plots: [
          line('macd', 'MACD', macdLine, '#2962ff'),
          line('signal', 'Signal', signal, '#ff6d00'),
          {
            id: 'hist', name: 'Histogram', values: hist, color: 'rgba(8,153,129,0.6)', style: 'histogram', width: 1,
            colors: hist.map((h) => (h === null ? undefined : h >= 0 ? 'rgba(8,153,129,0.6)' : 'rgba(242,54,69,0.6)')),
          },
        ],
      };
    }
    case 'vwap':
      return { plots: [line('vwap', '', vwap(candles, src()), def.color, 2)] };
    case 'atr':
      return { plots: [line('atr', '', atr(candles, v[0]!), def.color)] };
    case 'stoch':
      return { plots: stochastic(candles, v[0]!, v[1]!, v[2]!), guides: [80, 20] };
    case 'adx':
      return { plots: adx(candles, v[0]!, v[1]!), guides: [25] };
    case 'ichimoku':
      return { plots: ichimoku(candles, v[0]!, v[1]!, v[2]!, v[3]!) };
    case 'supertrend':
      return { plots: supertrend(candles, v[0]!, v[1]!) };
    case 'keltner': {
      const middle = ema(src(), v[0]!);
      const range = atr(candles, v[2]!);
      return {
        plots: [
          line('upper', 'Upper', combine(middle, range, (m, a) => m + v[1]! * a), def.color),
          line('middle', 'Basis', middle, MIDDLE),
          line('lower', 'Lower', combine(middle, range, (m, a) => m - v[1]! * a), def.color),
        ],
      };
    }
    case 'donchian': {
      const hi = rolling(candles.map((c) => c.high), v[0]!, true);
      const lo = rolling(candles.map((c) => c.low), v[0]!, false);
      return {
        plots: [
          line('upper', 'Upper', hi, def.color),
          line('middle', 'Basis', combine(hi, lo, (a, b) => (a + b) / 2), '#f97316'),
          line('lower', 'Lower', lo, def.color),
        ],
      };
    }
    case 'pivots':
      return { plots: pivots(candles, spec.option ?? 'classic', barSeconds, def.color) };
    case 'volume':
      return { plots: volume(candles, v[0]!), volumeScale: true };
    default:
      // The volume profile is drawn over the visible range by its own primitive.
      return { plots: [] };
  }
}

export function computeIndicatorPlain(key: string, candles: readonly Candle[], barSeconds: number): IndicatorResult {
  const spec = parseIndicatorKey(key);
  return spec ? computeSpec(spec, candles, barSeconds) : { plots: [] };
}

/** A computed series as plain values, a missing one (NaN) as null. */
export function asNulls(values: ArrayLike<number>): Array<number | null> {
  return Array.from(values, (v) => (Number.isNaN(v) ? null : v));
}
