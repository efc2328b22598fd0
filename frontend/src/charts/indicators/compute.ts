// The computations: each indicator key over a pane's candles gives its plots (one value or NaN
// per bar, longer for lines shifted into the future), reference guides and the volume scale flag.
import type { Candle } from '../../core/bridge/types';
import { indicatorDef } from './catalogue';
import { parseIndicatorKey, type IndicatorSpec } from './keys';
import { atr, channel, deviation, ema, midpoint, scratch, sma, sourceValues, type Series } from './math';

export interface Plot {
  id: string;
  name: string;
  /** One value per bar (NaN where there is none), longer than the bars for lines shifted ahead. */
  values: Series;
  color: string;
  style: 'line' | 'histogram' | 'step';
  width: number;
  dashed?: boolean;
  colors?: Array<string | undefined>;
}

export interface IndicatorResult {
  plots: Plot[];
  guides?: number[];
  volumeScale?: boolean;
}

const UP = '#089981';
const DOWN = '#f23645';
const MIDDLE = '#38bdf8';

const line = (id: string, name: string, values: Series, color: string, width = 1): Plot => ({ id, name, values, color, style: 'line', width });

// A loop over the bars is the last thing its function does (the plots are put together by the
// caller): the engine compiles a long loop while it runs, and code behind it that had not yet run
// made each later call leave the compiled code there and finish slowly.
//
// Each computation does its steps in scratch series (numbered slots, one use at a time) and takes
// the arrays of its plots from `plotValues` and `plotColors`: fresh for results a caller keeps (the
// legend, the signals), lent from the pool below while a `withIndicator` reader runs. At 100,000
// bars every fresh array costs its pages' first writes, which took most of a computation's time.
const lentValues: Float64Array[] = [];
const lentColors: Array<Array<string | undefined>> = [];
// Whether the plots being computed come from the pool, and how many of its arrays they took.
let lending = false;
let valuesTaken = 0;
let colorsTaken = 0;
// Whether a reader holds the pool's arrays (a computation inside it gets fresh arrays).
let lent = false;

/** The values array of a plot, `len` long: fresh, or the pool's next one when lending. */
function plotValues(len: number): Series {
  if (!lending) return new Float64Array(len);
  const slot = valuesTaken++;
  let a = lentValues[slot];
  if (!a || a.length < len) lentValues[slot] = a = new Float64Array(len);
  return a.length === len ? a : a.subarray(0, len);
}

/**
 * Gives `plot` per-bar colours, `len` long, written by `fill` (every one): at once into a lent array
 * when lending, else on first read (a list of 100,000 colours is a large object of the collected
 * heap, and most callers that keep a result never read them). An array is made to hold any value
 * from the start: an array of holes takes numbers until the first string, and the compiled loop
 * that wrote the colours was thrown away at that store on every call.
 */
function withColors(plot: Plot, len: number, fill: (colors: Array<string | undefined>) => void): Plot {
  if (lending) {
    const slot = colorsTaken++;
    let a = lentColors[slot];
    if (!a || a.length !== len) lentColors[slot] = a = new Array<string | undefined>(len).fill(undefined);
    fill(a);
    plot.colors = a;
    return plot;
  }
  let made: Array<string | undefined> | undefined;
  Object.defineProperty(plot, 'colors', {
    enumerable: true,
    configurable: true,
    get: () => {
      if (!made) fill((made = new Array<string | undefined>(len).fill(undefined)));
      return made;
    },
  });
  return plot;
}

/** The pane's source series in scratch slot 0. */
const source = (candles: readonly Candle[], name: string): Series => sourceValues(candles, name, scratch(0, candles.length));

/** Highs and lows of the candles into `highs` and `lows`. */
function highsLows(candles: readonly Candle[], highs: Series, lows: Series): void {
  const n = candles.length;
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    highs[i] = c.high;
    lows[i] = c.low;
  }
}

