// Trading-rule signals on a chart's candles: the rule format, the crossings, the signals of closed
// bars and a buy-then-sell walk through them.
import type { Candle } from '../../core/bridge/types';
import { computeIndicator } from '../indicators/compute';
import { ema, sma, type Series } from '../indicators/math';
import { normalizeIndicator } from '../indicators/keys';
import { isChartTime, readChartTime } from '../time';
import { bucketStart, isTimeframe, nextBucketStart } from '../timeframes';

export type SignalRule = 'ema_cross' | 'sma_cross' | 'macd_cross' | 'rsi' | 'supertrend' | 'bollinger' | 'custom';

export interface Signal {
  time: number;
  side: 'buy' | 'sell';
  price: number;
  label?: string;
}

export interface SignalSpec {
  rule: SignalRule;
  params: number[];
  custom?: Signal[];
  name?: string;
}

export interface SignalStats {
  signals: number;
  buys: number;
  sells: number;
  round_trips: number;
  wins: number;
  win_rate_pct: number | null;
  average_return_pct: number | null;
  best_return_pct: number | null;
  worst_return_pct: number | null;
  first_time: number | null;
  last: Signal | null;
}

const DEFAULTS: Readonly<Record<Exclude<SignalRule, 'custom'>, number[]>> = {
  ema_cross: [9, 21],
  sma_cross: [50, 200],
  macd_cross: [12, 26, 9],
  rsi: [14, 30, 70],
  supertrend: [10, 3],
  bollinger: [20, 2],
};

const RULE_NAMES: Readonly<Record<string, SignalRule>> = {
  ema: 'ema_cross', ema_cross: 'ema_cross', ema_crossover: 'ema_cross', moving_average_cross: 'ema_cross', ma_cross: 'ema_cross',
  sma: 'sma_cross', sma_cross: 'sma_cross', golden_cross: 'sma_cross', death_cross: 'sma_cross',
  macd: 'macd_cross', macd_cross: 'macd_cross',
  rsi: 'rsi', rsi_reversal: 'rsi',
  supertrend: 'supertrend', super_trend: 'supertrend',
  bollinger: 'bollinger', bollinger_bands: 'bollinger', bb: 'bollinger',
  custom: 'custom',
};

export const MAX_CUSTOM_SIGNALS = 2000;

function ruleOf(value: unknown): SignalRule | null {
  if (typeof value !== 'string') return null;
  const name = value.trim().toLowerCase().replace(/[\s-]+/g, '_');
  return Object.hasOwn(RULE_NAMES, name) ? RULE_NAMES[name]! : null;
}

function customSignals(list: unknown): Signal[] {
  if (!Array.isArray(list)) return [];
  const out: Signal[] = [];
  for (const item of list.slice(0, MAX_CUSTOM_SIGNALS)) {
    if (typeof item !== 'object' || item === null) continue;
    const o = item as Record<string, unknown>;
    const time = readChartTime(o.time);
    const side = typeof o.side === 'string' ? o.side.trim().toLowerCase() : '';
    if (!isChartTime(time) || (side !== 'buy' && side !== 'sell')) continue;
    const signal: Signal = { time, side, price: typeof o.price === 'number' && Number.isFinite(o.price) ? o.price : NaN };
    if (typeof o.label === 'string' && o.label.trim() !== '') signal.label = o.label.slice(0, 40);
    out.push(signal);
  }
  return out.sort((a, b) => a.time - b.time);
}

