// With the backend and the venues' public hosts moved to loopback fakes, the page is told the
// moved hosts and its policy lets it reach them (a venue stream, /live), and nothing beside them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeBackend } from '../fakes/backend.mjs';
import { startFakeMarkets } from '../fakes/markets.mjs';
import { inPage, startProgram } from './harness.mjs';

describe('public hosts moved under one base', () => {
  let program, backend, markets;
  before(async () => {
    backend = await startFakeBackend();
    markets = await startFakeMarkets({ scenario: { markets: { kraken: { XXBTZUSD: { price: 110, prevClose: 100 } } } } });
    program = await startProgram({ env: { VORN_API_BASE: backend.url, ORBELINE_PUBLIC_HOSTS_BASE: `${markets.url}/` } });
  });
  after(async () => {
    await program?.stop();
    await backend?.close();
    await markets?.close();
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

  test('the policy admits a venue stream and /live', async () => {
    const { ticket } = await (await fetch(`${backend.url}/live/ticket`)).json();
    const r = await attempt(
      `const open = (url, protocols) => new Promise((res) => {
         const ws = new WebSocket(url, protocols);
         ws.onopen = () => { ws.close(); res('open'); };
         ws.onerror = () => res('error');
       });
       return [await open(a[0] + '/kraken/v2'), await open(a[1] + '/live', ['bearer', a[2]])];`,
      markets.url.replace('http', 'ws'), backend.url.replace('http', 'ws'), ticket,
    );
    assert.deepEqual(r, { ok: true, v: { results: ['open', 'open'], refused: [] } });
    assert.ok(markets.requests().some((q) => q.kind === 'ws-open' && q.venue === 'kraken'));
  });

  test('the moved REST hosts answer; other hosts stay refused', async () => {
    // The policy's ws://127.0.0.1:* (the local agent server) also admits plain http on 127.0.0.1 in
    // WebKit, so the refusals are shown on the venues' own hosts and on another loopback name.
    const r = await attempt(
      `const get = (url) => fetch(url).then((res) => res.status, () => 'failed');
       return [
         await get(a[0] + '/kraken/0/public/Ticker?pair=XXBTZUSD'),
         await get(a[0].replace('127.0.0.1', 'localhost') + '/kraken/0/public/Ticker?pair=XXBTZUSD'),
         await get('https://api.kraken.com/0/public/Ticker?pair=XXBTZUSD'),
       ];`,
      markets.url,
    );
    assert.equal(r.ok, true, r.e);
    assert.deepEqual(r.v.results, [200, 'failed', 'failed']);
    assert.equal(r.v.refused.length, 2, r.v.refused.join(' '));
    assert.ok(r.v.refused.some((u) => u.startsWith('http://localhost:')), r.v.refused.join(' '));
    assert.ok(r.v.refused.some((u) => u.startsWith('https://api.kraken.com')), r.v.refused.join(' '));
  });
});
