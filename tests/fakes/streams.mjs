// The venues' public ticker streams, served by the markets fake on the same port under each
// venue's prefix, each speaking its venue's frames:
//   /binance/ws  /binanceus/ws  /bybit/v5/public/spot  /coinbase-advanced  /coinbase-exchange
//   /kraken/v2  /okx/ws/v5/public
//
// Scenario "streams": { [venue]: {
//   refuse: true             the upgrade is refused (HTTP 403)
//   silent: true             the socket opens but never sends anything
//   closeOnOpen: true        the socket is closed right after it opened
//   rate: n                  ticks per second for every subscribed symbol (0: only pushed ticks);
//                            a rate set to 0 later stops the ticks of the open sockets
//   prices: { [venue symbol]: price }   (100 when absent); ticks wobble up to 0.09 % above it
// A venue has one market: every socket holding a symbol hears the same tick at the same moment.
//   unsupported: [venue symbol]         refused at subscription in the venue's own way
// } }
//
// Control endpoints (never recorded):
//   POST /__fake/streams        {venue, ...settings}: merged into that venue's settings
//   POST /__fake/streams/close  {venue}: closes that venue's open sockets
//   POST /__fake/streams/push   {venue, symbol, price}: one tick to the sockets holding the symbol
//   GET  /__fake/streams/state  {[venue]: [{open, subscribed: [...]}]}
import { WebSocketServer } from 'ws';

export const STREAM_PATHS = {
  '/binance/ws': 'binance',
  '/binanceus/ws': 'binanceus',
  '/bybit/v5/public/spot': 'bybit',
  '/coinbase-advanced': 'coinbase-advanced',
  '/coinbase-exchange': 'coinbase-exchange',
  '/kraken/v2': 'kraken',
  '/okx/ws/v5/public': 'okx',
};

const iso = (ms) => new Date(ms).toISOString();

