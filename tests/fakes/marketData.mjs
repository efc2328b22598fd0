// Instruments shared by the market-data fake and the backend fake's market proxies.
//
// Scenario "markets": { [venue]: { [venue symbol]: { price, prevClose, candles } } }
//   venue: binance, binanceus, coinbase, kraken, okx, bybit, yahoo
//   candles: [{ time (Unix s), open, high, low, close, volume }], ascending
// A venue symbol without candles gets two daily bars from prevClose to price; one without a price
// takes the last candle's close (and the first candle's open as prevClose).

export function instrument(markets, venue, symbol) {
  const entry = markets?.[venue]?.[symbol];
  if (!entry) return null;
  const candles = entry.candles ?? dailyBars(entry);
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
