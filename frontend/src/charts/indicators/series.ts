// Indicator plots as lightweight-charts series: price-pane indicators on pane 0, each own-pane
// indicator on its own pane in key order, the volume profile as a primitive of the main series.
import {
  HistogramSeries, LineSeries, LineStyle, LineType,
  type IChartApi, type ISeriesApi, type ISeriesPrimitive, type SeriesType, type Time, type WhitespaceData,
} from 'lightweight-charts';
import type { Candle } from '../../core/bridge/types';
import { indicatorDef } from './catalogue';
import { withIndicator, type Plot } from './compute';
import { parseIndicatorKey } from './keys';
import { createProfilePrimitive, type ProfilePrimitive } from './profilePrimitive';
import { axisPriceFormat } from '../priceAxis';

export interface IndicatorSeriesBag {
  series: Map<string, ISeriesApi<SeriesType>>;
  ownKeys: string[];
  profile: { primitive: ProfilePrimitive; series: ISeriesApi<SeriesType> } | null;
}

export function createSeriesBag(): IndicatorSeriesBag {
  return { series: new Map(), ownKeys: [], profile: null };
}

export interface SyncOptions {
  barSeconds: number;
  mainSeries: ISeriesApi<SeriesType>;
  dark: boolean;
}

const GUIDE_COLOR = 'rgba(148,163,184,0.45)';
export const OWN_PANE_STRETCH = 0.35;

type Point = { time: Time; value: number; color?: string } | WhitespaceData<Time>;

/** The plot's values against the candle times; past the last candle, whole bars later. */
export function plotData(plot: Plot, candles: readonly Candle[], barSeconds: number): Point[] {
  const out: Point[] = [];
  const last = candles[candles.length - 1];
  let started = false;
  const { values, colors } = plot;
  for (let i = 0; i < values.length; i++) {
    const value = values[i]!;
    const time = (i < candles.length ? candles[i]!.time : last!.time + (i - candles.length + 1) * barSeconds) as Time;
    if (!Number.isFinite(value)) {
      if (started && i < candles.length) out.push({ time });
      continue;
    }
    started = true;
    const color = colors?.[i];
    out.push(color ? { time, value, color } : { time, value });
  }
  return out;
}

function createSeries(chart: IChartApi, key: string, plot: Plot, first: boolean, pane: number): ISeriesApi<SeriesType> {
  const def = indicatorDef(key.split(':')[0]!)!;
  const own = def.pane === 'own';
  const common = {
    color: plot.color,
    priceLineVisible: false,
    lastValueVisible: own || def.kind === 'pivots',
    title: def.kind === 'pivots' ? plot.name : own && first ? def.short : '',
  };
  // The volume and its average share the "volume" scale at the bottom of the price pane.
  const scale = def.kind === 'volume' ? { priceScaleId: 'volume', priceFormat: { type: 'volume' as const } } : { priceFormat: axisPriceFormat(2) };
  if (plot.style === 'histogram') return chart.addSeries(HistogramSeries, { ...common, ...scale }, pane);
  return chart.addSeries(LineSeries, {
    ...common,
    ...scale,
    lineWidth: plot.width as 1 | 2,
    lineStyle: plot.dashed ? LineStyle.Dashed : LineStyle.Solid,
    lineType: plot.style === 'step' ? LineType.WithSteps : LineType.Simple,
    crosshairMarkerVisible: false,
  }, pane);
}

function removeSeries(chart: IChartApi, bag: IndicatorSeriesBag, id: string): void {
  const series = bag.series.get(id);
  if (series) chart.removeSeries(series);
  bag.series.delete(id);
}

function detachProfile(bag: IndicatorSeriesBag): void {
  if (!bag.profile) return;
  bag.profile.series.detachPrimitive(bag.profile.primitive as ISeriesPrimitive<Time>);
  bag.profile = null;
}

/** Creates, updates and removes the chart series of the keys; run when candles, keys or theme change. */
export function syncIndicatorSeries(chart: IChartApi, candles: readonly Candle[], keys: readonly string[], bag: IndicatorSeriesBag, options: SyncOptions): void {
  const valid = keys.filter((k) => parseIndicatorKey(k) !== null);
  const ownKeys = valid.filter((k) => indicatorDef(k.split(':')[0]!)!.pane === 'own');
  if (ownKeys.join('\n') !== bag.ownKeys.join('\n')) {
    for (const id of [...bag.series.keys()]) {
      if (bag.ownKeys.some((k) => id.startsWith(`${k}|`))) removeSeries(chart, bag, id);
    }
    // Panes left without series go too.
    for (let i = chart.panes().length - 1; i >= 1; i--) if (chart.panes()[i]!.getSeries().length === 0) chart.removePane(i);
    bag.ownKeys = [...ownKeys];
  }
  const wanted = new Set<string>();
  let profileKey: string | null = null;
  for (const key of valid) {
    const kind = key.split(':')[0]!;
    if (kind === 'vprofile') {
      profileKey = key;
      continue;
    }
    const pane = indicatorDef(kind)!.pane === 'own' ? 1 + ownKeys.indexOf(key) : 0;
    // The chart takes copies of the points, so the plots may be lent arrays.
    const volumeScale = withIndicator(key, candles, options.barSeconds, ({ plots, guides, volumeScale }) => {
      plots.forEach((plot, index) => {
        const id = `${key}|${plot.id}`;
        wanted.add(id);
        let series = bag.series.get(id);
        if (!series) {
          series = createSeries(chart, key, plot, index === 0, pane);
          bag.series.set(id, series);
          if (index === 0) for (const price of guides ?? []) series.createPriceLine({ price, color: GUIDE_COLOR, lineStyle: LineStyle.Dashed, lineWidth: 1, axisLabelVisible: false, title: '' });
        }
        series.setData(plotData(plot, candles, options.barSeconds) as never);
      });
      return volumeScale;
    });
    if (volumeScale) chart.priceScale('volume', 0).applyOptions({ scaleMargins: { top: 0.82, bottom: 0 } });
  }
  for (const id of [...bag.series.keys()]) if (!wanted.has(id)) removeSeries(chart, bag, id);

  if (profileKey === null || (bag.profile && bag.profile.series !== options.mainSeries)) detachProfile(bag);
  if (profileKey !== null) {
    const spec = parseIndicatorKey(profileKey)!;
    if (!bag.profile) {
      const primitive = createProfilePrimitive();
      options.mainSeries.attachPrimitive(primitive as ISeriesPrimitive<Time>);
      bag.profile = { primitive, series: options.mainSeries };
    }
    bag.profile.primitive.update(candles, spec.values[0]!, spec.values[1]!, options.dark);
  }

  const panes = chart.panes();
  if (panes.length > 1) {
    panes.forEach((pane, i) => {
      pane.setStretchFactor(i === 0 ? 1 : OWN_PANE_STRETCH);
      if (i > 0) chart.priceScale('right', i).applyOptions({ mode: 0 });
    });
  }
}