/** Each venue: how it answers a client frame (text) and how it writes one tick. */
const VENUES = {
  binance: binanceLikeFactory(),
  binanceus: binanceLikeFactory(),
  bybit: {
    onFrame(text, entry, settings) {
      const m = parse(text);
      if (m?.op === 'ping') return [{ success: true, ret_msg: 'pong', conn_id: 'fake', op: 'ping' }];
      if ((m?.op === 'subscribe' || m?.op === 'unsubscribe') && Array.isArray(m.args)) {
        const symbols = m.args.map((a) => String(a).replace(/^tickers\./, ''));
        const refused = symbols.filter((s) => settings.unsupported?.includes(s));
        hold(entry, m.op === 'subscribe', symbols.filter((s) => !refused.includes(s)));
        if (refused.length > 0) {
          return [{ success: false, ret_msg: `Invalid symbol :[${refused.map((s) => `tickers.${s}`).join(',')}]`, op: m.op, req_id: m.req_id }];
        }
        return [{ success: true, ret_msg: '', op: m.op, req_id: m.req_id }];
      }
      return [];
    },
    tick: (symbol, price, now) => ({
      topic: `tickers.${symbol}`, ts: now, type: 'snapshot',
      data: { symbol, lastPrice: String(price), price24hPcnt: '0.0125' },
    }),
  },
  'coinbase-advanced': {
    onFrame(text, entry) {
      const m = parse(text);
      if ((m?.type === 'subscribe' || m?.type === 'unsubscribe') && Array.isArray(m.product_ids)) {
        if (m.channel === 'ticker') hold(entry, m.type === 'subscribe', m.product_ids);
        return [{ channel: 'subscriptions', timestamp: iso(Date.now()), events: [{ subscriptions: { [m.channel]: m.product_ids } }] }];
      }
      return [];
    },
    tick: (symbol, price, now) => ({
      channel: 'ticker', timestamp: iso(now), sequence_num: 0,
      events: [{ type: 'update', tickers: [{ type: 'ticker', product_id: symbol, price: String(price), price_percent_chg_24_h: '1.25', best_bid: String(price - 1), best_ask: String(price + 1) }] }],
    }),
  },
  'coinbase-exchange': {
    onFrame(text, entry) {
      const m = parse(text);
      if ((m?.type === 'subscribe' || m?.type === 'unsubscribe') && Array.isArray(m.product_ids)) {
        hold(entry, m.type === 'subscribe', m.product_ids);
        return [{ type: 'subscriptions', channels: [{ name: 'ticker', product_ids: [...entry.subscribed] }] }];
      }
      return [];
    },
    tick: (symbol, price, now) => ({
      type: 'ticker', product_id: symbol, price: String(price), open_24h: String(price / 1.0125),
      best_bid: String(price - 1), best_ask: String(price + 1), time: iso(now),
    }),
  },
  kraken: {
    onFrame(text, entry, settings) {
      const m = parse(text);
      if (m?.method === 'ping') return [{ method: 'pong', time_in: iso(Date.now()), time_out: iso(Date.now()) }];
      if ((m?.method === 'subscribe' || m?.method === 'unsubscribe') && Array.isArray(m.params?.symbol)) {
        return m.params.symbol.map((symbol) => {
          if (settings.unsupported?.includes(symbol)) {
            return { error: `Currency pair not supported ${symbol}`, method: m.method, success: false, symbol };
          }
          hold(entry, m.method === 'subscribe', [symbol]);
          return { method: m.method, result: { channel: 'ticker', symbol }, success: true };
        });
      }
      return [];
    },
    tick: (symbol, price) => ({
      channel: 'ticker', type: 'update',
      data: [{ symbol, bid: price - 1, ask: price + 1, last: price, change_pct: 1.25, timestamp: iso(Date.now()) }],
    }),
  },
  okx: {
    onFrame(text, entry, settings) {
      if (text === 'ping') return ['pong'];
      const m = parse(text);
      if ((m?.op === 'subscribe' || m?.op === 'unsubscribe') && Array.isArray(m.args)) {
        return m.args.map((arg) => {
          if (settings.unsupported?.includes(arg.instId)) {
            return { event: 'error', code: '60018', msg: `Wrong URL or channel:tickers,instId:${arg.instId} doesn't exist.`, connId: 'fake' };
          }
          hold(entry, m.op === 'subscribe', [arg.instId]);
          return { event: m.op, arg, connId: 'fake' };
        });
      }
      return [];
    },
    tick: (symbol, price, now) => ({
      arg: { channel: 'tickers', instId: symbol },
      data: [{ instId: symbol, last: String(price), open24h: String(price / 1.0125), bidPx: String(price - 1), askPx: String(price + 1), ts: String(now) }],
    }),
  },
};

function binanceLikeFactory() {
  return {
    onFrame(text, entry) {
      const m = parse(text);
      if ((m?.method === 'SUBSCRIBE' || m?.method === 'UNSUBSCRIBE') && Array.isArray(m.params)) {
        const symbols = [...new Set(m.params.map((p) => String(p).split('@')[0]))];
        hold(entry, m.method === 'SUBSCRIBE', symbols);
        return [{ result: null, id: m.id }];
      }
      return [];
    },
    tick: (symbol, price, now, n) => (n % 2 === 0
      ? { e: 'trade', E: now, s: symbol.toUpperCase(), t: n, p: String(price), q: '0.01', T: now }
      : { e: '24hrMiniTicker', E: now, s: symbol.toUpperCase(), c: String(price), o: String(price / 1.0125), h: String(price), l: String(price), v: '1', q: '1' }),
  };
}


function parse(text) {
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}

function hold(entry, subscribe, symbols) {
  for (const s of symbols) {
    if (subscribe) entry.subscribed.add(s);
    else entry.subscribed.delete(s);
  }
}

