// Indicator keys ("sma:20:close", "macd:12,26,9:close", "vwap::hlc3"): normalising, reading the
// agent's or the user's wording, editing a pane's list, labels and warm-up.
import { indicatorDef, INDICATORS, type IndicatorDef } from './catalogue';

export interface IndicatorSpec {
  kind: string;
  values: number[];
  option?: string;
}

function normalValue(param: IndicatorDef['params'][number], value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : param.default;
  const clamped = Math.min(param.max, Math.max(param.min, n));
  return param.decimal ? Math.round(clamped * 100) / 100 : Math.round(clamped);
}

export function normalizeIndicator(kind: string, values: ReadonlyArray<unknown> = [], option?: unknown): IndicatorSpec | null {
  const def = indicatorDef(kind);
  if (!def) return null;
  const spec: IndicatorSpec = { kind, values: def.params.map((param, i) => normalValue(param, values[i])) };
  if (def.option) spec.option = typeof option === 'string' && def.option.choices.includes(option) ? option : def.option.default;
  return spec;
}

export function indicatorKey(spec: IndicatorSpec): string {
  const def = indicatorDef(spec.kind);
  const base = `${spec.kind}:${spec.values.join(',')}`;
  return def?.option ? `${base}:${spec.option ?? def.option.default}` : base;
}

const KEY_FORM = /^([a-z]+):([^:]*)(?::([^:]*))?$/;

interface KeyParts {
  kind: string;
  params?: string;
  option?: string;
}

function keyParts(text: string): KeyParts | null {
  const m = KEY_FORM.exec(text.trim().toLowerCase());
  if (!m || !indicatorDef(m[1]!)) return null;
  const parts: KeyParts = { kind: m[1]! };
  if (m[2] !== '') parts.params = m[2]!;
  if (m[3] !== undefined && m[3] !== '') parts.option = m[3];
  return parts;
}

function numbers(text: string | undefined): number[] {
  if (!text) return [];
  return text.split(',').map((v) => (v.trim() === '' ? NaN : Number(v)));
}

const SHORTHANDS: Readonly<Record<string, [string, number[]]>> = {
  sma20: ['sma', [20]], sma50: ['sma', [50]], sma200: ['sma', [200]],
  ema9: ['ema', [9]], ema20: ['ema', [20]], ema21: ['ema', [21]], ema50: ['ema', [50]], ema200: ['ema', [200]],
  bb: ['bb', []], vwap: ['vwap', []], volume: ['volume', []], rsi: ['rsi', []], macd: ['macd', []],
};

const NAMES: Readonly<Record<string, string>> = {
  simplemovingaverage: 'sma', movingaverage: 'sma', sma: 'sma', ma: 'sma',
  exponentialmovingaverage: 'ema', ema: 'ema',
  bollingerbands: 'bb', bollingerband: 'bb', bollinger: 'bb', bbands: 'bb', bb: 'bb',
  vwap: 'vwap',
  volumeprofilevisiblerange: 'vprofile', volumeprofile: 'vprofile', vprofile: 'vprofile', vpvr: 'vprofile', vp: 'vprofile',
  volume: 'volume', vol: 'volume',
  relativestrengthindex: 'rsi', rsi: 'rsi',
  macd: 'macd',
  averagetruerange: 'atr', atr: 'atr',
  stochasticoscillator: 'stoch', stochastics: 'stoch', stochastic: 'stoch', stoch: 'stoch',
  directionalmovementindex: 'adx', directionalmovement: 'adx', adxdmi: 'adx', adx: 'adx', dmi: 'adx',
  ichimokukinkohyo: 'ichimoku', ichimokucloud: 'ichimoku', ichimoku: 'ichimoku',
  supertrend: 'supertrend',
  keltnerchannels: 'keltner', keltnerchannel: 'keltner', keltner: 'keltner', kc: 'keltner',
  donchianchannels: 'donchian', donchianchannel: 'donchian', donchian: 'donchian', dc: 'donchian',
  pivotpointsstandard: 'pivots', pivotpoints: 'pivots', pivotpoint: 'pivots', pivots: 'pivots', pivot: 'pivots',
};

/** What a piece of wording names: the kind, the numbers given and the option given. */
interface Wording {
  kind: string;
  values: number[];
  option?: string;
}