export function parseSignalSpec(args: unknown): SignalSpec | null {
  if (typeof args !== 'object' || args === null) return null;
  const a = args as Record<string, unknown>;
  const rule = ruleOf(a.rule) ?? (a.rule === undefined ? ruleOf(a.strategy) : null);
  if (!rule) return null;
  if (rule === 'custom') {
    const custom = customSignals(a.signals);
    if (custom.length === 0) return null;
    const spec: SignalSpec = { rule, params: [], custom };
    if (typeof a.name === 'string' && a.name.trim() !== '') spec.name = a.name.slice(0, 48);
    return spec;
  }
  const given = Array.isArray(a.params) ? a.params : [];
  const p = DEFAULTS[rule].map((d, i) => {
    const v = given[i];
    return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : d;
  });
  // Within the limits of the indicator the rule is computed from, so the label shows what is computed.
  const limited = (kind: string, values: number[]) => normalizeIndicator(kind, values)!.values;
  if (rule === 'ema_cross' || rule === 'sma_cross') {
    const kind = rule === 'ema_cross' ? 'ema' : 'sma';
    const [x, y] = [limited(kind, [p[0]!])[0]!, limited(kind, [p[1]!])[0]!];
    return { rule, params: [Math.min(x, y), Math.max(x, y)] };
  }
  if (rule === 'macd_cross') return { rule, params: limited('macd', p) };
  if (rule === 'rsi') {
    const [low, high] = [p[1]!, p[2]!];
    const levels = low > 0 && low < high && high < 100 ? [low, high] : [30, 70];
    return { rule, params: [Math.max(2, limited('rsi', [p[0]!])[0]!), ...levels] };
  }
  const [period, width] = limited(rule === 'supertrend' ? 'supertrend' : 'bb', [p[0]!, p[1]!]);
  return { rule, params: [Math.max(2, period!), width!] };
}

export function ruleLabel(spec: SignalSpec): string {
  const p = spec.params;
  switch (spec.rule) {
    case 'ema_cross': return `EMA ${p[0]} / ${p[1]}`;
    case 'sma_cross': return `SMA ${p[0]} / ${p[1]}`;
    case 'macd_cross': return `MACD ${p[0]} ${p[1]} ${p[2]}`;
    case 'rsi': return `RSI ${p[0]} (${p[1]} / ${p[2]})`;
    case 'supertrend': return `Supertrend ${p[0]} ${p[1]}`;
    case 'bollinger': return `Bollinger ${p[0]} ${p[1]}`;
    default: return spec.name ?? 'Custom';
  }
}

type Cross = 'up' | 'down' | null;

function crossing(a: Series | readonly number[], b: Series | readonly number[], i: number): Cross {
  const [a0, a1, b0, b1] = [a[i - 1], a[i], b[i - 1], b[i]];
  if (a0 === null || a1 === null || b0 === null || b1 === null || a0 === undefined || a1 === undefined || b0 === undefined || b1 === undefined) return null;
  if (a0 <= b0 && a1 > b1) return 'up';
  if (a0 >= b0 && a1 < b1) return 'down';
  return null;
}

const sideOf = (cross: Cross): 'buy' | 'sell' | null => (cross === 'up' ? 'buy' : cross === 'down' ? 'sell' : null);

const plot = (key: string, candles: readonly Candle[], id: string): Series =>
  computeIndicator(key, candles, 0).plots.find((p) => p.id === id)?.values ?? [];

