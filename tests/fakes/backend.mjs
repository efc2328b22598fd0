#!/usr/bin/env node
// Fake Orbeline backend on loopback, driven by a scenario and recording what it receives.
//
// Scenario (JSON):
//   {
//     "routes": [{ "method": "GET", "path": "/v1/me", "status": 200, "body": {...}, "headers": {...} }],
//     "ws":     [{ "path": "/live", "onConnect": [{ "type": "hello" }] }],
//     "markets": { see marketData.mjs },
//     "exchanges": { see exchanges.mjs }
//   }
// A bare array is taken as the routes alone.
//
// A route may also carry:
//   "query":     { name: value } that the request's query must hold (others may be present)
//   "responses": [{ "status", "body", "headers" }, ...] answered in turn, the last one repeating
//   "hang":      true: the request is never answered (until the fake closes)
//   "file":      a path whose bytes are the body (update packages), streamed with its length
//   "rate":      with "file": bytes per second, so a download takes visible time
//   "held":      true: the request waits (recorded) until POST /__fake/release, then is answered
// The first route that matches method, path and query answers.
//
// Market proxies, answered from "markets" when no route matches, as {ok, candles}:
//   GET /market/klines?symbol&interval&limit[&endTime]   (Binance symbols)
//   GET /market/{feed}/klines?symbol&interval&limit[&endTime]   (other crypto feeds, Binance symbols;
//                                                               bars before endTime)
//   GET /market/coinbase-candles?product_id&start&end&granularity
//   GET /market/kraken-candles?pair&interval&since
//   GET /market/yahoo?symbol&interval&range
// each with the candles of the asked interval, cut as the venue cuts them (see markets.mjs).
// An unknown symbol answers {ok: false, error: "no data"}.
// Per-account candles, from "accountCandles" when no route matches:
//   GET /exchanges/{venue}/candles?symbol&timeframe&limit[&testnet][&accountId]
//   "accountCandles": { [venue]: { [symbol as asked]: { [timeframe]: candles } } }, answered as
//   {candles: [{timestamp_ms, open, high, low, close, volume}]} (the last `limit`); an unknown venue,
//   symbol or timeframe answers 404 {error: "no candles"}.
//
// cTrader sign-in and discovery and the hosted MetaTrader terminals, from "brokerConnect": see
// brokerConnect.mjs.
//
// The user's exchange accounts (GET /exchanges, POST /exchanges/connect, DELETE /exchanges/{id} and
// each account's live data) are answered from "exchanges" when no route matches: see exchanges.mjs.
//
// Each request is recorded with `path` (dot segments resolved, still percent-encoded), `target` (the
// request target exactly as it arrived), `query`, `headers` and `body`.
//
// The site's guides (GET /help and /help/{guide}), the page Help's "Full guides" opens: see
// guides.mjs.
//
// Media files, answered when no route matches (GET):
//   /media/pixel.png          a 1 x 1 PNG picture
//   /media/photo.jpg          a small JPEG picture
//   /media/empty              200 with an empty body
//   /media/redirect?to=URL    302 to URL (any origin)
//   /media/bytes?size=N       N bytes, streamed as the client reads them (never held whole)
//   any other /media path     404
//
// Each account's positions, today's result, snapshots and entry prices, and DELETE /me: see
// accountData.mjs. The Sentinel (its /sentinel paths, a scripted run, refusals), from "sentinel":
// see sentinel.mjs.
//
// The cloud copy of the paper state (POST /state/push-fills, PUT /state/account, POST /state/push,
// GET /state/pull) is built in too, seeded by "cloud": see cloudState.mjs. So are the Auto Mode
// reports and stop requests (POST /state/auto-mode/{id}/report, GET /state/auto-mode): see
// autoModeState.mjs.
//
// Built in, when no route matches (see live.mjs): GET /live/ticket, GET and POST /state/kill-switch
// and /state/god-mode (kept as state), POST /me/attention; the /live socket admits only the
// subprotocols "bearer" and an unused ticket, and answers its channels and commands.
// Also the account side, from "account" (see accountState.mjs): /me, models and pins, risk
// settings and defaults, notices and alerts; and the sign-in service (see signIn.mjs): /login,
// /signup and /oauth2/token.
// And the settings side, from "settings" (see settingsState.mjs): agent rules, memories, approval
// configuration and /features; and the alert side, from "alerts" (see alertsSide.mjs): the
// TradingView address and alerts, the alert channels, the morning reminder and /feedback.
// The screener, heatmap, weekly journal and trade notes, from "marketTools": see marketTools.mjs.
// And the agent side, from "agent" (see agentSide.mjs): GET /agent/ticket, /agent/prewarm, /tools,
// POST /tools/{name}/call, the stored conversations (GET, POST /state/threads, DELETE
// /state/threads/{id}, GET and POST /state/threads/{id}/messages); the /agent socket admits only the
// subprotocols "bearer" and an unused ticket and speaks the agent protocol (agentProtocol.mjs).
// And the dictation side, from "dictation" (see dictationSide.mjs): GET /dictation/ticket and the
// scripted /dictation socket.
//
// With "keep" (a file path) the fake writes {riskSettings, accounts} there after every request that
// may change them (the risk settings and the exchange accounts in full), so a demo can start the
// next run where this one ended (scripts/demo.mjs).
//
// Control endpoints (never recorded):
//   GET  /__fake/requests   everything recorded so far
//   POST /__fake/reset      forget the record (and the kept state)
//   POST /__fake/scenario   replace the scenario with the request body
//   and the /live and state controls of live.mjs, and GET /__fake/cloud of cloudState.mjs
//   POST /__fake/release    answer every request a "held" route is holding, and let held agent
//                           turn steps and held dictation answers go on; answers {released: n}
//   POST /__fake/exchanges/equity   set an account's equity (see exchanges.mjs)
//   POST /__fake/markets/price      {venue, symbol, price}: the market's price from now on (paper
//                                   fills and the Sentinel trade at it) while no stream priced it
//   GET  /__fake/prices?venue&pairs the last price of each pair heard on the venue's stream
//                                   (scenario "priceStreams": {venue: ws URL}; see priceFeed.mjs), or null
//   POST /__fake/agent/drop         end the open /agent sockets (see agentSide.mjs)
// The chart drawings per user and the replay history: see chartSide.mjs.

