#!/usr/bin/env node
// Four chart panes of 2,000 bars with volume, RSI and MACD while the stream fake ticks every
// symbol R times a second: frame times from requestAnimationFrame (median, p99, frames over 50 ms)
// and the JS heap (Chrome DevTools Protocol) at each checkpoint.
//
//   npm --prefix frontend run build:e2e && node bench/chart_panes.mjs [rate=10] [checkpoints=10,60]
import { HARNESS_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';
import { recordFrames, runCheckpoints } from './frames.mjs';

const rate = Number(process.argv[2] ?? 10);
const checkpoints = (process.argv[3] ?? '10,60').split(',').map(Number);
const SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT'];
const INTERVALS = { '15m': 900, '1h': 3600, '4h': 14_400, '1d': 86_400 };

function walk(count, seconds, start) {
  const last = Math.floor(Date.now() / 1000 / seconds) * seconds;
  const out = [];
  let close = start;
  for (let i = count - 1; i >= 0; i--) {
    const open = close;
    close = open * (1 + Math.sin(i / 7) * 0.004 + Math.cos(i / 3) * 0.002);
    out.push({ time: last - i * seconds, open, high: Math.max(open, close) * 1.002, low: Math.min(open, close) * 0.998, close, volume: 100 + (i % 37) });
  }
  return out;
}

const markets = Object.fromEntries(SYMBOLS.map((s, n) => {
  const intervals = Object.fromEntries(Object.entries(INTERVALS).map(([id, sec]) => [id, walk(2600, sec, 100 * (n + 1))]));
  return [s, { intervals, candles: intervals['1h'], price: intervals['1h'].at(-1).close }];
}));
const prices = Object.fromEntries(SYMBOLS.map((s) => [s.toLowerCase(), markets[s].price]));
const fake = await startFakeMarkets({ scenario: { markets: { binance: markets }, streams: { binance: { rate, prices } } } });
const server = await serveDir(HARNESS_DIR);
const browser = await launchBrowser({ viewport: { width: 1600, height: 1000 } });
try {
  const page = await browser.newPage();
  await page.addInitScript(recordFrames);
  const ws = fake.url.replace('http', 'ws');
  const paneSettings = { tf: '1h', indicators: ['volume:0', 'rsi:14:close', 'macd:12,26,9:close'], chartType: 'candles', compare: [], sessions: false };
  await page.addInitScript(([m, ws, settings]) => {
    window.__ORBELINE_CONFIG__ = { apiBase: 'http://127.0.0.1:9', hosts: { binanceRest: `${m}/binance`, binanceStream: `${ws}/binance` } };
    localStorage.setItem('orbeline.chart-workstation.v1', JSON.stringify({ layout: '4', symbols: ['BTC/USDT', 'ETH/USDT', 'SOL/USDT', 'XRP/USDT'] }));
    ['15m', '1h', '4h', '1d'].forEach((tf, i) => localStorage.setItem(`orbeline.chart-pane.ws-${i}`, JSON.stringify({ ...settings, tf })));
  }, [fake.url, ws, paneSettings]);
  await page.goto(`${server.url}/?fixture=workstation&mode=ws&bars=2000`);
  await page.waitForFunction(() => [...document.querySelectorAll('[data-pane]')].filter((e) => Number(e.getAttribute('data-bars')) >= 2000).length === 4, null, { timeout: 120_000 });
  await runCheckpoints(page, checkpoints, (p) => p.evaluate(() => ({
    bars: [...document.querySelectorAll('[data-pane]')].map((e) => Number(e.getAttribute('data-bars'))),
  })));
} finally {
  await browser.close();
  await server.close();
  await fake.close();
}
