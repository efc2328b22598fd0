#!/usr/bin/env node
// Live prices under load in Chromium: one venue stream (the markets fake) ticking N symbols at R
// ticks per second each, shown by one useLivePriceMap view. Reports store writes per second,
// renders of the view per second and the page's main-thread busy time per second.
//
//   npm --prefix frontend run build:e2e && node bench/live_prices.mjs [symbols=50] [rate=20] [seconds=10]
import { HARNESS_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';

const [symbolCount = 50, rate = 20, seconds = 10] = process.argv.slice(2).map(Number);
const symbols = Array.from({ length: symbolCount }, (_, i) => `S${i}/USDT`);

const markets = await startFakeMarkets({ scenario: { streams: { binance: { rate } } } });
const server = await serveDir(HARNESS_DIR);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  const ws = markets.url.replace('http', 'ws');
  await page.addInitScript(([m, ws]) => {
    window.__ORBELINE_CONFIG__ = { apiBase: 'http://127.0.0.1:9', hosts: { binanceRest: `${m}/binance`, binanceStream: `${ws}/binance` } };
  }, [markets.url, ws]);
  await page.goto(`${server.url}/?fixture=live&venues=binance&symbols=${encodeURIComponent(symbols.join(','))}`);
  await page.waitForFunction((n) => Object.keys(window.harnessLive.prices()).length === n, symbolCount, { timeout: 30_000 });

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const start = { counts: await page.evaluate(() => window.harnessLive.counts()), busy: await busy(), at: Date.now() };
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = { counts: await page.evaluate(() => window.harnessLive.counts()), busy: await busy(), at: Date.now() };
  const span = (end.at - start.at) / 1000;
  const frames = markets.requests().length;
  console.log(JSON.stringify({
    symbols: symbolCount,
    ticksPerSecond: symbolCount * rate,
    storeWritesPerSecond: +((end.counts.writes - start.counts.writes) / span).toFixed(1),
    viewRendersPerSecond: +((end.counts.renders - start.counts.renders) / span).toFixed(1),
    mainThreadMsPerSecond: +(((end.busy - start.busy) * 1000) / span).toFixed(1),
    requestsLogged: frames,
  }));
} finally {
  await browser.close();
  await server.close();
  await markets.close();
}
