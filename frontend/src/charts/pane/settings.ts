// Pane and workstation settings in browser storage. Every change rewrites the whole object; a
// missing or unreadable field falls back to its default.
import { readStorage, writeStorage } from '../../core/storage';
import { parseIndicatorList } from '../indicators/keys';
import { isTimeframe } from '../timeframes';

export type ChartType = 'candles' | 'heikin_ashi' | 'bars' | 'line' | 'area';
export const CHART_TYPES: readonly ChartType[] = ['candles', 'heikin_ashi', 'bars', 'line', 'area'];

export interface PaneSettings {
  tf: string;
  indicators: string[];
  chartType: ChartType;
  compare: string[];
  sessions: boolean;
}

/** Settings as read, with whether an indicator list was stored at all. */
export interface LoadedPaneSettings extends PaneSettings {
  indicatorsStored: boolean;
}

export const paneSettingsKey = (paneId: string) => `orbeline.chart-pane.${paneId}`;

function readObject(key: string): Record<string, unknown> {
  const raw = readStorage(key);
  if (raw === null) return {};
  try {
    const value: unknown = JSON.parse(raw);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function loadPaneSettings(paneId: string, defaultTf: string, compact: boolean): LoadedPaneSettings {
  const o = readObject(paneSettingsKey(paneId));
  const stored = Array.isArray(o.indicators);
  const compare = Array.isArray(o.compare)
    ? o.compare.filter((s): s is string => typeof s === 'string' && s.trim() !== '').map((s) => s.trim().toUpperCase()).slice(0, 5)
    : [];
  const settings: LoadedPaneSettings = {
    tf: isTimeframe(o.tf) ? o.tf : defaultTf,
    indicators: stored ? parseIndicatorList(o.indicators) : compact ? [] : ['volume:0'],
    chartType: CHART_TYPES.includes(o.chartType as ChartType) ? (o.chartType as ChartType) : 'candles',
    compare,
    sessions: o.sessions === true,
    indicatorsStored: stored,
  };
  return settings;
}

export function savePaneSettings(paneId: string, settings: PaneSettings): void {
  const { tf, indicators, chartType, compare, sessions } = settings;
  writeStorage(paneSettingsKey(paneId), JSON.stringify({ tf, indicators, chartType, compare, sessions }));
}

export type WorkstationLayout = '1' | '2v' | '2h' | '3' | '4';
export const LAYOUTS: readonly WorkstationLayout[] = ['1', '2v', '2h', '3', '4'];
export const WORKSTATION_KEY = 'orbeline.chart-workstation.v1';
export const PANE_DEFAULT_TF: readonly string[] = ['1h', '4h', '15m', '1d'];

export interface WorkstationSettings {
  layout: WorkstationLayout;
  symbols: Array<string | null>;
}

export function paneCount(layout: WorkstationLayout): number {
  return layout === '1' ? 1 : layout === '3' ? 3 : layout === '4' ? 4 : 2;
}

export function loadWorkstation(): WorkstationSettings {
  const o = readObject(WORKSTATION_KEY);
  const symbols = Array.isArray(o.symbols) ? o.symbols : [];
  return {
    layout: LAYOUTS.includes(o.layout as WorkstationLayout) ? (o.layout as WorkstationLayout) : '1',
    symbols: [0, 1, 2, 3].map((i) => (typeof symbols[i] === 'string' && symbols[i] !== '' ? (symbols[i] as string) : null)),
  };
}

export function saveWorkstation(settings: WorkstationSettings): void {
  writeStorage(WORKSTATION_KEY, JSON.stringify(settings));
}

/** The layout for a multi-timeframe request of 2 to 4 timeframes. */
export function layoutForTimeframes(n: number): WorkstationLayout {
  return n >= 4 ? '4' : n === 3 ? '3' : '2v';
}

const TYPE_WORDS: Readonly<Record<string, ChartType>> = {
  candles: 'candles', candle: 'candles', candlestick: 'candles', candlesticks: 'candles', japanese: 'candles',
  heikinashi: 'heikin_ashi', heikenashi: 'heikin_ashi', ha: 'heikin_ashi',
  bars: 'bars', bar: 'bars', ohlc: 'bars', ohlcbars: 'bars',
  line: 'line', linechart: 'line', close: 'line',
  area: 'area', mountain: 'area', areachart: 'area',
};

/** A chart type from the agent's wording, or null. */
export function parseChartType(value: unknown): ChartType | null {
  if (typeof value !== 'string') return null;
  const word = value.toLowerCase().replace(/[\s_-]/g, '');
  return Object.hasOwn(TYPE_WORDS, word) ? TYPE_WORDS[word]! : null;
}