export function createStreams(getScenario, log) {
  const overrides = {};
  const sockets = [];
  const wss = new WebSocketServer({ noServer: true });
  // Each venue's clock: one timer and one count of ticks per symbol, shared by its sockets.
  const clocks = new Map();

  const settingsOf = (venue) => ({ ...(getScenario()?.streams?.[venue] ?? {}), ...(overrides[venue] ?? {}) });

  function write(entry, message) {
    if (entry.ws.readyState !== 1 || settingsOf(entry.venue).silent) return;
    entry.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  function priceOf(venue, symbol) {
    return Number(settingsOf(venue).prices?.[symbol] ?? 100);
  }

  /** Handles an upgrade on a stream path; false when the path is not a stream's. */
  function upgrade(req, socket, head, pathname) {
    const venue = STREAM_PATHS[pathname];
    if (!venue) return false;
    const settings = settingsOf(venue);
    if (settings.refuse) {
      log.push({ kind: 'ws-refused', venue, path: pathname });
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
      return true;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      log.push({ kind: 'ws-open', venue, path: pathname });
      const entry = { ws, venue, subscribed: new Set() };
      sockets.push(entry);
      if (settings.closeOnOpen) {
        ws.close(1011, 'fake close');
        return;
      }
      ws.on('message', (data, isBinary) => {
        const text = isBinary ? '' : data.toString('utf8');
        log.push({ kind: 'ws-message', venue, message: parse(text) ?? text });
        for (const reply of VENUES[venue].onFrame(text, entry, settingsOf(venue))) write(entry, reply);
      });
      ws.on('close', () => {
        if (!sockets.some((e) => e.venue === venue && e.ws.readyState === 1)) stopClock(venue);
      });
      const rate = Number(settings.rate ?? 0);
      if (rate > 0) startClock(venue, rate);
    });
    return true;
  }

  /** The venue's ticks: each symbol any socket holds moves once, and every holder hears it. */
  function startClock(venue, rate) {
    if (clocks.has(venue)) return;
    const clock = { n: new Map(), timer: null };
    clock.timer = setInterval(() => {
      if (!(Number(settingsOf(venue).rate ?? 0) > 0)) return;
      const now = Date.now();
      const open = sockets.filter((e) => e.venue === venue && e.ws.readyState === 1);
      for (const symbol of new Set(open.flatMap((e) => [...e.subscribed]))) {
        const n = (clock.n.get(symbol) ?? 0) + 1;
        clock.n.set(symbol, n);
        const price = Math.round(priceOf(venue, symbol) * (1 + (n % 10) / 10_000) * 1e8) / 1e8;
        for (const e of open) if (e.subscribed.has(symbol)) write(e, VENUES[venue].tick(symbol, price, now, n));
      }
    }, 1000 / rate);
    clocks.set(venue, clock);
  }

  function stopClock(venue) {
    clearInterval(clocks.get(venue)?.timer);
    clocks.delete(venue);
  }

  const control = {
    'POST /__fake/streams': (body) => {
      if (!VENUES[body?.venue]) return [400, { error: `unknown venue: ${body?.venue}` }];
      const { venue, ...settings } = body;
      overrides[venue] = { ...(overrides[venue] ?? {}), ...settings };
      return [200, { ok: true }];
    },
    'POST /__fake/streams/close': (body) => {
      for (const e of sockets) if (e.venue === body?.venue && e.ws.readyState === 1) e.ws.close(1001, 'fake close');
      return [200, { ok: true }];
    },
    'POST /__fake/streams/push': (body) => {
      let sent = 0;
      for (const e of sockets) {
        if (e.venue !== body?.venue || !e.subscribed.has(body.symbol) || e.ws.readyState !== 1) continue;
        // a pushed tick is a trade where the venue tells trades from summaries
        write(e, VENUES[e.venue].tick(body.symbol, Number(body.price), Date.now(), 0));
        sent += 1;
      }
      return [200, { ok: true, sent }];
    },
    'GET /__fake/streams/state': () => {
      const out = {};
      for (const e of sockets) (out[e.venue] ??= []).push({ open: e.ws.readyState === 1, subscribed: [...e.subscribed].sort() });
      return [200, out];
    },
  };

  return {
    upgrade,
    control,
    reset() {
      for (const key of Object.keys(overrides)) delete overrides[key];
    },
    close() {
      for (const venue of [...clocks.keys()]) stopClock(venue);
      for (const e of sockets) e.ws.terminate();
      wss.close();
    },
  };
}
