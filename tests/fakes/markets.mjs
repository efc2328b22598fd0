#!/usr/bin/env node
// Fake public market-data endpoints on loopback, each answering in its venue's own shape:
//   Binance and Binance.US  GET /api/v3/klines?symbol&interval&limit[&endTime]
//   Binance USD-M futures   GET /fapi/v1/klines?symbol&interval&limit[&endTime]
//   Coinbase                GET /api/v3/brokerage/market/products/{product id}
//   Coinbase candles        GET /api/v3/brokerage/market/products/{product id}/candles?start&end&granularity
//                           (newest first, values as text)
//   Kraken                  GET /0/public/Ticker?pair=
//   Kraken candles          GET /0/public/OHLC?pair&interval&since (rows after `since`, keyed by the
//                           instrument's `resultName` or the pair, plus "last")
//   OKX                     GET /api/v5/market/ticker?instId=
//   Bybit                   GET /v5/market/tickers?category=spot&symbol=
//   quote service           GET /v8/finance/chart/{symbol}?interval&range
//   Binance server time     GET /api/v3/time (this machine's clock plus the scenario's `clockOffsetMs`)
// Klines, candles and OHLC rows are those of the asked interval (see marketData.mjs), cut as the
// venue cuts them: Binance the last `limit` at or before `endTime`, Coinbase between `start` and
// `end`, Kraken after `since`.
// One server can stand for every venue: a leading "/{venue}" segment (binance, binanceus,
// binance-futures, coinbase, kraken, okx, bybit, yahoo) names the venue, so each host can point at its own prefix.
// Without one the venue follows from the path (klines are Binance's).
//
// The same server serves the venues' public ticker streams (streams.mjs) and the online check's
// DNS-over-HTTPS resolver under /doh (doh.mjs; scenario "doh").
//
// Scenario: { markets: see marketData.mjs, status: { [venue]: HTTP status for every request },
//             hang: { [venue]: true } (requests are never answered), clockOffsetMs (Binance's clock ahead by),
//             streams: see streams.mjs }
// Control endpoints as the backend fake: GET /__fake/requests, POST /__fake/reset, POST /__fake/scenario,
// and the stream controls of streams.mjs.

import http from 'node:http';
import { answerCrossOrigin, closeIdleByClientOnly, runWhenInvoked } from './program.mjs';
import { candlesBetween, instrument, intervalOf, lastCandles } from './marketData.mjs';
import { createStreams } from './streams.mjs';
import { createDoh } from './doh.mjs';

export const VENUES = ['binance', 'binanceus', 'binance-futures', 'coinbase', 'kraken', 'okx', 'bybit', 'yahoo'];

