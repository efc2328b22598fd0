// A backtest's entries and exits as markers on every pane showing one of its markets.
import { useMemo } from 'react';
import { chartSigned } from '../../core/format/chart';
import { translate } from '../../core/i18n/store';
import { drawingsSymbolKey } from '../drawings/model';
import type { ChartMarker } from '../signals/useSignalMarkers';
import { isChartTime, readChartTime } from '../time';
import { bucketStart, isTimeframe } from '../timeframes';
import { useBacktestMarks, type BacktestMarks } from './store';

/** A trade time: texts only, UTC without a zone, midnight for a bare date; null when unreadable. */
function tradeTime(text: unknown): number | null {
  const t = typeof text === 'string' && text.trim() !== '' && !/^\d+(\.\d+)?$/.test(text.trim()) ? readChartTime(text) : null;
  return isChartTime(t) ? t : null;
}

// Drawn on the chart's canvas: the user's decimal mark, no direction marks.
const pct = (n: number) => `${chartSigned(n, 2)}%`;

export function backtestMarkers(marks: BacktestMarks | null, symbol: string, tf: string, colors: { positive: string; negative: string }): ChartMarker[] {
  if (!marks) return [];
  const key = drawingsSymbolKey(symbol);
  if (!marks.symbols.some((s) => drawingsSymbolKey(s) === key)) return [];
  const at = (t: number) => (isTimeframe(tf) ? bucketStart(t, tf) : t);
  const out: ChartMarker[] = [];
  for (const trade of marks.trades) {
    if (trade.symbol && drawingsSymbolKey(trade.symbol) !== key) continue;
    const long = trade.side === 'long';
    const entry = tradeTime(trade.entry_time);
    if (entry !== null) {
      out.push({
        time: at(entry), position: long ? 'belowBar' : 'aboveBar', shape: long ? 'arrowUp' : 'arrowDown', color: long ? colors.positive : colors.negative,
        text: long ? translate('backtest.side_buy', 'Buy') : translate('backtest.side_sell', 'Sell'),
      });
    }
    const exit = tradeTime(trade.exit_time);
    if (exit !== null) {
      out.push({
        time: at(exit), position: long ? 'aboveBar' : 'belowBar', shape: 'circle', color: trade.pnl_pct >= 0 ? colors.positive : colors.negative, text: pct(trade.pnl_pct),
      });
    }
  }
  return out.sort((a, b) => a.time - b.time);
}

export function useBacktestMarkers(symbol: string, tf: string, colors: { positive: string; negative: string }): ChartMarker[] {
  const marks = useBacktestMarks((s) => s.marks);
  return useMemo(() => backtestMarkers(marks, symbol, tf, colors), [marks, symbol, tf, colors]);
}