function readWords(text: string): Wording | null {
  const tokens = text.toLowerCase().match(/ohlc4|hlc3|hl2|[a-z]+|\d+(?:\.\d+)?|\.\d+/g) ?? [];
  const isWord = (t: string) => /^[a-z]+$/.test(t);
  for (let i = 0; i < tokens.length; i++) {
    if (!isWord(tokens[i]!)) continue;
    let joined = '';
    let found: { kind: string; end: number } | null = null;
    for (let j = i; j < tokens.length && isWord(tokens[j]!); j++) {
      joined += tokens[j];
      if (Object.hasOwn(NAMES, joined)) found = { kind: NAMES[joined]!, end: j };
    }
    if (!found) continue;
    const rest = tokens.slice(found.end + 1);
    const def = indicatorDef(found.kind)!;
    const wording: Wording = { kind: found.kind, values: rest.filter((t) => /^[\d.]/.test(t)).map(Number) };
    const option = rest.find((t) => def.option?.choices.includes(t));
    if (option) wording.option = option;
    return wording;
  }
  return null;
}

function readText(text: string): Wording | null {
  const parts = keyParts(text);
  if (parts) {
    const w: Wording = { kind: parts.kind, values: numbers(parts.params) };
    if (parts.option !== undefined) w.option = parts.option;
    return w;
  }
  const squashed = text.toLowerCase().replace(/[\s_\-()]/g, '');
  if (Object.hasOwn(SHORTHANDS, squashed)) {
    const [kind, values] = SHORTHANDS[squashed]!;
    return { kind, values };
  }
  return readWords(text);
}

const ALIASES: Readonly<Record<string, readonly string[]>> = {
  period: ['period', 'length', 'len', 'n'],
  multiplier: ['multiplier', 'mult', 'factor', 'stddev', 'std', 'k_mult'],
  fast: ['fast'], slow: ['slow'], signal: ['signal'],
  k: ['k', 'k_length'], smooth: ['smooth', 'smooth_k'], d: ['d'],
  smoothing: ['smoothing', 'adx_smoothing'],
  conversion: ['conversion', 'tenkan'], base: ['base', 'kijun'], spanB: ['span_b', 'spanb', 'senkou_b'],
  displacement: ['displacement', 'offset', 'lagging'],
  atr: ['atr', 'atr_length', 'atr_period'], rows: ['rows', 'row_size'],
  valueArea: ['value_area', 'valuearea', 'va'], average: ['average', 'ma', 'ma_length'],
};
const NAME_FIELDS = ['kind', 'type', 'name', 'id', 'indicator'];
const OPTION_FIELDS = ['source', 'src', 'option', 'pivot_type', 'style'];

function readObject(value: Record<string, unknown>): Wording | null {
  const lower = new Map(Object.entries(value).map(([k, v]) => [k.toLowerCase(), v]));
  const nameField = NAME_FIELDS.map((f) => lower.get(f)).find((v): v is string => typeof v === 'string' && v.trim() !== '');
  const named = nameField === undefined ? null : readText(nameField);
  if (!named) return null;
  const def = indicatorDef(named.kind)!;
  const given = def.params.map((param) => {
    const hit = ALIASES[param.name]!.map((a) => lower.get(a)).find((v) => v !== undefined && v !== null && v !== '');
    const n = typeof hit === 'string' ? Number(hit.replace(',', '.')) : hit;
    return typeof n === 'number' && Number.isFinite(n) ? n : undefined;
  });
  const values = def.params.map((_, i) => given[i] ?? named.values[i] ?? NaN);
  const wording: Wording = { kind: named.kind, values: given.some((v) => v !== undefined) || named.values.length ? values : [] };
  const option = OPTION_FIELDS.map((f) => lower.get(f)).find((v): v is string => typeof v === 'string' && !!def.option?.choices.includes(v.toLowerCase()));
  wording.option = option?.toLowerCase() ?? named.option;
  if (wording.option === undefined) delete wording.option;
  return wording;
}

function read(value: unknown): Wording | null {
  if (typeof value === 'string') return readText(value);
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) return readObject(value as Record<string, unknown>);
  return null;
}

/** A key or free text as a normalised spec; null when no indicator is named. */
export function parseIndicatorKey(text: string): IndicatorSpec | null {
  const w = read(text);
  return w ? normalizeIndicator(w.kind, w.values, w.option) : null;
}