function rsi(values: Series, n: number): Series {
  const len = values.length;
  const out = plotValues(len);
  if (len <= n) return out.fill(NaN);
  out.fill(NaN, 0, n);
  let gain = 0;
  let loss = 0;
  for (let i = 1; i <= n; i++) {
    const change = values[i]! - values[i - 1]!;
    if (change > 0) gain += change;
    else loss -= change;
  }
  gain /= n;
  loss /= n;
  out[n] = loss === 0 ? 100 : 100 - 100 / (1 + gain / loss);
  for (let i = n + 1; i < len; i++) {
    const change = values[i]! - values[i - 1]!;
    gain = (gain * (n - 1) + Math.max(change, 0)) / n;
    loss = (loss * (n - 1) + Math.max(-change, 0)) / n;
    out[i] = loss === 0 ? 100 : 100 - 100 / (1 + gain / loss);
  }
  return out;
}

function vwap(candles: readonly Candle[], values: Series): Series {
  const out = plotValues(candles.length);
  let day = NaN;
  let pv = 0;
  let vol = 0;
  for (let i = 0; i < candles.length; i++) {
    const c = candles[i]!;
    const d = Math.floor(c.time / 86_400);
    if (d !== day) {
      day = d;
      pv = 0;
      vol = 0;
    }
    const v = c.volume;
    if (v === undefined || !Number.isFinite(v)) {
      out[i] = NaN;
      continue;
    }
    pv += values[i]! * v;
    vol += v;
    out[i] = vol > 0 ? pv / vol : NaN;
  }
  return out;
}

function rawStochastic(candles: readonly Candle[], hi: Series, lo: Series, raw: Series): Series {
  const n = candles.length;
  for (let i = 0; i < n; i++) {
    const h = hi[i]!;
    if (h !== h) {
      raw[i] = NaN;
      continue;
    }
    const range = h - lo[i]!;
    raw[i] = range === 0 ? 50 : (100 * (candles[i]!.close - lo[i]!)) / range;
  }
  return raw;
}

function stochastic(candles: readonly Candle[], k: number, smooth: number, d: number): Plot[] {
  const n = candles.length;
  const highs = scratch(0, n);
  const lows = scratch(1, n);
  highsLows(candles, highs, lows);
  const hi = scratch(2, n);
  const lo = scratch(3, n);
  channel(highs, lows, k, hi, lo);
  // The raw %K takes the highs' place: the channel has read them.
  const raw = rawStochastic(candles, hi, lo, highs);
  const kLine = sma(raw, smooth, plotValues(n));
  return [line('k', '%K', kLine, '#2962ff'), line('d', '%D', sma(kLine, d, plotValues(n)), '#ff6d00')];
}

function adxLines(candles: readonly Candle[], period: number, smoothing: number, plusDi: Series, minusDi: Series, adxLine: Series): void {
  const n = candles.length;
  let trAvg = NaN;
  let plusAvg = NaN;
  let minusAvg = NaN;
  let dxAvg = NaN;
  let trSum = 0;
  let plusSum = 0;
  let minusSum = 0;
  let dxSum = 0;
  let trSeen = 0;
  let plusSeen = 0;
  let minusSeen = 0;
  let dxSeen = 0;
  let prevHigh = NaN;
  let prevLow = NaN;
  let prevClose = NaN;
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    const high = c.high;
    const low = c.low;
    let tr = high - low;
    let plus = 0;
    let minus = 0;
    if (i > 0) {
      tr = Math.max(tr, Math.abs(high - prevClose), Math.abs(low - prevClose));
      const up = high - prevHigh;
      const down = prevLow - low;
      plus = up > down && up > 0 ? up : 0;
      minus = down > up && down > 0 ? down : 0;
    }
    prevHigh = high;
    prevLow = low;
    prevClose = c.close;
    // Each as `rma` smooths it: seeded with the mean of its first values, a missing value skipped.
    let t = NaN;
    if (tr === tr) {
      if (trAvg !== trAvg) {
        trSum += tr;
        if (++trSeen === period) t = trAvg = trSum / period;
      } else {
        t = trAvg = (trAvg * (period - 1) + tr) / period;
      }
    }
    let p = NaN;
    if (plus === plus) {
      if (plusAvg !== plusAvg) {
        plusSum += plus;
        if (++plusSeen === period) p = plusAvg = plusSum / period;
      } else {
        p = plusAvg = (plusAvg * (period - 1) + plus) / period;
      }
    }
    let m = NaN;
    if (minus === minus) {
      if (minusAvg !== minusAvg) {
        minusSum += minus;
        if (++minusSeen === period) m = minusAvg = minusSum / period;
      } else {
        m = minusAvg = (minusAvg * (period - 1) + minus) / period;
      }
    }
    const pd = p !== p || t !== t ? NaN : t === 0 ? 0 : (100 * p) / t;
    const md = m !== m || t !== t ? NaN : t === 0 ? 0 : (100 * m) / t;
    plusDi[i] = pd;
    minusDi[i] = md;
    const dx = pd !== pd || md !== md ? NaN : pd + md === 0 ? 0 : (100 * Math.abs(pd - md)) / (pd + md);
    let a = NaN;
    if (dx === dx) {
      if (dxAvg !== dxAvg) {
        dxSum += dx;
        if (++dxSeen === smoothing) a = dxAvg = dxSum / smoothing;
      } else {
        a = dxAvg = (dxAvg * (smoothing - 1) + dx) / smoothing;
      }
    }
    adxLine[i] = a;
  }
}

