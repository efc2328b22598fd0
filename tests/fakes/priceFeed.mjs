// The fake backend's view of the markets, as the service has it: the last trade price of each pair
// heard on a venue's public stream (the markets fake's, scenario "priceStreams": {venue: ws URL}),
// so a paper fill is priced at the tick the user's chart shows. A pair the stream has not spoken of
// yet, or a venue without a stream, is priced from the scenario's "markets".
import { WebSocket } from 'ws';

const RETRY_MS = 500;

/** pairs(venue): the venue's pairs to follow ("BTCUSDT", ...). */
export function createPriceFeed(getScenario, pairs) {
  const venues = new Map();

  function follow(venue, url) {
    const feed = { url, prices: new Map(), ws: null, closed: false, retry: null };
    const connect = () => {
      if (feed.closed) return;
      const ws = new WebSocket(url);
      feed.ws = ws;
      ws.on('open', () => {
        const params = pairs(venue).flatMap((p) => [`${p.toLowerCase()}@trade`, `${p.toLowerCase()}@miniTicker`]);
        ws.send(JSON.stringify({ method: 'SUBSCRIBE', params, id: 1 }));
      });
      ws.on('message', (data) => {
        let frame;
        try {
          frame = JSON.parse(data.toString());
        } catch {
          return;
        }
        const price = Number(frame?.e === 'trade' ? frame.p : frame?.e === '24hrMiniTicker' ? frame.c : NaN);
        if (typeof frame?.s === 'string' && Number.isFinite(price) && price > 0) feed.prices.set(frame.s.toUpperCase(), price);
      });
      ws.on('error', () => undefined);
      ws.on('close', () => {
        if (!feed.closed) feed.retry = setTimeout(connect, RETRY_MS);
      });
    };
    connect();
    venues.set(venue, feed);
  }

  function stop(venue) {
    const feed = venues.get(venue);
    if (!feed) return;
    feed.closed = true;
    clearTimeout(feed.retry);
    feed.ws?.terminate();
    venues.delete(venue);
  }

  /** Follows the streams the current scenario names, and lets go of the others. */
  function sync() {
    const wanted = getScenario()?.priceStreams ?? {};
    for (const [venue, feed] of [...venues]) if (wanted[venue] !== feed.url) stop(venue);
    for (const [venue, url] of Object.entries(wanted)) if (typeof url === 'string' && !venues.has(venue)) follow(venue, url);
  }

  return {
    sync,
    /** The last price heard for `pair` on `venue`'s stream, or null. */
    price: (venue, pair) => venues.get(venue)?.prices.get(String(pair).toUpperCase()) ?? null,
    close() {
      for (const venue of [...venues.keys()]) stop(venue);
    },
  };
}
