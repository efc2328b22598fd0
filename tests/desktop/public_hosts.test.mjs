// With the backend and the venues' public hosts moved to loopback fakes, the page is told the
// moved hosts and its policy lets it reach them (a venue stream, /live), and nothing beside them:
// no other host, and no other plain http service on loopback.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { WebSocketServer } from 'ws';
import { startFakeBackend } from '../fakes/backend.mjs';
import { startFakeMarkets } from '../fakes/markets.mjs';
import { inPage, startProgram } from './harness.mjs';

// A service on its own loopback port that records what reaches it: plain http requests, and
// WebSocket opens as the local agent server takes them.
async function startLoopbackService() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'access-control-allow-origin': '*' }).end('secret');
  });
  const sockets = new WebSocketServer({ server });
  sockets.on('connection', (socket, req) => seen.push(`ws ${req.url}`));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    seen,
    close: () => new Promise((resolve) => {
      for (const socket of sockets.clients) socket.terminate();
      sockets.close();
      server.close(resolve);
    }),
  };
}

describe('public hosts moved under one base', () => {
  let program, backend, markets, service;
  before(async () => {
    service = await startLoopbackService();
    backend = await startFakeBackend();
    markets = await startFakeMarkets({ scenario: { markets: { kraken: { XXBTZUSD: { price: 110, prevClose: 100 } } } } });
    program = await startProgram({ env: { VORN_API_BASE: backend.url, ORBELINE_PUBLIC_HOSTS_BASE: `${markets.url}/` } });
  });
  after(async () => {
    await program?.stop();
    await backend?.close();
    await markets?.close();
    await service?.close();
  });

  test('the page\'s configuration names the moved hosts', async () => {
    const hosts = await program.session.executeScript('return window.__ORBELINE_CONFIG__.hosts');
    const ws = markets.url.replace('http', 'ws');
    assert.equal(hosts.krakenWs, `${ws}/kraken`);
    assert.equal(hosts.coinbaseAdvancedWs, `${ws}/coinbase-advanced`);
    assert.equal(hosts.binanceRest, `${markets.url}/binance`);
    assert.equal(hosts.dohResolver, `${markets.url}/doh`);
  });

  // Resolves with what happened to each attempt, and every URL the policy refused.
  const attempt = (script, ...args) => inPage(
    program.session,
    `const refused = [];
     document.addEventListener('securitypolicyviolation', (e) => refused.push(e.blockedURI));
     const results = await (async (a) => { ${script} })(a);
     await new Promise((r) => setTimeout(r, 300));
     return { results, refused };`,
    ...args,
  );

  test('the policy admits a venue stream, /live and a local agent server on any port', async () => {
    const { ticket } = await (await fetch(`${backend.url}/live/ticket`)).json();
    const r = await attempt(
      `const open = (url, protocols) => new Promise((res) => {
         const ws = new WebSocket(url, protocols);
         ws.onopen = () => { ws.close(); res('open'); };
         ws.onerror = () => res('error');
       });
       return [await open(a[0] + '/kraken/v2'), await open(a[1] + '/live', ['bearer', a[2]]), await open(a[3])];`,
      markets.url.replace('http', 'ws'), backend.url.replace('http', 'ws'), ticket, `ws://127.0.0.1:${service.port}/`,
    );
    assert.deepEqual(r, { ok: true, v: { results: ['open', 'open', 'open'], refused: [] } });
    assert.deepEqual(service.seen, ['ws /']);
    service.seen.length = 0;
    assert.ok(markets.requests().some((q) => q.kind === 'ws-open' && q.venue === 'kraken'));
  });

  test('the moved REST hosts answer; other hosts and other loopback services stay refused', async () => {
    // The policy's ws://127.0.0.1:* (the local agent server, any port) lets WebKit's policy check
    // pass plain http on 127.0.0.1 too: the shell's content rules refuse those loads instead.
    const plain = `http://127.0.0.1:${service.port}`;
    const r = await attempt(
      `const get = (url, init) => fetch(url, init).then((res) => res.status, () => 'failed');
       return [
         await get(a[0] + '/kraken/0/public/Ticker?pair=XXBTZUSD'),
         await get(a[2] + '/state/kill-switch'),
         await get(a[0].replace('127.0.0.1', 'localhost') + '/kraken/0/public/Ticker?pair=XXBTZUSD'),
         await get('https://api.kraken.com/0/public/Ticker?pair=XXBTZUSD'),
         await get(a[1] + '/admin'),
         await get(a[1] + '/orders', { method: 'POST', body: 'x', mode: 'no-cors' }),
         await get(a[1] + '/kraken/0/public/Ticker'),
         await get(a[1].replace('http:', 'https:') + '/admin'),
       ];`,
      markets.url, plain, backend.url,
    );
    assert.equal(r.ok, true, r.e);
    assert.deepEqual(r.v.results, [200, 200, 'failed', 'failed', 'failed', 'failed', 'failed', 'failed']);
    assert.deepEqual(service.seen, []);
    // The two other hosts are refused by the policy itself.
    assert.equal(r.v.refused.length, 2, r.v.refused.join(' '));
    assert.ok(r.v.refused.some((u) => u.startsWith('http://localhost:')), r.v.refused.join(' '));
    assert.ok(r.v.refused.some((u) => u.startsWith('https://api.kraken.com')), r.v.refused.join(' '));
  });
});
