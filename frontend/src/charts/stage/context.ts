// The chart-context text the agent receives with every turn: what the focused chart shows, read
// from the focused pane, plus the replay and the drawings through two slots their modules fill.
import { indicatorLabel } from '../indicators/keys';
import { formatReading } from '../indicators/readings';
import { utcMinutes } from '../time';
import { useChartFocus } from './focus';

export interface ChartView {
  from: number;
  to: number;
  high: number;
  low: number;
  bars: number;
}

export interface ChartContextReading {
  last: number | null;
  view: ChartView | null;
  readings: string[];
}

export type ChartContextReader = () => ChartContextReading | null;

let reader: { owner: object; read: ChartContextReader } | null = null;

/** The focused pane's reader; the returned function unregisters it only while it is still this one. */
export function registerChartContextReader(owner: object, read: ChartContextReader): () => void {
  const entry = { owner, read };
  reader = entry;
  return () => {
    if (reader === entry) reader = null;
  };
}

export interface ContextDrawing {
  kind: string;
  /** Price and time (Unix seconds) of each anchor. */
  points: Array<{ price: number; time: number }>;
  text?: string;
  byAgent: boolean;
  /** Long and short plans. */
  entry?: number;
  stop?: number;
  target?: number;
}

/**
 * Slots filled by the replay and drawings modules when they load: the replay text while a replay runs
 * (given the focused chart's indicators), and the focused symbol's visible drawings.
 */
export const chartContextSlots: {
  replayText: ((indicators: readonly string[]) => string | null) | null;
  drawings: ((symbol: string) => readonly ContextDrawing[]) | null;
} = { replayText: null, drawings: null };

export function contextTime(seconds: number): string {
  const at = utcMinutes(seconds);
  return at === null ? 'unknown time' : `${at}Z`;
}

/** A part of the text that fails is left out; the rest (above all the replay's) still goes. */
function attempt<T>(read: () => T, otherwise: T): T {
  try {
    return read();
  } catch (err) {
    console.warn('[chart context] part left out:', err);
    return otherwise;
  }
}

const TYPE_NAMES: Readonly<Record<string, string>> = { heikin_ashi: 'Heikin Ashi', bars: 'OHLC bars', line: 'line', area: 'area' };

function describeDrawing(d: ContextDrawing): string {
  let text: string;
  if ((d.kind === 'horizontal_line' || d.kind === 'horizontal_ray' || d.kind === 'hline' || d.kind === 'hray') && d.points[0]) {
    text = `${d.kind} at ${formatReading(d.points[0].price)}`;
  } else if ((d.kind === 'long' || d.kind === 'short' || d.kind.endsWith('_position')) && d.entry !== undefined) {
    text = `${d.kind} plan entry ${formatReading(d.entry)} stop ${formatReading(d.stop)} target ${formatReading(d.target)}`;
  } else {
    const anchors = d.points.slice(0, 3).map((p) => `${formatReading(p.price)}@${contextTime(p.time)}`);
    text = anchors.length ? `${d.kind} ${anchors.join(' -> ')}` : d.kind;
  }
  if (d.text && d.text.trim()) text += ` "${d.text.slice(0, 40)}"`;
  return `${text} (${d.byAgent ? 'yours' : "user's"})`;
}

export function chartContextText(): string {
  const focus = useChartFocus.getState().focus;
  if (!focus) return '';
  const parts: string[] = [`Chart on screen: ${focus.symbol} ${focus.timeframe} on ${focus.exchange}.`];
  const replay = attempt(() => chartContextSlots.replayText?.(focus.indicators) ?? null, null);
  const reading = attempt(() => reader?.read() ?? null, null);
  if (replay) parts.push(replay);
  else if (reading) {
    if (reading.last !== null && Number.isFinite(reading.last)) parts.push(`Last price ${formatReading(reading.last)}.`);
    const v = reading.view;
    if (v && v.bars > 0) {
      parts.push(attempt(() => `In view: ${v.bars} bars from ${contextTime(v.from)} to ${contextTime(v.to)}, high ${formatReading(v.high)}, low ${formatReading(v.low)}.`, ''));
    }
  }
  parts.push(focus.indicators.length ? `Indicators on it: ${focus.indicators.map((k) => indicatorLabel(k)).join(', ')}.` : 'No indicators on it.');
  const typeName = TYPE_NAMES[focus.chartType];
  if (focus.chartType !== 'candles' && typeName) parts.push(`Drawn as ${typeName}.`);
  if (focus.compare?.length) parts.push(`Compared with ${focus.compare.join(', ')} on a percent scale.`);
  if (!replay && reading?.readings.length) parts.push(`Readings now: ${reading.readings.join('; ')}.`);
  parts.push(attempt(() => {
    const drawings = chartContextSlots.drawings?.(focus.symbol) ?? [];
    return drawings.length ? `Drawings on it (${drawings.length}): ${drawings.slice(-20).map(describeDrawing).join('; ')}.` : 'No drawings on it.';
  }, ''));
  return parts.filter((p) => p.trim() !== '').join(' ');
}
