// npx vitest bench --run tests/indicators.bench.ts (from frontend/); figures in bench/README.md.
import { bench, describe } from 'vitest';
import type { IChartApi, ISeriesApi, SeriesType } from 'lightweight-charts';
import type { Candle } from '../src/core/bridge/types';
import { computeIndicator, createSeriesBag, INDICATORS, defaultKey, syncIndicatorSeries, withIndicator } from '../src/charts/indicators';
import { computeIndicatorPlain } from './support/indicatorsPlain';

function walk(count: number): Candle[] {
  let s = 11;
  const next = () => {
    s = (Math.imul(s, 1_664_525) + 1_013_904_223) >>> 0;
    return s / 2 ** 32;
  };
  let close = 100;
  return Array.from({ length: count }, (_, i) => {
    const open = close;
    close = Math.max(1, open + (next() - 0.5) * 2);
    return { time: 1_600_000_000 + i * 60, open, high: Math.max(open, close) + next(), low: Math.min(open, close) - next(), close, volume: 1 + next() * 50 };
  });
}

const KINDS = INDICATORS.map((d) => defaultKey(d.kind)!);
const TEN = ['sma:20:close', 'ema:50:close', 'bb:20,2:close', 'vwap::hlc3', 'rsi:14:close', 'macd:12,26,9:close', 'atr:14', 'stoch:14,3,3', 'adx:14,14', 'ichimoku:9,26,52,26'];

for (const size of [10_000, 100_000]) {
  const candles = walk(size);
  describe(`computeIndicator over ${size} bars`, () => {
    // What one pass over the bars costs on the machine at the time: the other figures in its units.
    bench('one pass: the closes into a Float64Array', () => {
      const out = new Float64Array(candles.length);
      for (let i = 0; i < candles.length; i++) out[i] = candles[i]!.close;
    }, { iterations: 5 });
    for (const key of KINDS) bench(key, () => void computeIndicator(key, candles, 60), { iterations: 5 });
    bench('ten keys', () => {
      for (const key of TEN) computeIndicator(key, candles, 60);
    }, { iterations: 3 });
  });
  // The same through lent arrays, as the chart's series, last-bar update and readings take them.
  describe(`withIndicator (arrays lent) over ${size} bars`, () => {
    for (const key of KINDS) bench(key, () => void withIndicator(key, candles, 60, () => undefined), { iterations: 5 });
    bench('ten keys', () => {
      for (const key of TEN) withIndicator(key, candles, 60, () => undefined);
    }, { iterations: 3 });
  });
  // The same keys computed plainly over arrays of numbers and nulls (the oracle of the property
  // test), measured in the same run for comparison.
  describe(`plain arrays over ${size} bars`, () => {
    for (const key of KINDS) bench(key, () => void computeIndicatorPlain(key, candles, 60), { iterations: 5 });
    bench('ten keys', () => {
      for (const key of TEN) computeIndicatorPlain(key, candles, 60);
    }, { iterations: 3 });
  });
}

/** A chart that only counts what it is asked to do (the drawing itself is the library's). */
function stubChart() {
  const counts = { setData: 0, update: 0 };
  const series = (): ISeriesApi<SeriesType> => ({
    setData: () => void counts.setData++,
    update: () => void counts.update++,
    createPriceLine: () => ({}),
    attachPrimitive: () => undefined,
    detachPrimitive: () => undefined,
  }) as unknown as ISeriesApi<SeriesType>;
  const pane = { setStretchFactor: () => undefined, getSeries: () => [] };
  const chart = {
    addSeries: series,
    removeSeries: () => undefined,
    removePane: () => undefined,
    panes: () => [pane, pane, pane],
    priceScale: () => ({ applyOptions: () => undefined }),
  } as unknown as IChartApi;
  return { chart, main: series(), counts };
}

describe('a new last bar on 10,000 bars with ten keys', () => {
  const candles = walk(10_000);
  const { chart, main } = stubChart();
  const bag = createSeriesBag();
  syncIndicatorSeries(chart, candles, TEN, bag, { barSeconds: 60, mainSeries: main, dark: true });
  bench('full syncIndicatorSeries', () => {
    syncIndicatorSeries(chart, candles, TEN, bag, { barSeconds: 60, mainSeries: main, dark: true });
  }, { iterations: 5 });
  bench('last-bar update: computations over the last 500 bars, one point per plot', () => {
    const tail = candles.slice(-500);
    for (const key of TEN) {
      const { plots } = computeIndicator(key, tail, 60);
      for (const plot of plots) void plot.values[tail.length - 1];
    }
  }, { iterations: 5 });
});
