// The volume profile drawn from the right edge of the price pane over the visible bars,
// recomputed whenever the visible range or the candles change.
import type {
  IChartApi, IPrimitivePaneRenderer, IPrimitivePaneView, ISeriesApi, ISeriesPrimitive, LogicalRange, SeriesAttachedParameter,
  SeriesType, Time,
} from 'lightweight-charts';
import type { CanvasRenderingTarget2D } from 'fancy-canvas';
import type { Candle } from '../../core/bridge/types';
import { volumeProfile, type VolumeProfile } from './profile';

const WIDTH_SHARE = 0.24;

export interface ProfilePrimitive extends ISeriesPrimitive<Time> {
  update(candles: readonly Candle[], rows: number, valueArea: number, dark: boolean): void;
  /** The profile as last drawn (for the legend and tests). */
  current(): VolumeProfile | null;
}

export function createProfilePrimitive(): ProfilePrimitive {
  let chart: IChartApi | null = null;
  let series: ISeriesApi<SeriesType> | null = null;
  let requestUpdate: (() => void) | null = null;
  let candles: readonly Candle[] = [];
  let rows = 24;
  let valueArea = 70;
  let dark = true;
  let profile: VolumeProfile | null = null;
  const onRange = (_range: LogicalRange | null) => requestUpdate?.();

  function recompute(): void {
    const range = chart?.timeScale().getVisibleLogicalRange();
    const from = range ? Math.max(0, Math.floor(range.from)) : 0;
    const to = range ? Math.min(candles.length - 1, Math.ceil(range.to)) : candles.length - 1;
    profile = to >= from ? volumeProfile(candles.slice(from, to + 1), rows, valueArea) : null;
  }

  const renderer: IPrimitivePaneRenderer = {
    draw(target: CanvasRenderingTarget2D) {
      if (!profile || !series) return;
      const p = profile;
      const s = series;
      target.useBitmapCoordinateSpace(({ context: ctx, bitmapSize, horizontalPixelRatio: hr, verticalPixelRatio: vr }) => {
        const most = Math.max(...p.rows.map((r) => r.up + r.down), 0);
        if (most <= 0) return;
        const maxWidth = bitmapSize.width * WIDTH_SHARE;
        p.rows.forEach((row, i) => {
          const top = s.priceToCoordinate(row.high);
          const bottom = s.priceToCoordinate(row.low);
          if (top === null || bottom === null) return;
          const inside = i >= p.valueLow && i <= p.valueHigh;
          const alpha = inside ? (dark ? 0.42 : 0.5) : dark ? 0.18 : 0.22;
          const y = Math.round(top * vr);
          const h = Math.max(1, Math.round((bottom - top) * vr) - 1);
          const upWidth = (row.up / most) * maxWidth;
          const downWidth = (row.down / most) * maxWidth;
          ctx.fillStyle = `rgba(8,153,129,${alpha})`;
          ctx.fillRect(bitmapSize.width - upWidth, y, upWidth, h);
          ctx.fillStyle = `rgba(242,54,69,${alpha})`;
          ctx.fillRect(bitmapSize.width - upWidth - downWidth, y, downWidth, h);
        });
        const poc = p.rows[p.poc]!;
        const y = s.priceToCoordinate((poc.low + poc.high) / 2);
        if (y !== null) {
          ctx.fillStyle = dark ? 'rgba(250,204,21,0.75)' : 'rgba(202,138,4,0.85)';
          ctx.fillRect(0, Math.round(y * vr), bitmapSize.width, Math.max(1, Math.round(hr)));
        }
      });
    },
  };
  const view: IPrimitivePaneView = { renderer: () => renderer };

  return {
    attached(param: SeriesAttachedParameter<Time>) {
      chart = param.chart as IChartApi;
      series = param.series;
      requestUpdate = param.requestUpdate;
      chart.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    },
    detached() {
      chart?.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
      chart = null;
      series = null;
      requestUpdate = null;
      profile = null;
    },
    updateAllViews: recompute,
    paneViews: () => [view],
    update(next, nextRows, nextValueArea, nextDark) {
      candles = next;
      rows = nextRows;
      valueArea = nextValueArea;
      dark = nextDark;
      recompute();
      requestUpdate?.();
    },
    current: () => profile,
  };
}