export function generateSignals(candles: readonly Candle[], spec: SignalSpec, lastTime = Infinity): Signal[] {
  if (spec.rule === 'custom') return (spec.custom ?? []).map((s) => ({ ...s }));
  const bars = candles.filter((c) => c.time <= lastTime);
  if (bars.length < 3) return [];
  const closes = bars.map((c) => c.close);
  const p = spec.params;
  const out: Signal[] = [];
  const emit = (i: number, side: 'buy' | 'sell') => out.push({ time: bars[i]!.time, side, price: bars[i]!.close });
  const constant = (v: number) => closes.map(() => v);
  const each = (test: (i: number) => 'buy' | 'sell' | null) => {
    for (let i = 1; i < bars.length; i++) {
      const side = test(i);
      if (side) emit(i, side);
    }
  };
  switch (spec.rule) {
    case 'ema_cross':
    case 'sma_cross': {
      const avg = spec.rule === 'ema_cross' ? ema : sma;
      const fast = avg(closes, p[0]!);
      const slow = avg(closes, p[1]!);
      each((i) => sideOf(crossing(fast, slow, i)));
      break;
    }
    case 'macd_cross': {
      const key = `macd:${p[0]},${p[1]},${p[2]}:close`;
      const line = plot(key, bars, 'macd');
      const signal = plot(key, bars, 'signal');
      each((i) => sideOf(crossing(line, signal, i)));
      break;
    }
    case 'rsi': {
      const rsi = plot(`rsi:${p[0]}:close`, bars, 'rsi');
      const low = constant(p[1]!);
      const high = constant(p[2]!);
      each((i) => (crossing(rsi, low, i) === 'up' ? 'buy' : crossing(rsi, high, i) === 'down' ? 'sell' : null));
      break;
    }
    case 'supertrend': {
      const key = `supertrend:${p[0]},${p[1]}`;
      const up = plot(key, bars, 'up');
      const down = plot(key, bars, 'down');
      const dir = (i: number) => (up[i] !== null && up[i] !== undefined ? 1 : down[i] !== null && down[i] !== undefined ? -1 : 0);
      each((i) => {
        const [a, b] = [dir(i - 1), dir(i)];
        return a !== 0 && b !== 0 && a !== b ? (b > 0 ? 'buy' : 'sell') : null;
      });
      break;
    }
    case 'bollinger': {
      const key = `bb:${p[0]},${p[1]}:close`;
      const upper = plot(key, bars, 'upper');
      const lower = plot(key, bars, 'lower');
      each((i) => (crossing(closes, lower, i) === 'up' ? 'buy' : crossing(closes, upper, i) === 'down' ? 'sell' : null));
      break;
    }
  }
  return out;
}

/** Signals for a chart: custom ones moved to their bar; rule signals only on closed bars. */
export function signalsForChart(spec: SignalSpec, candles: readonly Candle[], timeframe: string, nowMs: number): Signal[] {
  if (spec.rule === 'custom') {
    const valid = isTimeframe(timeframe);
    const closeAt = new Map(candles.map((c) => [c.time, c.close]));
    return (spec.custom ?? []).map((s) => {
      const time = valid ? bucketStart(s.time, timeframe) : s.time;
      const price = Number.isFinite(s.price) ? s.price : closeAt.get(time) ?? NaN;
      return { ...s, time, price };
    });
  }
  const last = candles[candles.length - 1];
  if (!last) return [];
  let limit = last.time;
  if (isTimeframe(timeframe) && nextBucketStart(last.time, timeframe) > nowMs / 1000) {
    const previous = candles[candles.length - 2];
    if (!previous) return [];
    limit = previous.time;
  }
  return generateSignals(candles, spec, limit);
}

const round2 = (v: number) => Math.round(v * 100) / 100;

export function signalStats(signals: readonly Signal[]): SignalStats {
  const returns: number[] = [];
  let entry: number | null = null;
  for (const s of signals) {
    if (s.side === 'buy' && entry === null && Number.isFinite(s.price) && s.price > 0) entry = s.price;
    else if (s.side === 'sell' && entry !== null && Number.isFinite(s.price)) {
      returns.push(((s.price - entry) / entry) * 100);
      entry = null;
    }
  }
  const wins = returns.filter((r) => r > 0).length;
  const any = returns.length > 0;
  return {
    signals: signals.length,
    buys: signals.filter((s) => s.side === 'buy').length,
    sells: signals.filter((s) => s.side === 'sell').length,
    round_trips: returns.length,
    wins,
    win_rate_pct: any ? round2((wins / returns.length) * 100) : null,
    average_return_pct: any ? round2(returns.reduce((a, b) => a + b, 0) / returns.length) : null,
    best_return_pct: any ? round2(Math.max(...returns)) : null,
    worst_return_pct: any ? round2(Math.min(...returns)) : null,
    first_time: signals[0]?.time ?? null,
    last: signals.length ? { ...signals[signals.length - 1]! } : null,
  };
}
