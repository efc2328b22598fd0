// The legend at the top left of a pane: the market, the bar under the crosshair (else the last),
// and each indicator with its current values.
import { useEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';
import type { Candle } from '../../core/bridge/types';
import { getFmt, useI18n } from '../../core/i18n/store';
import { everyTick } from '../../core/restingBeat';
import { indicatorDef } from '../indicators/catalogue';
import { computeIndicator } from '../indicators/compute';
import { indicatorLabel } from '../indicators/keys';
import { NAME_KEYS } from './IndicatorMenu';
import { formatVolume } from './data';
import { IndicatorSettings } from './IndicatorMenu';

export interface PaneLegendProps {
  title: string;
  candles: readonly Candle[];
  hover: number | null;
  indicators: readonly string[];
  barSeconds: number;
  precision: number;
  readOnly: boolean;
  onIndicators(keys: string[]): void;
}

/** Values of own-pane indicators: the language's short form from a thousand, else 2 decimals (4 below 1). */
export function compactValue(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '-';
  const a = Math.abs(v);
  if (a >= 1e3) return getFmt().compact(v, 2);
  return getFmt().number(v, { minimumFractionDigits: a < 1 ? 4 : 2, maximumFractionDigits: a < 1 ? 4 : 2, useGrouping: false });
}

/** How often the legend of a live chart looks at its bars while someone works in the window. */
export const LEGEND_TICK_MS = 500;

export interface LiveLegendProps extends Omit<PaneLegendProps, 'candles'> {
  /** The pane's current bars, replaced by the feed on each live price without rendering the pane. */
  bars: { readonly current: readonly Candle[] };
}

/**
 * The legend of a live chart. It follows the bars on its own tick (the shared beat on a resting
 * page), so a moving price renders this legend alone, not the pane with its menus and layers, and a
 * bar that did not move renders nothing.
 */
export function LiveLegend({ bars, ...rest }: LiveLegendProps) {
  const [, setTick] = useState(0);
  useEffect(() => {
    let seen = '';
    let frame: number | null = null;
    const stop = everyTick(() => {
      const list = bars.current;
      const last = list[list.length - 1];
      const now = last ? `${list.length}|${last.time}|${last.open}|${last.high}|${last.low}|${last.close}|${last.volume ?? ''}` : '';
      if (now === seen || frame !== null) return;
      seen = now;
      // In the animation frame the chart draws its canvases in, so the text and the bars are painted
      // together: without compositing, a text painted alone is a frame of its own.
      frame = requestAnimationFrame(() => {
        frame = null;
        flushSync(() => setTick((n) => n + 1));
      });
    }, LEGEND_TICK_MS);
    return () => {
      stop();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [bars]);
  return <PaneLegend {...rest} candles={bars.current} />;
}

export function PaneLegend({ title, candles, hover, indicators, barSeconds, precision, readOnly, onIndicators }: PaneLegendProps) {
  const t = useI18n((s) => s.t);
  const [editing, setEditing] = useState<string | null>(null);
  const index = hover === null ? candles.length - 1 : candles.findIndex((c) => c.time === hover);
  const i = index < 0 ? candles.length - 1 : index;
  const bar = candles[i];
  const prev = candles[i - 1];
  const figures = useI18n((s) => s.fmt);
  // The chart's precision in the user's decimal mark, without grouping, as the price axis writes it.
  const fmt = (v: number) => figures.number(v, { minimumFractionDigits: precision, maximumFractionDigits: precision, useGrouping: false });
  const lastTime = candles[candles.length - 1]?.time;
  const computed = useMemo(
    () => indicators.map((key) => ({ key, result: computeIndicator(key, candles, barSeconds) })),
    // Recomputed when the bars change (the legend renders on its own half-second tick) or the keys do.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [indicators, candles.length, lastTime, candles[candles.length - 1]?.close, barSeconds],
  );
  const change = bar && prev ? bar.close - prev.close : null;
  const up = bar ? bar.close >= bar.open : true;
  return (
    <div className="pointer-events-none max-w-full font-mono text-[11px]" data-testid="pane-legend">
      <div className="flex flex-wrap items-center gap-x-2">
        <span className="font-sans font-semibold text-fg-1">{title}</span>
        {bar && (
          // Each part on one line; in a narrow pane only the close and its change, so the legend
          // never grows over the candles.
          <span className={`flex flex-wrap gap-x-1.5 ${up ? 'text-pos' : 'text-neg'}`} data-testid="legend-ohlc">
            <span className="hidden whitespace-nowrap @sm:inline">O {fmt(bar.open)}</span>
            <span className="hidden whitespace-nowrap @sm:inline">H {fmt(bar.high)}</span>
            <span className="hidden whitespace-nowrap @sm:inline">L {fmt(bar.low)}</span>
            <span className="whitespace-nowrap">C {fmt(bar.close)}</span>
            {change !== null && prev && <span className="whitespace-nowrap">{`${change > 0 ? '+' : ''}${fmt(change)} (${figures.percent((change / prev.close) * 100, 2, true)})`}</span>}
          </span>
        )}
        {bar?.volume !== undefined && <span className="hidden whitespace-nowrap text-fg-3 @md:inline">{t('chart.volume_short', 'Vol')} {formatVolume(bar.volume)}</span>}
      </div>
      {computed.map(({ key, result }) => {
        const def = indicatorDef(key.split(':')[0]!);
        if (!def) return null;
        const showValues = def.kind !== 'vprofile' && def.kind !== 'pivots';
        const priceLike = def.pane === 'price' && def.kind !== 'volume';
        const values = showValues ? result.plots.slice(0, 5).map((plot) => plot.values[i]) : [];
        return (
          <div key={key}>
            <div className="pointer-events-auto flex items-center gap-1.5 text-fg-2" data-legend-key={key}>
              <span className="h-2 w-2 rounded-full" style={{ background: def.color }} />
              <span>{indicatorLabel(key, true, (kind) => NAME_KEYS[kind]?.(t))}</span>
              {values.map((v, n) => (
                <span key={n} style={{ color: result.plots[n]?.color }}>
                  {v === undefined || !Number.isFinite(v) ? '-' : priceLike ? fmt(v) : compactValue(v)}
                </span>
              ))}
              {!readOnly && (def.params.length > 0 || def.option) && (
                <button type="button" className="text-fg-3 hover:text-fg-1" title={t('chart.indicator_settings', 'Settings')} onClick={() => setEditing(editing === key ? null : key)}>⚙</button>
              )}
              {!readOnly && (
                <button type="button" className="text-fg-3 hover:text-neg" title={t('chart.remove_indicator', 'Remove')} onClick={() => onIndicators(indicators.filter((k) => k !== key))}>✕</button>
              )}
            </div>
            {editing === key && (
              <div className="pointer-events-auto w-60 rounded border border-line bg-bg-2 font-sans">
                <IndicatorSettings indicatorKeyText={key} onChange={(next) => {
                  onIndicators(indicators.map((k) => (k === key ? next : k)));
                  setEditing(next);
                }} />
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
