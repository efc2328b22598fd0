#!/usr/bin/env node
// The account panel under a stream of prices in Chromium: a live account of N holdings, each
// ticking R times a second straight into the price store (or only the first T of them). Reports
// the panel's renders per second, those of the first holding row, and those of the sixth row, which
// stays quiet when T is below 6 (a tick renders its own row and no other).
//
//   npm --prefix frontend run build:e2e && node bench/dashboard_ticks.mjs [holdings=50] [rate=20] [seconds=10] [ticking=holdings]
import { HARNESS_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';

const [holdings = 50, rate = 20, seconds = 10, ticking = holdings] = process.argv.slice(2).map(Number);
const server = await serveDir(HARNESS_DIR);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  // Nothing to reach: every request fails at once on a closed port.
  await page.addInitScript(() => {
    window.__ORBELINE_CONFIG__ = { apiBase: 'http://127.0.0.1:9', hosts: { binanceRest: 'http://127.0.0.1:9', binanceStream: 'ws://127.0.0.1:9' } };
  });
  await page.goto(`${server.url}/?fixture=dashboard`);
  await page.evaluate(([n, r, k]) => window.harnessDashboardBench.start(n, r, k), [holdings, rate, ticking]);
  await page.waitForSelector('[data-testid="holding-row"][data-symbol="A0/USDT"]', { timeout: 30_000 });

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const start = { counts: await page.evaluate(() => window.harnessDashboardBench.counts()), busy: await busy(), at: Date.now() };
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = { counts: await page.evaluate(() => window.harnessDashboardBench.counts()), busy: await busy(), at: Date.now() };
  await page.evaluate(() => window.harnessDashboardBench.stop());
  const span = (end.at - start.at) / 1000;
  const per = (k) => +((end.counts[k] - start.counts[k]) / span).toFixed(1);
  console.log(JSON.stringify({
    holdings,
    ticksPerSecond: per('ticks'),
    dashboardRendersPerSecond: per('dashboard'),
    ticking,
    firstRowRendersPerSecond: per('row'),
    quietRowRendersPerSecond: per('quietRow'),
    mainThreadMsPerSecond: +(((end.busy - start.busy) * 1000) / span).toFixed(1),
  }));
} finally {
  await browser.close();
  await server.close();
}