/**
 * ADX and the directional indexes in one pass: the true range and both moves smoothed (the first
 * bar has no move, 0, and its range as true range, so all three start together), then DX and its
 * own smoothing over the bars that have one. The four averages are independent chains of
 * divisions, which the processor runs side by side in one loop rather than one after another.
 */
function adx(candles: readonly Candle[], period: number, smoothing: number): Plot[] {
  const n = candles.length;
  const plusDi = plotValues(n);
  const minusDi = plotValues(n);
  const adxLine = plotValues(n);
  adxLines(candles, period, smoothing, plusDi, minusDi, adxLine);
  return [
    line('adx', 'ADX', adxLine, '#f97316', 2),
    line('plus', '+DI', plusDi, UP),
    line('minus', '-DI', minusDi, DOWN),
  ];
}

/** (a + b) / 2 bar by bar, into `out` from index `at`. */
function halfSums(a: Series, b: Series, out: Series, at: number): void {
  const n = a.length;
  for (let i = 0; i < n; i++) out[at + i] = (a[i]! + b[i]!) / 2;
}

// The higher and lower of two values, picked by index rather than by a branch (which of two
// windows' extremes is the larger is a coin toss the processor mispredicts).
const pair = new Float64Array(2);

/**
 * The midpoint over 2w bars from the highs `hi` and lows `lo` of w-bar windows: the window ending
 * at a bar and the one ending w bars before; into `out` from index `at`, missing before bar 2w - 1.
 */
function pairedMidpoints(hi: Series, lo: Series, w: number, out: Series, at: number): void {
  const n = hi.length;
  const first = Math.min(2 * w - 1, n);
  out.fill(NaN, at, at + first);
  for (let i = first; i < n; i++) {
    const h0 = hi[i]!;
    const h1 = hi[i - w]!;
    pair[0] = h0;
    pair[1] = h1;
    const h = pair[+(h1 > h0)]!;
    const l0 = lo[i]!;
    const l1 = lo[i - w]!;
    pair[0] = l0;
    pair[1] = l1;
    out[at + i] = (h + pair[+(l1 < l0)]!) / 2;
  }
}

/** Highs, lows and closes of the candles in one pass (each candle read once). */
function highsLowsCloses(candles: readonly Candle[], highs: Series, lows: Series, closes: Series): void {
  const n = candles.length;
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    highs[i] = c.high;
    lows[i] = c.low;
    closes[i] = c.close;
  }
}

/** The close `shift` bars later (missing for the last `shift` bars). */
function lagged(closes: Series, shift: number, out: Series): Series {
  const n = closes.length;
  const end = Math.max(0, n - shift);
  out.set(closes.subarray(shift, shift + end));
  out.fill(NaN, end, n);
  return out;
}

