// The computations: each indicator key over a pane's candles gives its plots (one value or NaN
// per bar, longer for lines shifted into the future), reference guides and the volume scale flag.
import type { Candle } from '../../core/bridge/types';
import { indicatorDef } from './catalogue';
import { parseIndicatorKey, type IndicatorSpec } from './keys';
import { atr, channel, deviation, ema, midpoint, rma, scratch, sma, sourceValues, trueRange, type Series } from './math';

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

// Each computation returns fresh arrays for its plots (the chart and the legend keep them) and
// does its steps in scratch series (numbered slots, one use at a time).

/** The pane's source series in scratch slot 0. */
const source = (candles: readonly Candle[], name: string): Series => sourceValues(candles, name, scratch(0, candles.length));

/** Highs and lows of the candles in scratch slots `slot` and `slot + 1`. */
function highsLows(candles: readonly Candle[], slot: number): [Series, Series] {
  const n = candles.length;
  const highs = scratch(slot, n);
  const lows = scratch(slot + 1, n);
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    highs[i] = c.high;
    lows[i] = c.low;
  }
  return [highs, lows];
}

function rsi(values: Series, n: number): Series {
  const len = values.length;
  const out = new Float64Array(len);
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
  const out = new Float64Array(candles.length);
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

function stochastic(candles: readonly Candle[], k: number, smooth: number, d: number): Plot[] {
  const n = candles.length;
  const [highs, lows] = highsLows(candles, 0);
  const hi = scratch(2, n);
  const lo = scratch(3, n);
  channel(highs, lows, k, hi, lo);
  // The raw %K takes the highs' place: the channel has read them.
  const raw = highs;
  for (let i = 0; i < n; i++) {
    const h = hi[i]!;
    if (h !== h) {
      raw[i] = NaN;
      continue;
    }
    const range = h - lo[i]!;
    raw[i] = range === 0 ? 50 : (100 * (candles[i]!.close - lo[i]!)) / range;
  }
  const kLine = sma(raw, smooth);
  return [line('k', '%K', kLine, '#2962ff'), line('d', '%D', sma(kLine, d), '#ff6d00')];
}

function adx(candles: readonly Candle[], period: number, smoothing: number): Plot[] {
  const n = candles.length;
  // The first bar has no move (0) and its range as true range, so every series starts together.
  const tr = trueRange(candles, scratch(0, n));
  const plus = scratch(1, n);
  const minus = scratch(2, n);
  if (n > 0) plus[0] = minus[0] = 0;
  for (let i = 1; i < n; i++) {
    const c = candles[i]!;
    const prev = candles[i - 1]!;
    const up = c.high - prev.high;
    const down = prev.low - c.low;
    plus[i] = up > down && up > 0 ? up : 0;
    minus[i] = down > up && down > 0 ? down : 0;
  }
  rma(tr, period, tr);
  rma(plus, period, plus);
  rma(minus, period, minus);
  const plusDi = new Float64Array(n);
  const minusDi = new Float64Array(n);
  const dx = tr;
  for (let i = 0; i < n; i++) {
    const t = tr[i]!;
    const p = plus[i]!;
    const m = minus[i]!;
    const pd = p !== p || t !== t ? NaN : t === 0 ? 0 : (100 * p) / t;
    const md = m !== m || t !== t ? NaN : t === 0 ? 0 : (100 * m) / t;
    plusDi[i] = pd;
    minusDi[i] = md;
    dx[i] = pd !== pd || md !== md ? NaN : pd + md === 0 ? 0 : (100 * Math.abs(pd - md)) / (pd + md);
  }
  return [
    line('adx', 'ADX', rma(dx, smoothing), '#f97316', 2),
    line('plus', '+DI', plusDi, UP),
    line('minus', '-DI', minusDi, DOWN),
  ];
}

function ichimoku(candles: readonly Candle[], conversion: number, base: number, spanB: number, displacement: number): Plot[] {
  const n = candles.length;
  const [highs, lows] = highsLows(candles, 0);
  const tenkan = midpoint(highs, lows, conversion);
  const kijun = midpoint(highs, lows, base);
  // Span A and B are drawn `shift` bars ahead, the lagging line as many back (the displacement is at least 1).
  const shift = Math.max(0, displacement - 1);
  const spanA = new Float64Array(n + shift);
  spanA.fill(NaN, 0, shift);
  for (let i = 0; i < n; i++) spanA[shift + i] = (tenkan[i]! + kijun[i]!) / 2;
  const spanBLine = new Float64Array(n + shift);
  spanBLine.fill(NaN, 0, shift);
  midpoint(highs, lows, spanB, spanBLine, shift);
  const lagging = new Float64Array(n);
  for (let i = 0; i < n; i++) lagging[i] = i + shift < n ? candles[i + shift]!.close : NaN;
  return [
    line('conversion', 'Conversion', tenkan, '#2962ff'),
    line('base', 'Base', kijun, '#b71c1c'),
    line('lagging', 'Lagging', lagging, '#43a047'),
    line('spanA', 'Span A', spanA, '#26a69a'),
    line('spanB', 'Span B', spanBLine, '#ef5350'),
  ];
}

function supertrend(candles: readonly Candle[], period: number, multiplier: number): Plot[] {
  const n = candles.length;
  const range = atr(candles, period, scratch(0, n));
  const up = new Float64Array(n);
  const down = new Float64Array(n);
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
  const levels: Series[] = LEVELS.map(() => new Float64Array(candles.length));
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
    for (let k = 0; k < LEVELS.length; k++) levels[k]![i] = current ? current[k]! : NaN;
  }
  return LEVELS.map((name, k) => {
    const plot: Plot = { id: name, name, values: levels[k]!, color: name === 'P' ? color : name.startsWith('R') ? DOWN : UP, style: 'step', width: 1 };
    if (name !== 'P') plot.dashed = true;
    return plot;
  });
}

