// The indicators a chart can draw: parameters with their defaults and ranges, the option, the pane.

export interface ParamDef {
  name: string;
  default: number;
  min: number;
  max: number;
  decimal?: boolean;
}

export interface OptionDef {
  default: string;
  choices: readonly string[];
}

export type IndicatorGroup = 'trend' | 'volatility' | 'volume' | 'oscillator';

export interface IndicatorDef {
  kind: string;
  name: string;
  short: string;
  pane: 'price' | 'own';
  multi: boolean;
  group: IndicatorGroup;
  params: readonly ParamDef[];
  option?: OptionDef;
  color: string;
}

export const SOURCES = ['close', 'open', 'high', 'low', 'hl2', 'hlc3', 'ohlc4'] as const;
export const PIVOT_TYPES = ['classic', 'fibonacci', 'camarilla', 'woodie'] as const;

const p = (name: string, def: number, min: number, max: number, decimal = false): ParamDef =>
  decimal ? { name, default: def, min, max, decimal } : { name, default: def, min, max };
const source = (def = 'close'): OptionDef => ({ default: def, choices: SOURCES });

export const INDICATORS: readonly IndicatorDef[] = [
  { kind: 'sma', name: 'SMA', short: 'SMA', pane: 'price', multi: true, group: 'trend', params: [p('period', 20, 1, 1000)], option: source(), color: '#eab308' },
  { kind: 'ema', name: 'EMA', short: 'EMA', pane: 'price', multi: true, group: 'trend', params: [p('period', 20, 1, 1000)], option: source(), color: '#06b6d4' },
  { kind: 'vwap', name: 'VWAP', short: 'VWAP', pane: 'price', multi: false, group: 'trend', params: [], option: source('hlc3'), color: '#14b8a6' },
  { kind: 'supertrend', name: 'Supertrend', short: 'Supertrend', pane: 'price', multi: false, group: 'trend', params: [p('period', 10, 1, 500), p('multiplier', 3, 0.1, 20, true)], color: '#22c55e' },
  {
    kind: 'ichimoku', name: 'Ichimoku Cloud', short: 'Ichimoku', pane: 'price', multi: false, group: 'trend',
    params: [p('conversion', 9, 1, 500), p('base', 26, 1, 500), p('spanB', 52, 1, 500), p('displacement', 26, 1, 500)], color: '#2962ff',
  },
  { kind: 'pivots', name: 'Pivot Points', short: 'Pivots', pane: 'price', multi: false, group: 'trend', params: [], option: { default: 'classic', choices: PIVOT_TYPES }, color: '#f59e0b' },
  { kind: 'bb', name: 'Bollinger Bands', short: 'BB', pane: 'price', multi: false, group: 'volatility', params: [p('period', 20, 1, 1000), p('multiplier', 2, 0.1, 10, true)], option: source(), color: '#818cf8' },
  {
    kind: 'keltner', name: 'Keltner Channels', short: 'KC', pane: 'price', multi: false, group: 'volatility',
    params: [p('period', 20, 1, 1000), p('multiplier', 2, 0.1, 10, true), p('atr', 10, 1, 500)], option: source(), color: '#0ea5e9',
  },
  { kind: 'donchian', name: 'Donchian Channels', short: 'DC', pane: 'price', multi: false, group: 'volatility', params: [p('period', 20, 1, 1000)], color: '#a855f7' },
  { kind: 'atr', name: 'ATR', short: 'ATR', pane: 'own', multi: false, group: 'volatility', params: [p('period', 14, 1, 500)], color: '#f43f5e' },
  { kind: 'volume', name: 'Volume', short: 'Vol', pane: 'price', multi: false, group: 'volume', params: [p('average', 0, 0, 500)], color: '#22c55e' },
  {
    kind: 'vprofile', name: 'Volume Profile (visible range)', short: 'VP', pane: 'price', multi: false, group: 'volume',
    params: [p('rows', 24, 4, 200), p('valueArea', 70, 1, 100)], color: '#64748b',
  },
  { kind: 'rsi', name: 'RSI', short: 'RSI', pane: 'own', multi: false, group: 'oscillator', params: [p('period', 14, 1, 500)], option: source(), color: '#c084fc' },
  {
    kind: 'macd', name: 'MACD', short: 'MACD', pane: 'own', multi: false, group: 'oscillator',
    params: [p('fast', 12, 1, 500), p('slow', 26, 1, 500), p('signal', 9, 1, 500)], option: source(), color: '#2962ff',
  },
  { kind: 'stoch', name: 'Stochastic', short: 'Stoch', pane: 'own', multi: false, group: 'oscillator', params: [p('k', 14, 1, 500), p('smooth', 3, 1, 100), p('d', 3, 1, 100)], color: '#2962ff' },
  { kind: 'adx', name: 'ADX / DMI', short: 'ADX', pane: 'own', multi: false, group: 'oscillator', params: [p('period', 14, 1, 500), p('smoothing', 14, 1, 500)], color: '#f97316' },
];

const BY_KIND = new Map(INDICATORS.map((d) => [d.kind, d]));

export function indicatorDef(kind: string): IndicatorDef | undefined {
  return BY_KIND.get(kind);
}