function ichimoku(candles: readonly Candle[], conversion: number, base: number, spanB: number, displacement: number): Plot[] {
  const n = candles.length;
  const highs = scratch(0, n);
  const lows = scratch(1, n);
  const closes = scratch(4, n);
  highsLowsCloses(candles, highs, lows, closes);
  const tenkan = midpoint(highs, lows, conversion, plotValues(n));
  // Span A and B are drawn `shift` bars ahead, the lagging line as many back (the displacement is at least 1).
  const shift = Math.max(0, displacement - 1);
  const spanBLine = plotValues(n + shift);
  spanBLine.fill(NaN, 0, shift);
  let kijun: Series;
  if (spanB === 2 * base) {
    // The usual 26 and 52: a window of 52 is two windows of 26 side by side.
    const hi = scratch(2, n);
    const lo = scratch(3, n);
    channel(highs, lows, base, hi, lo);
    kijun = plotValues(n);
    halfSums(hi, lo, kijun, 0);
    pairedMidpoints(hi, lo, base, spanBLine, shift);
  } else {
    kijun = midpoint(highs, lows, base, plotValues(n));
    midpoint(highs, lows, spanB, spanBLine, shift);
  }
  const spanA = plotValues(n + shift);
  spanA.fill(NaN, 0, shift);
  halfSums(tenkan, kijun, spanA, shift);
  const lagging = lagged(closes, shift, plotValues(n));
  return [
    line('conversion', 'Conversion', tenkan, '#2962ff'),
    line('base', 'Base', kijun, '#b71c1c'),
    line('lagging', 'Lagging', lagging, '#43a047'),
    line('spanA', 'Span A', spanA, '#26a69a'),
    line('spanB', 'Span B', spanBLine, '#ef5350'),
  ];
}

function supertrendLines(candles: readonly Candle[], range: Series, multiplier: number, up: Series, down: Series): void {
  const n = candles.length;
  let lower = NaN;
  let upper = NaN;
  let rising = true;
  let started = false;
  for (let i = 0; i < n; i++) {
    const a = range[i]!;
    if (a !== a) {
      up[i] = down[i] = NaN;
      continue;
    }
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
    up[i] = rising ? lower : NaN;
    down[i] = rising ? NaN : upper;
  }
}

function supertrend(candles: readonly Candle[], period: number, multiplier: number): Plot[] {
  const n = candles.length;
  const range = atr(candles, period, scratch(0, n));
  const up = plotValues(n);
  const down = plotValues(n);
  supertrendLines(candles, range, multiplier, up, down);
  return [line('up', 'Up', up, UP, 2), line('down', 'Down', down, DOWN, 2)];
}

/** The pivot period of a bar length: days up to 15 min, weeks below a day, months below a week, else years. */
export function pivotPeriod(time: number, barSeconds: number): number {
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

// The high and low of the period being scanned.
const periodRange = new Float64Array(2);

/** The index after the last bar of the period bar `from` is in; the period's high and low into `periodRange`. */
function periodEnd(candles: readonly Candle[], from: number, barSeconds: number, period: number): number {
  const n = candles.length;
  let h = -Infinity;
  let l = Infinity;
  let i = from;
  for (; i < n; i++) {
    const bar = candles[i]!;
    // The first bar always counts (a period that is not a number equals none, not even its own).
    if (i > from && pivotPeriod(bar.time, barSeconds) !== period) break;
    h = Math.max(h, bar.high);
    l = Math.min(l, bar.low);
    periodRange[0] = h;
    periodRange[1] = l;
  }
  return i;
}

function pivots(candles: readonly Candle[], type: string, barSeconds: number, color: string): Plot[] {
  const n = candles.length;
  const levels: Series[] = LEVELS.map(() => plotValues(n));
  // Period by period: each bar shows the levels of the period before its own.
  let current: number[] | null = null;
  for (let start = 0; start < n;) {
    const end = periodEnd(candles, start, barSeconds, pivotPeriod(candles[start]!.time, barSeconds));
    for (let k = 0; k < LEVELS.length; k++) levels[k]!.fill(current ? current[k]! : NaN, start, end);
    if (end < n) current = pivotLevels(type, periodRange[0]!, periodRange[1]!, candles[end - 1]!.close, candles[end]!.open);
    start = end;
  }
  return LEVELS.map((name, k) => {
    const plot: Plot = { id: name, name, values: levels[k]!, color: name === 'P' ? color : name.startsWith('R') ? DOWN : UP, style: 'step', width: 1 };
    if (name !== 'P') plot.dashed = true;
    return plot;
  });
}

const VOLUME_UP = 'rgba(8,153,129,0.35)';
const VOLUME_DOWN = 'rgba(242,54,69,0.35)';

function volumeValues(candles: readonly Candle[], values: Series): void {
  const n = candles.length;
  for (let i = 0; i < n; i++) {
    const v = candles[i]!.volume;
    values[i] = v !== undefined && Number.isFinite(v) ? v : NaN;
  }
}

function volumeColors(candles: readonly Candle[], colors: Array<string | undefined>): void {
  const n = candles.length;
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    colors[i] = c.close >= c.open ? VOLUME_UP : VOLUME_DOWN;
  }
}