import { createReadStream, renameSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { answerCrossOrigin, closeIdleByClientOnly, runWhenInvoked } from './program.mjs';
import { WebSocketServer } from 'ws';
import { candlesBetween, instrument, intervalOf, lastCandles } from './marketData.mjs';
import { createExchangeModel } from './exchanges.mjs';
import { createBrokerConnect } from './brokerConnect.mjs';
import { createLiveSide } from './live.mjs';
import { createAccountSide } from './accountState.mjs';
import { createAutoModeState } from './autoModeState.mjs';
import { createCloudState } from './cloudState.mjs';
import { createAccountData } from './accountData.mjs';
import { createSettingsSide } from './settingsState.mjs';
import { createSignInService } from './signIn.mjs';
import { createAlertsSide } from './alertsSide.mjs';
import { createPaperFills } from './paperFills.mjs';
import { createPriceFeed } from './priceFeed.mjs';
import { createAgentSide } from './agentSide.mjs';
import { createDictationSide } from './dictationSide.mjs';
import { createSentinelSide, HANG } from './sentinel.mjs';
import { createChartSide } from './chartSide.mjs';
import { createMarketTools } from './marketTools.mjs';
import { demoAgentTurn } from './demoAgent.mjs';
import { guidesPage } from './guides.mjs';

export const WS_PATHS = ['/live', '/agent', '/dictation'];

function normalizeScenario(scenario) {
  const routes = Array.isArray(scenario) ? scenario : scenario?.routes ?? [];
  const shaped = Array.isArray(scenario) ? {} : scenario ?? {};
  return {
    routes,
    ws: shaped.ws ?? [],
    markets: shaped.markets ?? {},
    symbols: shaped.symbols ?? {},
    exchanges: createExchangeModel(shaped.exchanges),
    broker: createBrokerConnect(shaped.brokerConnect),
    live: shaped.live ?? {},
    state: shaped.state ?? {},
    account: shaped.account ?? {},
    cloud: shaped.cloud ?? {},
    autoMode: shaped.autoMode ?? {},
    signIn: shaped.signIn ?? {},
    sentinel: shaped.sentinel ?? {},
    deleteMe: shaped.deleteMe,
    settings: shaped.settings ?? {},
    alerts: shaped.alerts ?? {},
    keep: typeof shaped.keep === 'string' ? shaped.keep : null,
    agent: shaped.agent ?? {},
    marketTools: shaped.marketTools ?? {},
    dictation: shaped.dictation ?? {},
    accountCandles: shaped.accountCandles ?? {},
    history: shaped.history ?? {},
    priceStreams: shaped.priceStreams ?? {},
  };
}

function routeMatches(route, method, url) {
  if ((route.method ?? 'GET').toUpperCase() !== method || route.path !== url.pathname) return false;
  return Object.entries(route.query ?? {}).every(([k, v]) => url.searchParams.get(k) === String(v));
}

const binanceCut = (q) => ({ limit: Number(q.get('limit') ?? 500), endTimeMs: q.has('endTime') ? Number(q.get('endTime')) : undefined });
const PROXIES = {
  '/market/klines': (q) => ['binance', q.get('symbol'), q.get('interval'), (c) => lastCandles(c, binanceCut(q))],
  '/market/coinbase-candles': (q) => [
    'coinbase', q.get('product_id'), intervalOf(q.get('granularity')),
    (c) => candlesBetween(c, Number(q.get('start') ?? NaN), Number(q.get('end') ?? NaN)),
  ],
  '/market/kraken-candles': (q) => [
    'kraken', q.get('pair'), intervalOf(q.get('interval')), (c) => c.filter((x) => !q.has('since') || x.time > Number(q.get('since'))),
  ],
  '/market/yahoo': (q) => ['yahoo', q.get('symbol'), undefined, (c) => c],
};
const FEED_KLINES = /^\/market\/([a-z0-9.-]+)\/klines$/;
const VENUE_SYMBOLS = /^\/(?:market|exchanges)\/([a-z0-9.-]+)\/symbols$/;

/**
 * Symbol search: GET /market/{venue}/symbols?q&limit and /exchanges/{venue}/symbols?q&limit (the
 * venue's list; the account's venue answers from the same list) and /market/symbols?q (the "all" list), from the scenario's "symbols": { [venue or "all"]: [text or {symbol, name, kind}] },
 * filtered by the query's letters and digits. Null for other paths.
 */
function symbolSearch(symbols, url) {
  const venue = url.pathname === '/market/symbols' ? 'all' : VENUE_SYMBOLS.exec(url.pathname)?.[1];
  if (!venue) return null;
  const squash = (t) => String(t).toUpperCase().replace(/[^A-Z0-9]/g, '');
  const q = squash(url.searchParams.get('q') ?? '');
  const limit = Number(url.searchParams.get('limit') ?? 200) || 200;
  const list = (symbols[venue] ?? []).filter((s) => squash(typeof s === 'string' ? s : s.symbol).includes(q));
  return { symbols: list.slice(0, limit) };
}

function proxyFor(pathname) {
  if (PROXIES[pathname]) return PROXIES[pathname];
  const feed = FEED_KLINES.exec(pathname)?.[1];
  // These feeds end before `endTime`, where Binance's klines end at it.
  const before = (q) => ({ ...binanceCut(q), endTimeMs: binanceCut(q).endTimeMs - 1 });
  return feed ? (q) => [feed, q.get('symbol'), q.get('interval'), (c) => lastCandles(c, before(q))] : null;
}

function proxyAnswer(markets, url) {
  const [venue, symbol, interval, cut] = proxyFor(url.pathname)(url.searchParams);
  const found = instrument(markets, venue, symbol, interval);
  if (!found) return { ok: false, error: 'no data' };
  return { ok: true, candles: cut(found.candles) };
}

const ACCOUNT_CANDLES = /^\/exchanges\/([^/]+)\/candles$/;

function accountCandles(table, url) {
  const match = ACCOUNT_CANDLES.exec(url.pathname);
  if (!match) return null;
  let venue;
  try {
    venue = decodeURIComponent(match[1]);
  } catch {
    return [400, { error: 'malformed venue' }];
  }
  const q = url.searchParams;
  const list = table?.[venue]?.[q.get('symbol')]?.[q.get('timeframe')];
  if (!Array.isArray(list)) return [404, { error: 'no candles' }];
  const rows = lastCandles(list, { limit: Number(q.get('limit') ?? 500) });
  return [200, { candles: rows.map((c) => ({ timestamp_ms: c.time * 1000, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume ?? 0 })) }];
}

const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);
const PHOTO_JPG = Buffer.from('/9j/4AAQSkZJRgABAQAAAQABAAD/2Q==', 'base64');