/**
 * The key of an indicator named by text or an object. With `bare`, only what was given: the kind
 * alone when no parameters were given, and no option unless one was.
 */
export function parseIndicator(value: unknown, bare = false): string | null {
  const w = read(value);
  if (!w) return null;
  const spec = normalizeIndicator(w.kind, w.values, w.option);
  if (!spec) return null;
  if (!bare) return indicatorKey(spec);
  const def = indicatorDef(w.kind)!;
  if (w.values.length === 0 && w.option === undefined) return w.kind;
  const params = w.values.length > 0 ? spec.values.join(',') : '';
  return w.option !== undefined && def.option ? `${w.kind}:${params}:${spec.option}` : `${w.kind}:${params}`;
}

const MAX_KEYS = 20;
const LIST_SPLIT = /[;|]|,(?!\s*\d)|(?<!\d\s*),/;

export function parseIndicatorList(value: unknown, bare = false): string[] {
  const items: unknown[] = Array.isArray(value) ? value : typeof value === 'string' ? value.split(LIST_SPLIT) : [];
  const out: string[] = [];
  for (const item of items) {
    const key = parseIndicator(item, bare);
    if (key && !out.includes(key)) out.push(key);
    if (out.length >= MAX_KEYS) break;
  }
  return out;
}

export function indicatorMatches(a: string, b: string): boolean {
  const pa = keyParts(a.includes(':') ? a : `${a}:`);
  const pb = keyParts(b.includes(':') ? b : `${b}:`);
  if (!pa || !pb || pa.kind !== pb.kind) return false;
  if (pb.params !== undefined && pb.params !== pa.params) return false;
  return pb.option === undefined || pb.option === pa.option;
}

export function addIndicator(keys: readonly string[], key: string): string[] {
  if (keys.includes(key)) return [...keys];
  const kind = key.split(':')[0]!;
  const def = indicatorDef(kind);
  if (!def || def.multi) return [...keys, key];
  const out: string[] = [];
  let placed = false;
  for (const k of keys) {
    if (k.split(':')[0] !== kind) out.push(k);
    else if (!placed) {
      out.push(key);
      placed = true;
    }
  }
  if (!placed) out.push(key);
  return out;
}

export function removeIndicators(keys: readonly string[], remove: readonly string[]): string[] {
  return keys.filter((k) => !remove.some((r) => indicatorMatches(k, r)));
}

const LEGEND_SHORT = new Set(['bb', 'keltner', 'donchian', 'vprofile']);

/** "EMA 50", "RSI 14 hl2", "Volume"; the legend uses the short names BB, KC, DC and VP. */
/** `name(kind)`: the indicator's name in the user's language (screens); without it, English (the agent's context). */
export function indicatorLabel(key: string, legend = false, name?: (kind: string) => string | undefined): string {
  const spec = parseIndicatorKey(key);
  if (!spec) return key;
  const def = indicatorDef(spec.kind)!;
  const parts = [legend && LEGEND_SHORT.has(def.kind) ? def.short : name?.(def.kind) ?? def.name];
  def.params.forEach((_param, i) => {
    if (def.kind === 'volume' && spec.values[i] === 0) return;
    parts.push(String(spec.values[i]));
  });
  if (def.option && spec.option !== def.option.default) parts.push(spec.option!);
  return parts.join(' ');
}

export function specWarmup(spec: IndicatorSpec): number {
  const v = spec.values;
  switch (spec.kind) {
    case 'macd': return Math.max(v[0]!, v[1]!) + v[2]!;
    case 'ichimoku': return Math.max(v[0]!, v[1]!, v[2]!) + v[3]!;
    case 'stoch': return v[0]! + v[1]! + v[2]!;
    case 'adx': return v[0]! + v[1]!;
    case 'keltner': return Math.max(v[0]!, v[2]!);
    case 'pivots': case 'vwap': case 'volume': case 'vprofile': return 0;
    default: return v[0]! + 1;
  }
}

export function indicatorWarmup(keys: readonly string[]): number {
  let most = 0;
  for (const key of keys) {
    const spec = parseIndicatorKey(key);
    if (spec) most = Math.max(most, specWarmup(spec));
  }
  return most;
}

/** The key every kind starts with. */
export function defaultKey(kind: string): string | null {
  const spec = normalizeIndicator(kind);
  return spec ? indicatorKey(spec) : null;
}

export { INDICATORS };