function volume(candles: readonly Candle[], average: number): Plot[] {
  const n = candles.length;
  const values = plotValues(n);
  volumeValues(candles, values);
  const bars: Plot = { id: 'volume', name: 'Volume', values, color: VOLUME_UP, style: 'histogram', width: 1 };
  const plots: Plot[] = [withColors(bars, n, (colors) => volumeColors(candles, colors))];
  if (average > 0) plots.push(line('average', 'Average', sma(values, average, plotValues(n)), '#f59e0b'));
  return plots;
}

const HIST_UP = 'rgba(8,153,129,0.6)';
const HIST_DOWN = 'rgba(242,54,69,0.6)';

function histColors(hist: Series, colors: Array<string | undefined>): void {
  const n = hist.length;
  for (let i = 0; i < n; i++) {
    const h = hist[i]!;
    colors[i] = h !== h ? undefined : h >= 0 ? HIST_UP : HIST_DOWN;
  }
}

function macdLines(values: Series, fast: number, slow: number, signalPeriod: number, macdLine: Series, signal: Series, hist: Series): void {
  const n = values.length;
  const af = 2 / (fast + 1);
  const as = 2 / (slow + 1);
  const ag = 2 / (signalPeriod + 1);
  let fastAvg = NaN;
  let slowAvg = NaN;
  let sigAvg = NaN;
  let fastSum = 0;
  let slowSum = 0;
  let sigSum = 0;
  let fastSeen = 0;
  let slowSeen = 0;
  let sigSeen = 0;
  for (let i = 0; i < n; i++) {
    const x = values[i]!;
    let m = NaN;
    if (x === x) {
      if (fastAvg !== fastAvg) {
        fastSum += x;
        if (++fastSeen === fast) fastAvg = fastSum / fast;
      } else {
        fastAvg = x * af + fastAvg * (1 - af);
      }
      if (slowAvg !== slowAvg) {
        slowSum += x;
        if (++slowSeen === slow) slowAvg = slowSum / slow;
      } else {
        slowAvg = x * as + slowAvg * (1 - as);
      }
      // NaN until both averages are seeded.
      m = fastAvg - slowAvg;
    }
    let g = NaN;
    if (m === m) {
      if (sigAvg !== sigAvg) {
        sigSum += m;
        if (++sigSeen === signalPeriod) g = sigAvg = sigSum / signalPeriod;
      } else {
        g = sigAvg = m * ag + sigAvg * (1 - ag);
      }
    }
    macdLine[i] = m;
    signal[i] = g;
    hist[i] = m - g;
  }
}

/**
 * MACD, its signal and histogram in one pass: each exponential average as `ema` computes it (seeded
 * with the mean of its first values, the signal over the MACD line's values only).
 */
function macd(values: Series, fast: number, slow: number, signalPeriod: number): Plot[] {
  const n = values.length;
  const macdLine = plotValues(n);
  const signal = plotValues(n);
  const hist = plotValues(n);
  macdLines(values, fast, slow, signalPeriod, macdLine, signal, hist);
  const histogram: Plot = { id: 'hist', name: 'Histogram', values: hist, color: HIST_UP, style: 'histogram', width: 1 };
  return [
    line('macd', 'MACD', macdLine, '#2962ff'),
    line('signal', 'Signal', signal, '#ff6d00'),
    withColors(histogram, n, (colors) => histColors(hist, colors)),
  ];
}

