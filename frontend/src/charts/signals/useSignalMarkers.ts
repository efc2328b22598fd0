// The active signals as markers on a chart showing their market, with the result published for
// the agent.
import { useEffect, useMemo } from 'react';
import type { Candle } from '../../core/bridge/types';
import { translate } from '../../core/i18n/store';
import { signalStats, signalsForChart } from './signals';
import { signalsFor, useChartSignals } from './store';

export interface ChartMarker {
  time: number;
  position: 'belowBar' | 'aboveBar';
  shape: 'arrowUp' | 'arrowDown' | 'circle';
  color: string;
  text: string;
}

export interface MarkerColors {
  positive?: string;
  negative?: string;
}

export function useSignalMarkers(symbol: string, timeframe: string, candles: readonly Candle[], colors: MarkerColors = {}): ChartMarker[] {
  const active = useChartSignals((s) => s.active);
  const mine = active !== null && signalsFor(active.symbol, symbol) ? active : null;
  const first = candles[0]?.time ?? null;
  const count = candles.length;
  const signals = useMemo(
    () => (mine && count > 0 ? signalsForChart(mine.spec, candles, timeframe, Date.now()) : null),
    // Recomputed when the signals, the market, the timeframe, the number of bars or the first bar change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [mine, symbol, timeframe, count, first],
  );
  useEffect(() => {
    if (!mine || !signals) return;
    useChartSignals.getState().publish({ id: mine.id, symbol, tf: timeframe, stats: signalStats(signals), recent: signals.slice(-5), bars: count });
  }, [mine, signals, symbol, timeframe, count]);
  const up = colors.positive ?? '#4ade80';
  const down = colors.negative ?? '#f87171';
  return useMemo(() => (signals ?? []).map((s) => {
    const buy = s.side === 'buy';
    const word = buy ? translate('backtest.side_buy', 'Buy') : translate('backtest.side_sell', 'Sell');
    return {
      time: s.time,
      position: buy ? 'belowBar' : 'aboveBar',
      shape: buy ? 'arrowUp' : 'arrowDown',
      color: buy ? up : down,
      text: s.label ? `${word} · ${s.label}` : word,
    };
  }), [signals, up, down]);
}
