// The computations: each indicator key over a pane's candles gives its plots (one value or NaN
// per bar, longer for lines shifted into the future), reference guides and the volume scale flag.
import type { Candle } from '../../core/bridge/types';
import { indicatorDef } from './catalogue';
import { parseIndicatorKey, type IndicatorSpec } from './keys';
import { atr, column, combine, deviation, ema, emptySeries, midpoint, rma, rolling, sma, sourceValues, type Series } from './math';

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

/** A colour per bar, or none. */
function colorsOf(n: number, color: (i: number) => string | undefined): Array<string | undefined> {
  const out = new Array<string | undefined>(n);
  for (let i = 0; i < n; i++) out[i] = color(i);
  return out;
}

const line = (id: string, name: string, values: Series, color: string, width = 1): Plot => ({ id, name, values, color, style: 'line', width });

function rsi(values: Series, n: number): Series {
  const out = emptySeries(values.length);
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

function vwap(candles: readonly Candle[], values: Series): Series {
  const out = emptySeries(candles.length);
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
    if (c.volume === undefined || !Number.isFinite(c.volume)) continue;
    pv += values[i]! * c.volume;
    vol += c.volume;
    if (vol > 0) out[i] = pv / vol;
  }
  return out;
}

function stochastic(candles: readonly Candle[], k: number, smooth: number, d: number): Plot[] {
  const hi = rolling(column(candles, 'high'), k, true);
  const lo = rolling(column(candles, 'low'), k, false);
  const raw = emptySeries(candles.length);
  for (let i = 0; i < candles.length; i++) {
    const h = hi[i]!;
    if (h !== h) continue;
    const range = h - lo[i]!;
    raw[i] = range === 0 ? 50 : (100 * (candles[i]!.close - lo[i]!)) / range;
  }
  const kLine = sma(raw, smooth);
  return [line('k', '%K', kLine, '#2962ff'), line('d', '%D', sma(kLine, d), '#ff6d00')];
}

function adx(candles: readonly Candle[], period: number, smoothing: number): Plot[] {
  // The first bar has no move (0) and its range as true range, so every series starts together.
  const plus = new Float64Array(candles.length);
  const minus = new Float64Array(candles.length);
  for (let i = 1; i < candles.length; i++) {
    const up = candles[i]!.high - candles[i - 1]!.high;
    const down = candles[i - 1]!.low - candles[i]!.low;
    plus[i] = up > down && up > 0 ? up : 0;
    minus[i] = down > up && down > 0 ? down : 0;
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

/** The series moved by `by` bars: ahead (longer by that many bars) or back (missing at the end). */
function shifted(values: Series, by: number): Series {
  if (by >= 0) {
    const out = emptySeries(values.length + by);
    out.set(values, by);
    return out;
  }
  const out = emptySeries(values.length);
  out.set(values.subarray(Math.min(-by, values.length)));
  return out;
}

function ichimoku(candles: readonly Candle[], conversion: number, base: number, spanB: number, displacement: number): Plot[] {
  const highs = column(candles, 'high');
  const lows = column(candles, 'low');
  const tenkan = midpoint(highs, lows, conversion);
  const kijun = midpoint(highs, lows, base);
  const shift = displacement - 1;
  const spanA = combine(tenkan, kijun, (a, b) => (a + b) / 2);
  return [
    line('conversion', 'Conversion', tenkan, '#2962ff'),
    line('base', 'Base', kijun, '#b71c1c'),
    line('lagging', 'Lagging', shifted(column(candles, 'close'), -shift), '#43a047'),
    line('spanA', 'Span A', shifted(spanA, shift), '#26a69a'),
    line('spanB', 'Span B', shifted(midpoint(highs, lows, spanB), shift), '#ef5350'),
  ];
}

function supertrend(candles: readonly Candle[], period: number, multiplier: number): Plot[] {
  const range = atr(candles, period);
  const up = emptySeries(candles.length);
  const down = emptySeries(candles.length);
  let lower = NaN;
  let upper = NaN;
  let rising = true;
  let started = false;
  for (let i = 0; i < candles.length; i++) {
    const a = range[i]!;
    if (a !== a) continue;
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

function pivots(candles: readonly Candle[], type: string, barSeconds: number, color: string): Plot[] {
  const levels: Series[] = LEVELS.map(() => emptySeries(candles.length));
  let period = NaN;
  let h = -Infinity;
  let l = Infinity;
  let c = NaN;
  let current: number[] | null = null;
  let first = true;
  for (let i = 0; i < candles.length; i++) {
    const bar = candles[i]!;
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
    if (current) for (let k = 0; k < LEVELS.length; k++) levels[k]![i] = current[k]!;
  }
  return LEVELS.map((name, k) => {
    const plot: Plot = { id: name, name, values: levels[k]!, color: name === 'P' ? color : name.startsWith('R') ? DOWN : UP, style: 'step', width: 1 };
    if (name !== 'P') plot.dashed = true;
    return plot;
  });
}

function volume(candles: readonly Candle[], average: number): Plot[] {
  const values = emptySeries(candles.length);
  for (let i = 0; i < candles.length; i++) {
    const v = candles[i]!.volume;
    if (v !== undefined && Number.isFinite(v)) values[i] = v;
  }
  const plots: Plot[] = [{
    id: 'volume', name: 'Volume', values, color: 'rgba(8,153,129,0.35)', style: 'histogram', width: 1,
    colors: colorsOf(candles.length, (i) => (candles[i]!.close >= candles[i]!.open ? 'rgba(8,153,129,0.35)' : 'rgba(242,54,69,0.35)')),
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
            colors: colorsOf(hist.length, (i) => { const h = hist[i]!; return h !== h ? undefined : h >= 0 ? 'rgba(8,153,129,0.6)' : 'rgba(242,54,69,0.6)'; }),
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
      const hi = rolling(column(candles, 'high'), v[0]!, true);
      const lo = rolling(column(candles, 'low'), v[0]!, false);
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

export function computeIndicator(key: string, candles: readonly Candle[], barSeconds: number): IndicatorResult {
  const spec = parseIndicatorKey(key);
  return spec ? computeSpec(spec, candles, barSeconds) : { plots: [] };
}