function bandLines(middle: Series, width: Series, k: number, lower: Series): Series {
  const n = middle.length;
  for (let i = 0; i < n; i++) {
    const m = middle[i]!;
    const w = width[i]!;
    width[i] = m + k * w;
    lower[i] = m - k * w;
  }
  return lower;
}

/** Upper and lower lines `k` times `width` around `middle`; `width` becomes the upper line. */
function band(middle: Series, width: Series, k: number, color: string): Plot[] {
  const lower = bandLines(middle, width, k, plotValues(middle.length));
  return [line('upper', 'Upper', width, color), line('middle', 'Basis', middle, MIDDLE), line('lower', 'Lower', lower, color)];
}

function computeSpec(spec: IndicatorSpec, candles: readonly Candle[], barSeconds: number): IndicatorResult {
  const def = indicatorDef(spec.kind)!;
  const v = spec.values;
  const n = candles.length;
  const src = () => source(candles, spec.option ?? 'close');
  switch (spec.kind) {
    case 'sma':
    case 'ema': {
      const values = spec.kind === 'sma' ? sma(src(), v[0]!, plotValues(n)) : ema(src(), v[0]!, plotValues(n));
      return { plots: [line(spec.kind, '', values, def.color, v[0]! >= 200 ? 2 : 1)] };
    }
    case 'bb': {
      const values = src();
      const middle = sma(values, v[0]!, plotValues(n));
      return { plots: band(middle, deviation(values, middle, v[0]!, plotValues(n)), v[1]!, def.color) };
    }
    case 'rsi':
      return { plots: [line('rsi', '', rsi(src(), v[0]!), def.color)], guides: [70, 30] };
    case 'macd':
      return { plots: macd(src(), v[0]!, v[1]!, v[2]!) };
    case 'vwap':
      return { plots: [line('vwap', '', vwap(candles, src()), def.color, 2)] };
    case 'atr':
      return { plots: [line('atr', '', atr(candles, v[0]!, plotValues(n)), def.color)] };
    case 'stoch':
      return { plots: stochastic(candles, v[0]!, v[1]!, v[2]!), guides: [80, 20] };
    case 'adx':
      return { plots: adx(candles, v[0]!, v[1]!), guides: [25] };
    case 'ichimoku':
      return { plots: ichimoku(candles, v[0]!, v[1]!, v[2]!, v[3]!) };
    case 'supertrend':
      return { plots: supertrend(candles, v[0]!, v[1]!) };
    case 'keltner': {
      const middle = ema(src(), v[0]!, plotValues(n));
      return { plots: band(middle, atr(candles, v[2]!, plotValues(n)), v[1]!, def.color) };
    }
    case 'donchian': {
      const highs = scratch(0, n);
      const lows = scratch(1, n);
      highsLows(candles, highs, lows);
      const hi = plotValues(n);
      const lo = plotValues(n);
      channel(highs, lows, v[0]!, hi, lo);
      const mid = plotValues(n);
      halfSums(hi, lo, mid, 0);
      return { plots: [line('upper', 'Upper', hi, def.color), line('middle', 'Basis', mid, '#f97316'), line('lower', 'Lower', lo, def.color)] };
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

/** The plots of an indicator key over the candles, in fresh arrays the caller may keep. */
export function computeIndicator(key: string, candles: readonly Candle[], barSeconds: number): IndicatorResult {
  const spec = parseIndicatorKey(key);
  return spec ? computeSpec(spec, candles, barSeconds) : { plots: [] };
}

/**
 * The plots of an indicator key handed to `read` in lent arrays, for a caller that copies or reads
 * what it needs and keeps nothing: the arrays are valid only while `read` runs (the next call
 * writes over them). A call inside `read` gets fresh arrays.
 */
export function withIndicator<T>(key: string, candles: readonly Candle[], barSeconds: number, read: (result: IndicatorResult) => T): T {
  if (lent) return read(computeIndicator(key, candles, barSeconds));
  lent = true;
  try {
    let result: IndicatorResult;
    lending = true;
    valuesTaken = 0;
    colorsTaken = 0;
    try {
      result = computeIndicator(key, candles, barSeconds);
    } finally {
      lending = false;
    }
    return read(result);
  } finally {
    lent = false;
  }
}
