// Candles of a card as the chart takes them: whole seconds, sorted, one per second (the later wins).
export interface CardCandle {
  timestamp_ms: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface SeriesBar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export function seriesBars(candles: readonly CardCandle[]): SeriesBar[] {
  const bySecond = new Map<number, SeriesBar>();
  const ordered = candles
    .filter((c) => Number.isFinite(c.timestamp_ms) && c.timestamp_ms > 0 && [c.open, c.high, c.low, c.close].every(Number.isFinite))
    .map((c, i) => ({ c, i }))
    .sort((a, b) => a.c.timestamp_ms - b.c.timestamp_ms || a.i - b.i);
  for (const { c } of ordered) {
    const time = Math.floor(c.timestamp_ms / 1000);
    bySecond.set(time, { time, open: c.open, high: c.high, low: c.low, close: c.close });
  }
  return [...bySecond.values()].sort((a, b) => a.time - b.time);
}

/** The last interval is under a day: the time axis shows times of day. */
export function intraday(bars: readonly SeriesBar[]): boolean {
  if (bars.length < 2) return true;
  return bars.at(-1)!.time - bars.at(-2)!.time < 86_400;
}

/** Change from the first open to the last close, in percent. */
export function barsChangePct(bars: readonly SeriesBar[]): number | null {
  const first = bars[0]?.open;
  const last = bars.at(-1)?.close;
  if (first === undefined || last === undefined || first === 0) return null;
  return ((last - first) / first) * 100;
}
