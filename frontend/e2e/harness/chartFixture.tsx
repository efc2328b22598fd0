// A real chart with indicator series: the tests set the keys and read back the series, panes,
// stretch factors and the volume profile primitive.
import { CandlestickSeries, createChart, type IChartApi, type ISeriesApi, type SeriesType, type Time } from 'lightweight-charts';
import { useEffect, useRef } from 'react';
import type { Candle } from '../../src/core/bridge/types';
import { createSeriesBag, syncIndicatorSeries } from '../../src/charts/indicators';

export interface ChartFixtureState {
  series: Array<{ id: string; pane: number }>;
  stretch: number[];
  profile: { poc: number; rows: number } | null;
}

declare global {
  interface Window {
    chartFixture?: { setKeys(keys: string[]): ChartFixtureState };
  }
}

/** A fixed hourly walk with volumes, so the screenshot is the same every run. */
function fixedCandles(count: number): Candle[] {
  let seed = 7;
  const next = () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed / 2_147_483_648;
  };
  const out: Candle[] = [];
  let close = 100;
  for (let i = 0; i < count; i++) {
    const open = close;
    close = Math.max(1, open + (next() - 0.48) * 3);
    out.push({ time: 1_714_000_000 + i * 3600, open, high: Math.max(open, close) + next(), low: Math.min(open, close) - next(), close, volume: 10 + next() * 90 });
  }
  return out;
}

export function ChartFixture() {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const candles = fixedCandles(300);
    const chart: IChartApi = createChart(box.current!, {
      autoSize: true,
      layout: { background: { color: '#0b0f17' }, textColor: '#cbd5e1' },
      grid: { vertLines: { color: '#1e293b' }, horzLines: { color: '#1e293b' } },
    });
    const main: ISeriesApi<SeriesType> = chart.addSeries(CandlestickSeries);
    main.setData(candles.map((c) => ({ ...c, time: c.time as Time })));
    const bag = createSeriesBag();
    window.chartFixture = {
      setKeys(keys) {
        syncIndicatorSeries(chart, candles, keys, bag, { barSeconds: 3600, mainSeries: main, dark: true });
        const panes = chart.panes();
        const paneOf = (s: ISeriesApi<SeriesType>) => panes.findIndex((p) => p.getSeries().includes(s));
        const profile = bag.profile?.primitive.current() ?? null;
        return {
          series: [...bag.series.entries()].map(([id, s]) => ({ id, pane: paneOf(s) })),
          stretch: panes.map((p) => p.getStretchFactor()),
          profile: profile ? { poc: profile.poc, rows: profile.rows.length } : null,
        };
      },
    };
    return () => {
      delete window.chartFixture;
      chart.remove();
    };
  }, []);
  return <div ref={box} data-testid="chart" style={{ width: 900, height: 620 }} />;
}