const VOLUME_UP = 'rgba(8,153,129,0.35)';
const VOLUME_DOWN = 'rgba(242,54,69,0.35)';

function volume(candles: readonly Candle[], average: number): Plot[] {
  const n = candles.length;
  const values = new Float64Array(n);
  const colors = new Array<string | undefined>(n);
  for (let i = 0; i < n; i++) {
    const c = candles[i]!;
    const v = c.volume;
    values[i] = v !== undefined && Number.isFinite(v) ? v : NaN;
    colors[i] = c.close >= c.open ? VOLUME_UP : VOLUME_DOWN;
  }
  const plots: Plot[] = [{ id: 'volume', name: 'Volume', values, color: VOLUME_UP, style: 'histogram', width: 1, colors }];
  if (average > 0) plots.push(line('average', 'Average', sma(values, average), '#f59e0b'));
  return plots;
}

const HIST_UP = 'rgba(8,153,129,0.6)';
const HIST_DOWN = 'rgba(242,54,69,0.6)';

function macd(values: Series, fast: number, slow: number, signalPeriod: number): Plot[] {
  const n = values.length;
  const macdLine = ema(values, fast);
  const slowLine = ema(values, slow, scratch(1, n));
  for (let i = 0; i < n; i++) macdLine[i] = macdLine[i]! - slowLine[i]!;
  const signal = ema(macdLine, signalPeriod);
  const hist = new Float64Array(n);
  const colors = new Array<string | undefined>(n);
  for (let i = 0; i < n; i++) {
    const h = macdLine[i]! - signal[i]!;
    hist[i] = h;
    colors[i] = h !== h ? undefined : h >= 0 ? HIST_UP : HIST_DOWN;
  }
  return [
    line('macd', 'MACD', macdLine, '#2962ff'),
    line('signal', 'Signal', signal, '#ff6d00'),
    { id: 'hist', name: 'Histogram', values: hist, color: HIST_UP, style: 'histogram', width: 1, colors },
  ];
}

/** Upper and lower lines `k` times `width` around `middle`; `width` becomes the upper line. */
function band(middle: Series, width: Series, k: number, color: string): Plot[] {
  const lower = new Float64Array(middle.length);
  for (let i = 0; i < middle.length; i++) {
    const m = middle[i]!;
    const w = width[i]!;
    width[i] = m + k * w;
    lower[i] = m - k * w;
  }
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
      const values = spec.kind === 'sma' ? sma(src(), v[0]!) : ema(src(), v[0]!);
      return { plots: [line(spec.kind, '', values, def.color, v[0]! >= 200 ? 2 : 1)] };
    }
    case 'bb': {
      const values = src();
      const middle = sma(values, v[0]!);
      return { plots: band(middle, deviation(values, middle, v[0]!), v[1]!, def.color) };
    }
    case 'rsi':
      return { plots: [line('rsi', '', rsi(src(), v[0]!), def.color)], guides: [70, 30] };
    case 'macd':
      return { plots: macd(src(), v[0]!, v[1]!, v[2]!) };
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
      return { plots: band(middle, atr(candles, v[2]!), v[1]!, def.color) };
    }
    case 'donchian': {
      const [highs, lows] = highsLows(candles, 0);
      const hi = new Float64Array(n);
      const lo = new Float64Array(n);
      channel(highs, lows, v[0]!, hi, lo);
      const mid = new Float64Array(n);
      for (let i = 0; i < n; i++) mid[i] = (hi[i]! + lo[i]!) / 2;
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

export function computeIndicator(key: string, candles: readonly Candle[], barSeconds: number): IndicatorResult {
  const spec = parseIndicatorKey(key);
  return spec ? computeSpec(spec, candles, barSeconds) : { plots: [] };
}
