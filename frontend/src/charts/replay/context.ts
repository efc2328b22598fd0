// The replay's part of the chart context for the agent: what the user sees at the replay time, and
// the request not to reveal what came after it.
import { indicatorReadings, formatReading } from '../indicators/readings';
import { chartContextSlots, contextTime } from '../stage/context';
import { timeframeSeconds } from '../timeframes';
import { replayPnl, tradeReturn, useReplay } from './store';

const iso = contextTime;

export function replayContextText(indicators: readonly string[] = []): string {
  const s = useReplay.getState().session;
  if (!s) return '';
  const st = s.state;
  const shown = st.candles.slice(0, st.cursor + 1);
  const now = shown[shown.length - 1];
  if (!now) return '';
  const start = st.candles[st.startIndex] ?? now;
  const recent = shown.slice(-30);
  const readings = indicatorReadings(shown, indicators, timeframeSeconds(s.tf));
  const parts = [
    `BAR REPLAY running on ${s.symbol} ${s.tf}: the user sees the market as it was at ${iso(now.time)} (replay started ${iso(start.time)}).`,
    `Replay candle now: open ${formatReading(now.open)} high ${formatReading(now.high)} low ${formatReading(now.low)} close ${formatReading(now.close)}.`,
    `Last ${recent.length} replay candles high ${formatReading(Math.max(...recent.map((c) => c.high)))}, low ${formatReading(Math.min(...recent.map((c) => c.low)))}.`,
    readings.length ? `Readings at the replay time: ${readings.join('; ')}.` : '',
  ];
  if (st.trades.length) {
    const pnl = replayPnl(st);
    const list = st.trades.slice(-10).map((t) => {
      const r = tradeReturn(t, now.close).toFixed(2);
      return t.exit === undefined
        ? `${t.side} opened ${iso(t.entryTime)} at ${formatReading(t.entry)}, still open (${r}%)`
        : `${t.side} ${iso(t.entryTime)} at ${formatReading(t.entry)} closed ${iso(t.exitTime!)} at ${formatReading(t.exit)} (${r}%)`;
    });
    parts.push(`Practice trades (paper (demo) practice on their screen, never sent to an exchange): ${list.join('; ')}. Practice result ${pnl.totalPct.toFixed(2)}% over ${pnl.closed} closed trades, ${pnl.wins} won.`);
  } else parts.push('No practice trades yet.');
  parts.push("Talk only about candles up to the replay time; never reveal or hint at what the price did after it. The chart's live price is hidden from them during the replay.");
  return parts.filter((p) => p !== '').join(' ');
}

chartContextSlots.replayText = (indicators) => replayContextText(indicators) || null;