function sendBytes(res, status, type, bytes) {
  res.writeHead(status, { 'content-type': type, 'content-length': bytes.length });
  res.end(bytes);
}

async function streamBytes(res, size) {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size });
  const block = Buffer.alloc(64 * 1024, 0x6d);
  let left = size;
  while (left > 0 && !res.destroyed) {
    const piece = left >= block.length ? block : block.subarray(0, left);
    left -= piece.length;
    // Waits for the client to read: the body is never buffered whole.
    if (!res.write(piece)) {
      await new Promise((resolve) => {
        const go = () => {
          res.off('drain', go);
          res.off('close', go);
          resolve();
        };
        res.on('drain', go);
        res.on('close', go);
      });
    }
  }
  res.end();
}

// True when it answered a media path.
async function media(req, res, url) {
  if (req.method !== 'GET' || !url.pathname.startsWith('/media/')) return false;
  const name = url.pathname.slice('/media/'.length);
  if (name === 'pixel.png') sendBytes(res, 200, 'image/png', PIXEL_PNG);
  else if (name === 'photo.jpg') sendBytes(res, 200, 'image/jpeg', PHOTO_JPG);
  else if (name === 'empty') sendBytes(res, 200, 'image/png', Buffer.alloc(0));
  else if (name === 'redirect' && url.searchParams.has('to')) {
    res.writeHead(302, { location: url.searchParams.get('to'), 'content-length': 0 });
    res.end();
  } else if (name === 'bytes' && /^\d+$/.test(url.searchParams.get('size') ?? '')) {
    await streamBytes(res, Number(url.searchParams.get('size')));
  } else sendJson(res, 404, { error: 'not found' });
  return true;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// JSON where it parses, the raw text otherwise, so tests can assert on either.
function decode(text) {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function sendJson(res, status, value, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(JSON.stringify(value));
}

// The file as the body; `rate` (bytes per second) paces it in tenth-of-a-second slices.
function sendFile(res, status, path, rate, headers = {}) {
  const { size } = statSync(path);
  res.writeHead(status, { 'content-type': 'application/octet-stream', 'content-length': size, ...headers });
  const slice = rate ? Math.max(1, Math.floor(rate / 10)) : 64 * 1024;
  const stream = createReadStream(path, { highWaterMark: slice });
  if (!rate) {
    stream.pipe(res);
    return;
  }
  stream.on('data', (chunk) => {
    stream.pause();
    res.write(chunk);
    setTimeout(() => stream.resume(), 100);
  });
  stream.on('end', () => res.end());
  res.on('close', () => stream.destroy());
}

function encode(message) {
  return typeof message === 'string' ? message : JSON.stringify(message);
}

export async function startFakeBackend({ port = 0, scenario = {} } = {}) {
  let current = normalizeScenario(scenario);
  const log = [];
  // Replies already given per route, for routes with a sequence of responses.
  let served = new WeakMap();
  // Requests of "held" routes waiting for /__fake/release.
  let holding = [];

  const live = createLiveSide(() => current, log);
  const account = createAccountSide(() => current);
  const cloud = createCloudState(() => current);
  const autoMode = createAutoModeState(() => current);
  const accountData = createAccountData(() => current);
  const settings = createSettingsSide(() => current);
  const signIn = createSignInService(() => current);
  // The venues' streams named by the scenario: fills are priced at their last tick.
  const prices = createPriceFeed(() => current, (venue) => Object.keys(current.markets?.[venue] ?? {}));
  prices.sync();
  // Orders the user approved (an alert's, the agent's) fill on the paper account.
  const paper = createPaperFills({
    getScenario: () => current,
    streamPrice: prices.price,
    exchanges: () => current.exchanges,
    ruleFor: (key) => account.control['GET /__fake/account']()[1].riskSettings?.exchange_rules?.[key] ?? null,
    push: (channel, message) => live.control['POST /__fake/live/push']({ channel, message }),
  });
  const alerts = createAlertsSide(() => current, paper.fill);
  // With "agent": {"demo": true} the agent reads each request itself (demoAgent.mjs), at the paper
  // account's balances and limits and the markets' prices.
  const demoContext = () => {
    const account = paper.paperAccount();
    return {
      account,
      price: (base) => (account ? paper.marketPrice(account.exchange, `${base}USDT`) : null),
      limits: account ? paper.limitsOf(account) : { perOrder: 0, exposure: 0 },
    };
  };
  const compose = (text, language) => (current.agent?.demo ? demoAgentTurn(text, language, demoContext) : null);
  // An order the agent gave its reason for is filed with that reason, as its journal would.
  const paperOrder = (order, step) => {
    const ran = paper.fill(order);
    if (ran.ok && typeof step?.thesis === 'string' && step.thesis) {
      const { trade } = ran;
      marketTools.keep({
        kind: trade.side === 'sell' ? 'close' : 'open', origin: 'agent', symbol: order.symbol ?? trade.symbol, side: trade.side,
        exchange: order.exchange ?? 'binance', testnet: true, order_id: trade.order_id, fill_ts: trade.timestamp_ms, reason: step.thesis,
      });
    }
    return ran;
  };
  const agentSide = createAgentSide(() => current, () => new Promise((go) => holding.push(go)), { paper_order: paperOrder }, compose);
  const dictationSide = createDictationSide(() => current, log, () => new Promise((go) => holding.push(go)));
  const chart = createChartSide(() => current);
  const marketTools = createMarketTools(() => current, () => paper.paperAccount(), () => account.language());
  const sentinel = createSentinelSide(() => current, (channel, message) => live.control['POST /__fake/live/push']({ channel, message }), paper, () => account.language(), (note) => marketTools.keep(note));

  function reset() {
    log.length = 0;
    live.reset();
    account.reset();
    cloud.reset();
    autoMode.reset();
    settings.reset();
    signIn.reset();
    alerts.reset();
    agentSide.reset();
    dictationSide.reset();
    sentinel.reset();
    chart.reset();
    marketTools.reset();
    prices.sync();
  }

  // Whole or not at all: written beside the file, then renamed over it.
  function keepState() {
    if (!current.keep) return;
    const kept = { riskSettings: account.control['GET /__fake/account']()[1].riskSettings, accounts: current.exchanges.kept() };
    try {
      writeFileSync(`${current.keep}.new`, JSON.stringify(kept));
      renameSync(`${current.keep}.new`, current.keep);
    } catch (err) {
      process.stderr.write(`fake backend: could not keep the demo state in ${current.keep}: ${err.message}\n`);
    }
  }

  const control = {
    'GET /__fake/requests': (_req, res) => sendJson(res, 200, log),
    'POST /__fake/reset': (_req, res) => {
      reset();
      sendJson(res, 200, { ok: true });
    },
    'POST /__fake/release': (_req, res) => {
      const waiting = holding;
      holding = [];
      for (const go of waiting) go();
      sendJson(res, 200, { released: waiting.length });
    },
    'POST /__fake/exchanges/equity': (_req, res, body) => {
      const set = current.exchanges.setEquity(decode(body) ?? {});
      sendJson(res, set ? 200 : 404, set ? { ok: true } : { error: 'no such account' });
    },
    'GET /__fake/prices': (req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const venue = url.searchParams.get('venue') ?? '';
      const pairs = (url.searchParams.get('pairs') ?? '').split(',').filter(Boolean);
      sendJson(res, 200, Object.fromEntries(pairs.map((p) => [p, prices.price(venue, p)])));
    },
    'POST /__fake/markets/price': (_req, res, body) => {
      const { venue, symbol, price } = decode(body) ?? {};
      const market = current.markets?.[venue]?.[symbol];
      if (!market || !(Number(price) > 0)) {
        sendJson(res, 404, { error: 'no such market or no price' });
        return;
      }
      market.price = Number(price);
      sendJson(res, 200, { ok: true });
    },
    'POST /__fake/scenario': (_req, res, body) => {
      try {
        current = normalizeScenario(JSON.parse(body));
      } catch (err) {
        sendJson(res, 400, { error: `bad scenario: ${err.message}` });
        return;
      }
      sendJson(res, 200, { ok: true });
    },
  };

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (answerCrossOrigin(req, res)) return;
      const body = await readBody(req);
      const key = `${req.method} ${url.pathname}`;
      const controlHandler = control[key];
      if (controlHandler) {
        controlHandler(req, res, body);
        return;
      }
      const liveControl = live.control[key] ?? account.control[key] ?? cloud.control[key] ?? autoMode.control[key] ?? signIn.control[key] ?? settings.control[key] ?? alerts.control[key] ?? sentinel.control[key] ?? chart.control[key] ?? agentSide.control[key];
      if (liveControl) {
        const [status, value] = liveControl(decode(body));
        sendJson(res, status, value);
        return;
      }

      const logged = {
        kind: 'http',
        method: req.method,
        path: url.pathname,
        target: req.url,
        query: Object.fromEntries(url.searchParams),
        headers: req.headers,
        body: decode(body),
      };
      log.push(logged);

      const route = current.routes.find((r) => routeMatches(r, req.method, url));
      if (req.method !== 'GET') res.once('finish', keepState);
      if (!route) {
        if (await media(req, res, url)) return;
        const guides = req.method === 'GET' ? guidesPage(url.pathname) : null;
        if (guides) {
          sendBytes(res, 200, 'text/html; charset=utf-8', Buffer.from(guides));
          return;
        }
        const page = signIn.http(req.method, url, decode(body));
        if (page) {
          if (page.body === undefined) res.writeHead(page.status, { 'content-length': 0, ...page.headers }).end();
          else sendJson(res, page.status, page.body);
          return;
        }
        const failed = accountData.accountFailure(req.method, url);
        const modelled = failed
          ? { status: failed[0], body: failed[1] }
          : (current.exchanges.handle(req.method, url, decode(body)) ??
            current.broker.handle(req.method, url, decode(body), req.headers.host));
        const builtIn = modelled
          ? null
          : (live.http(req.method, url.pathname, decode(body)) ??
            accountData.http(req.method, url) ??
            sentinel.http(req.method, url, decode(body)) ??
            account.http(req.method, url, decode(body)) ??
            cloud.http(req.method, url.pathname, decode(body)) ??
            autoMode.http(req.method, url.pathname, decode(body)) ??
            settings.http(req.method, url, decode(body)) ??
            alerts.http(req.method, url, decode(body), req.headers.host) ??
            agentSide.http(req.method, url, decode(body)) ??
            dictationSide.http(req.method, url) ??
            chart.http(req.method, url, decode(body), req.headers) ??
            marketTools.http(req.method, url, decode(body)));
        if (builtIn === HANG) return;
        // Which request a socket's ticket was issued to.
        if (builtIn && url.pathname === '/live/ticket') logged.ticket = builtIn[1].ticket;
        if (modelled?.html) sendBytes(res, modelled.status, 'text/html; charset=utf-8', Buffer.from(modelled.html));
        else if (modelled) sendJson(res, modelled.status, modelled.body);
        else if (builtIn) sendJson(res, builtIn[0], builtIn[1]);
        else if (req.method === 'GET' && symbolSearch(current.symbols, url)) sendJson(res, 200, symbolSearch(current.symbols, url));
        else if (req.method === 'GET' && proxyFor(url.pathname)) sendJson(res, 200, proxyAnswer(current.markets, url));
        else if (req.method === 'GET' && accountCandles(current.accountCandles, url)) sendJson(res, ...accountCandles(current.accountCandles, url));
        else sendJson(res, 404, { error: 'not found' });
        return;
      }
      if (route.hang) return;
      if (route.held) await new Promise((go) => holding.push(go));
      let reply = route;
      if (Array.isArray(route.responses) && route.responses.length > 0) {
        const count = served.get(route) ?? 0;
        served.set(route, count + 1);
        reply = route.responses[Math.min(count, route.responses.length - 1)];
      }
      const status = reply.status ?? 200;
      if (reply.file) {
        sendFile(res, status, reply.file, reply.rate, reply.headers);
      } else if (typeof reply.body === 'string') {
        res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', ...reply.headers });
        res.end(reply.body);
      } else if (reply.body === undefined) {
        res.writeHead(status, reply.headers ?? {});
        res.end();
      } else {
        sendJson(res, status, reply.body, reply.headers);
      }
    } catch (err) {
      sendJson(res, 500, { error: String(err?.message ?? err) });
    }
  });

  closeIdleByClientOnly(server);

  // The client offers "bearer" and its ticket; the server names "bearer" in its answer.
  const wss = new WebSocketServer({ noServer: true, handleProtocols: (protocols) => (protocols.has('bearer') ? 'bearer' : false) });

  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (!WS_PATHS.includes(url.pathname)) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    const protocols = (req.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim()).filter(Boolean);
    const admitted = url.pathname === '/live' ? live.admit(protocols) : url.pathname === '/agent' ? agentSide.admit(protocols) : dictationSide.admit(protocols);
    if (!admitted) {
      log.push({ kind: 'ws-refused', path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers });
      socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const liveEntry = url.pathname === '/live' ? live.attach(ws) : null;
      if (url.pathname === '/agent') agentSide.attach(ws);
      if (url.pathname === '/dictation') dictationSide.attach(ws);
      log.push({
        kind: 'ws-open',
        path: url.pathname,
        target: req.url,
        query: Object.fromEntries(url.searchParams),
        headers: req.headers,
      });
      ws.on('message', (data, isBinary) => {
        const message = isBinary ? { binaryLength: data.length } : decode(data.toString('utf8'));
        log.push({ kind: 'ws-message', path: url.pathname, message });
        if (message?.type === 'ping' && !live.isSilent(liveEntry)) ws.send(JSON.stringify({ type: 'pong' }));
      });
      for (const entry of current.ws.filter((e) => e.path === url.pathname)) {
        for (const message of entry.onConnect ?? []) ws.send(encode(message));
      }
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });

  const url = `http://127.0.0.1:${server.address().port}`;

  async function close() {
    sentinel.close();
    prices.close();
    for (const client of wss.clients) client.terminate();
    wss.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(() => resolve()));
  }

  // What POST /__fake/scenario then POST /__fake/reset do, for a caller in the same process: the
  // value goes through JSON as it would over HTTP.
  function playScenario(value) {
    current = normalizeScenario(JSON.parse(JSON.stringify(value)));
    reset();
  }

  return { url, close, requests: () => log, scenario: playScenario };
}

await runWhenInvoked(import.meta.url, 'fake backend', startFakeBackend);
