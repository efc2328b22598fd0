// Instruments shared by the market-data fake and the backend fake's market proxies.
//
// Scenario "markets": { [venue]: { [venue symbol]: { price, prevClose, candles } } }
//   venue: binance, binanceus, binance-futures, coinbase, kraken, okx, bybit, yahoo, and the other
//          feeds of the backend's /market/{feed}/klines (kucoin, bitget, gateio, mexc)
//   candles: [{ time (Unix s), open, high, low, close, volume }], ascending
//   intervals: { [timeframe id, e.g. "1m", "1h"]: candles }: the bars of that interval; an interval
//          not listed gets `candles`
// A venue symbol without candles gets two daily bars from prevClose to price; one without a price
// takes the last candle's close (and the first candle's open as prevClose).

export function instrument(markets, venue, symbol, interval) {
  const entry = markets?.[venue]?.[symbol];
  if (!entry) return null;
  const candles = (interval && entry.intervals?.[interval]) || entry.candles || dailyBars(entry);
  const price = entry.price ?? candles.at(-1)?.close ?? 0;
  const prevClose = entry.prevClose ?? candles[0]?.open ?? price;
  return { price, prevClose, candles };
}

function dailyBars({ price = 0, prevClose = price }) {
  const today = Math.floor(Date.now() / 86_400_000) * 86_400;
  return [
    { time: today - 86_400, open: prevClose, high: prevClose, low: prevClose, close: prevClose, volume: 1 },
    { time: today, open: prevClose, high: Math.max(price, prevClose), low: Math.min(price, prevClose), close: price, volume: 1 },
  ];
}

/** The last `limit` candles at or before `endTime` (ms), as the venues cut them. */
export function lastCandles(candles, { limit, endTimeMs } = {}) {
  let list = candles;
  if (Number.isFinite(endTimeMs)) list = list.filter((c) => c.time * 1000 <= endTimeMs);
  if (Number.isFinite(limit) && limit > 0) list = list.slice(-limit);
  return list;
}

/** The candles whose start lies in [start, end] (Unix s), either end open. */
export function candlesBetween(candles, start, end) {
  const from = Number.isFinite(start) ? start : -Infinity;
  const to = Number.isFinite(end) ? end : Infinity;
  return candles.filter((c) => c.time >= from && c.time <= to);
}

const GRANULARITIES = {
  ONE_MINUTE: '1m', FIVE_MINUTE: '5m', FIFTEEN_MINUTE: '15m', THIRTY_MINUTE: '30m', ONE_HOUR: '1h', TWO_HOUR: '2h',
  SIX_HOUR: '6h', ONE_DAY: '1d',
};
const KRAKEN_MINUTES = { 1: '1m', 5: '5m', 15: '15m', 30: '30m', 60: '1h', 240: '4h', 1440: '1d', 10080: '1w' };

/** The timeframe id of a Coinbase granularity name or a Kraken interval in minutes. */
export function intervalOf(value) {
  return GRANULARITIES[value] ?? KRAKEN_MINUTES[value] ?? value ?? undefined;
}