function sendJson(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

function venueOf(segments) {
  if (VENUES.includes(segments[0])) return { venue: segments[0], rest: segments.slice(1) };
  const path = segments.join('/');
  if (path.startsWith('api/v3/klines') || path === 'api/v3/time') return { venue: 'binance', rest: segments };
  if (path.startsWith('fapi/v1/klines')) return { venue: 'binance-futures', rest: segments };
  if (path.startsWith('api/v3/brokerage')) return { venue: 'coinbase', rest: segments };
  if (path.startsWith('0/public')) return { venue: 'kraken', rest: segments };
  if (path.startsWith('api/v5')) return { venue: 'okx', rest: segments };
  if (path.startsWith('v5/market')) return { venue: 'bybit', rest: segments };
  if (path.startsWith('v8/finance')) return { venue: 'yahoo', rest: segments };
  return { venue: null, rest: segments };
}

const str = (n) => String(n);

// Each handler: (markets, query, pathRest) => [status, body]
const handlers = {
  klines(markets, venue, q) {
    const found = instrument(markets, venue, q.get('symbol'), q.get('interval'));
    if (!found) return [400, { code: -1121, msg: 'Invalid symbol.' }];
    const limit = Number(q.get('limit') ?? 500);
    const endTimeMs = q.has('endTime') ? Number(q.get('endTime')) : undefined;
    const rows = lastCandles(found.candles, { limit, endTimeMs }).map((c) => [
      c.time * 1000, str(c.open), str(c.high), str(c.low), str(c.close), str(c.volume ?? 0),
      c.time * 1000 + 59_999, '0', 0, '0', '0', '0',
    ]);
    return [200, rows];
  },
  coinbase(markets, productId) {
    const found = instrument(markets, 'coinbase', productId);
    if (!found) return [404, { error: 'NOT_FOUND', message: 'product not found' }];
    const change = found.prevClose > 0 ? (found.price / found.prevClose - 1) * 100 : 0;
    return [200, { product_id: productId, price: str(found.price), price_percentage_change_24h: str(change) }];
  },
  coinbaseCandles(markets, productId, q) {
    const found = instrument(markets, 'coinbase', productId, intervalOf(q.get('granularity')));
    if (!found) return [404, { error: 'NOT_FOUND', message: 'product not found' }];
    const candles = candlesBetween(found.candles, Number(q.get('start') ?? NaN), Number(q.get('end') ?? NaN))
      .reverse()
      .map((c) => ({
        start: str(c.time), low: str(c.low), high: str(c.high), open: str(c.open), close: str(c.close), volume: str(c.volume ?? 0),
      }));
    return [200, { candles }];
  },
  krakenOhlc(markets, q) {
    const pair = q.get('pair');
    const found = instrument(markets, 'kraken', pair, intervalOf(q.get('interval')));
    if (!found) return [200, { error: ['EQuery:Unknown asset pair'] }];
    const since = Number(q.get('since') ?? 0);
    const rows = found.candles
      .filter((c) => c.time > since)
      .map((c) => [c.time, str(c.open), str(c.high), str(c.low), str(c.close), str(c.close), str(c.volume ?? 0), 1]);
    const name = markets.kraken[pair].resultName ?? pair;
    return [200, { error: [], result: { [name]: rows, last: found.candles.at(-1)?.time ?? since } }];
  },
  kraken(markets, q) {
    const pair = q.get('pair');
    const found = instrument(markets, 'kraken', pair);
    if (!found) return [200, { error: ['EQuery:Unknown asset pair'] }];
    return [200, { error: [], result: { [pair]: { c: [str(found.price), '1.0'], o: str(found.prevClose) } } }];
  },
  okx(markets, q) {
    const instId = q.get('instId');
    const found = instrument(markets, 'okx', instId);
    if (!found) return [200, { code: '51001', msg: "Instrument ID doesn't exist.", data: [] }];
    return [200, { code: '0', msg: '', data: [{ instId, last: str(found.price), open24h: str(found.prevClose) }] }];
  },
  bybit(markets, q) {
    const symbol = q.get('symbol');
    const found = instrument(markets, 'bybit', symbol);
    if (!found) return [200, { retCode: 10001, retMsg: 'Not supported symbols', result: {} }];
    return [200, {
      retCode: 0, retMsg: 'OK',
      result: { category: 'spot', list: [{ symbol, lastPrice: str(found.price), prevPrice24h: str(found.prevClose) }] },
    }];
  },
  yahoo(markets, symbol) {
    const found = instrument(markets, 'yahoo', symbol);
    if (!found) return [404, { chart: { result: null, error: { code: 'Not Found', description: 'No data found, symbol may be delisted' } } }];
    const c = found.candles;
    return [200, {
      chart: {
        result: [{
          meta: { symbol, regularMarketPrice: found.price },
          timestamp: c.map((x) => x.time),
          indicators: {
            quote: [{
              open: c.map((x) => x.open), high: c.map((x) => x.high), low: c.map((x) => x.low),
              close: c.map((x) => x.close), volume: c.map((x) => x.volume ?? null),
            }],
          },
        }],
        error: null,
      },
    }];
  },
};

function answer(markets, venue, rest, q, clockOffsetMs = 0) {
  const path = rest.join('/');
  if ((venue === 'binance' || venue === 'binanceus') && path === 'api/v3/klines') return handlers.klines(markets, venue, q);
  if (venue === 'binance' && path === 'api/v3/time') return [200, { serverTime: Date.now() + clockOffsetMs }];
  if (venue === 'binance-futures' && path === 'fapi/v1/klines') return handlers.klines(markets, venue, q);
  if (venue === 'coinbase' && path.startsWith('api/v3/brokerage/market/products/') && rest[6] === 'candles' && rest.length === 7) {
    let productId;
    try {
      productId = decodeURIComponent(rest[5]);
    } catch {
      return [400, { error: 'INVALID_ARGUMENT', message: 'malformed product id' }];
    }
    return handlers.coinbaseCandles(markets, productId, q);
  }
  if (venue === 'coinbase' && path.startsWith('api/v3/brokerage/market/products/')) {
    return handlers.coinbase(markets, decodeURIComponent(rest[5] ?? ''));
  }
  if (venue === 'kraken' && path === '0/public/Ticker') return handlers.kraken(markets, q);
  if (venue === 'kraken' && path === '0/public/OHLC') return handlers.krakenOhlc(markets, q);
  if (venue === 'okx' && path === 'api/v5/market/ticker') return handlers.okx(markets, q);
  if (venue === 'bybit' && path === 'v5/market/tickers') return handlers.bybit(markets, q);
  if (venue === 'yahoo' && path.startsWith('v8/finance/chart/')) return handlers.yahoo(markets, decodeURIComponent(rest[3] ?? ''));
  return [404, { error: 'not found' }];
}

export async function startFakeMarkets({ port = 0, scenario = {} } = {}) {
  let current = scenario ?? {};
  const log = [];
  const streams = createStreams(() => current, log);
  const doh = createDoh(() => current);

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (answerCrossOrigin(req, res)) return;
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const key = `${req.method} ${url.pathname}`;
      if (key === 'GET /__fake/requests') return sendJson(res, 200, log);
      if (key === 'POST /__fake/reset') {
        log.length = 0;
        streams.reset();
        doh.reset();
        return sendJson(res, 200, { ok: true });
      }
      const controlHandler = streams.control[key] ?? doh.control[key];
      if (controlHandler) {
        let body = null;
        try {
          body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : null;
        } catch {
          return sendJson(res, 400, { error: 'bad JSON' });
        }
        const [status, value] = controlHandler(body);
        return sendJson(res, status, value);
      }
      if (key === 'POST /__fake/scenario') {
        try {
          current = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch (err) {
          return sendJson(res, 400, { error: `bad scenario: ${err.message}` });
        }
        return sendJson(res, 200, { ok: true });
      }
      // Encoded segments stay encoded until a handler reads its own.
      const segments = url.pathname.split('/').filter(Boolean);
      const { venue, rest } = venueOf(segments);
      log.push({ venue, method: req.method, path: `/${rest.join('/')}`, query: Object.fromEntries(url.searchParams) });
      const resolved = doh.http(req.method, url);
      if (resolved === 'hang') return;
      if (resolved) return sendJson(res, resolved[0], resolved[1]);
      const forced = venue ? current.status?.[venue] : undefined;
      if (forced) return sendJson(res, forced, { error: `forced ${forced}` });
      if (venue && current.hang?.[venue]) return;  // the socket stays open until the client gives up
      if (req.method !== 'GET' || !venue) return sendJson(res, 404, { error: 'not found' });
      const [status, body] = answer(current.markets, venue, rest, url.searchParams, Number(current.clockOffsetMs) || 0);
      sendJson(res, status, body);
    });
  });

  closeIdleByClientOnly(server);

  server.on('upgrade', (req, socket, head) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    if (!streams.upgrade(req, socket, head, pathname)) socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;

  async function close() {
    streams.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(() => resolve()));
  }

  return { url, close, requests: () => log };
}

await runWhenInvoked(import.meta.url, 'fake markets', startFakeMarkets);
