#!/usr/bin/env node
// The Sentinel's full screen beside its conversation, with 28 followed markets ticking R times a
// second and 80 stream entries: frame times from requestAnimationFrame (median, p99, frames over
// 50 ms), the JS heap (Chrome DevTools Protocol) and the screen's own samples at each checkpoint.
//
//   npm --prefix frontend run build && node bench/sentinel_screen.mjs [rate=4] [checkpoints=60,600]
import { PRODUCT_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';
import { startFakeBackend } from '../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';
import { recordFrames, runCheckpoints } from './frames.mjs';
import { demoBackendScenario } from '../tests/fakes/demoScenario.mjs';

const rate = Number(process.argv[2] ?? 4);
const checkpoints = (process.argv[3] ?? '60,600').split(',').map(Number);
const COINS = ['BTC', 'ETH', 'SOL', 'XRP', 'ADA', 'DOGE', 'AVAX', 'DOT', 'LINK', 'LTC', 'BCH', 'ATOM', 'NEAR', 'APT', 'ARB', 'OP',
  'FIL', 'ETC', 'XLM', 'TRX', 'UNI', 'AAVE', 'INJ', 'SUI', 'SEI', 'TIA', 'PEPE', 'SHIB'];
const markets = Object.fromEntries(COINS.map((c, i) => [`${c}USDT`, { price: 10 + i * 7, prevClose: 10 + i * 7 }]));
const prices = Object.fromEntries(COINS.map((c, i) => [`${c.toLowerCase()}usdt`, 10 + i * 7]));

const demo = demoBackendScenario();
const backend = await startFakeBackend({
  scenario: { ...demo, account: { ...demo.account, user: { ...demo.account.user, language_set: true, language: 'en' } }, sentinel: { fill: true } },
});
const fake = await startFakeMarkets({ scenario: { markets: { binance: markets }, streams: { binance: { rate, prices } } } });
const server = await serveDir(PRODUCT_DIR);
const browser = await launchBrowser({ viewport: { width: 1600, height: 1000 } });
const control = (path, body) => fetch(`${backend.url}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
try {
  const page = await browser.newPage();
  await page.addInitScript(recordFrames);
  const ws = fake.url.replace('http', 'ws');
  await page.addInitScript(([api, m, ws]) => {
    window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api, hosts: { dohResolver: `${m}/doh`, binanceRest: `${m}/binance`, binanceStream: `${ws}/binance` } };
    localStorage.setItem('orbeline.auth-token', 'tok-1');
    localStorage.setItem('vorn_app_language', 'en');
    localStorage.setItem('has_seen_risk_welcome', 'true');
    localStorage.setItem('has_completed_onboarding_tour', 'true');
  }, [backend.url, fake.url, ws]);
  await page.goto(server.url);
  await page.getByTestId('sentinel-header-button').click();
  await page.getByTestId('sentinel-popover').getByRole('button', { name: /^Invoke on / }).click();
  await page.getByTestId('sentinel-mode-trade').click();
  await page.getByTestId('sentinel-invoke').click();
  await page.getByTestId('sentinel-live-screen').waitFor();
  // 28 watched markets and 40 instructions with their replies: 80 stream entries.
  const t0 = Date.now();
  const told = Array.from({ length: 40 }, (_, i) => ({ at: new Date(t0 + i * 100).toISOString(), text: `instruction ${i}` }));
  await control('/__fake/sentinel/state', {
    watching: COINS.map((c, i) => ({ symbol: `${c}/USDT`, state: i % 3 === 0 ? 'ready' : 'waiting', near: (i % 10) / 10, dir: i % 2 ? 1 : -1, closes: [10 + i * 7] })),
    instructionLog: told,
    instructionReplies: told.map((x, i) => ({ instructionAt: x.at, at: x.at, text: `reply ${i}` })),
  });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=watch-row]').length === 28, null, { timeout: 120_000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=sentinel-stream] li').length >= 80, null, { timeout: 120_000 });
  await runCheckpoints(page, checkpoints, (p) => p.evaluate(() => ({
    streamEntries: document.querySelectorAll('[data-testid=sentinel-stream] li').length,
  })));
} finally {
  await browser.close();
  await server.close();
  await fake.close();
  await backend.close();
}
