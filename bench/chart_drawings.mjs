#!/usr/bin/env node
// 400 drawings of mixed kinds on one pane while one of them is dragged: frame times from
// requestAnimationFrame (median, p99) during the drag, and the cost of one pointer move over the
// plot (the hover pick through all 400 drawings), timed around synchronous pointer events.
//
//   npm --prefix frontend run build:e2e && node bench/chart_drawings.mjs [drag moves=300] [picks=2000]
import { HARNESS_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';
import { startFakeMarkets } from '../tests/fakes/markets.mjs';
import { recordFrames, restartFrames, takeFrames } from './frames.mjs';

const moves = Number(process.argv[2] ?? 300);
const picks = Number(process.argv[3] ?? 2000);
const H = 3600;
const last = Math.floor(Date.now() / 1000 / H) * H;
const candles = [];
let close = 100;
for (let i = 999; i >= 0; i--) {
  const open = close;
  close = open * (1 + Math.sin(i / 7) * 0.004);
  candles.push({ time: last - i * H, open, high: Math.max(open, close) * 1.002, low: Math.min(open, close) * 0.998, close, volume: 100 });
}
const fake = await startFakeMarkets({ scenario: { markets: { binance: { BTCUSDT: { candles, price: close } } }, streams: { binance: { rate: 0, prices: { btcusdt: close } } } } });
const server = await serveDir(HARNESS_DIR);
const browser = await launchBrowser({ viewport: { width: 1600, height: 1000 } });
try {
  const page = await browser.newPage();
  await page.addInitScript(recordFrames);
  await page.addInitScript(([m]) => {
    window.__ORBELINE_CONFIG__ = { apiBase: 'http://127.0.0.1:9', hosts: { binanceRest: `${m}/binance` } };
  }, [fake.url]);
  await page.goto(`${server.url}/?fixture=drawings&mode=pair`);
  await page.waitForFunction(() => Number(document.querySelector('[data-pane="dw-a"]')?.getAttribute('data-bars')) > 0, null, { timeout: 60_000 });
  await page.evaluate(([last, close]) => {
    const kinds = ['trendline', 'hline', 'rect', 'fib', 'channel', 'long', 'brush', 'text', 'ellipse', 'pricerange'];
    const H = 3600;
    for (let i = 0; i < 400; i++) {
      const kind = kinds[i % kinds.length];
      const t = last - ((i * 7) % 130 + 5) * H;
      const p = close * (0.96 + ((i * 13) % 80) / 1000);
      const two = [{ time: t, price: p }, { time: t + 12 * H, price: p * 1.01 }];
      const points = kind === 'hline' || kind === 'text' ? [two[0]]
        : kind === 'channel' ? [...two, { time: t, price: p * 1.02 }]
          : kind === 'long' ? [two[0], { time: t + 12 * H, price: p * 0.99 }, { time: t + 12 * H, price: p * 1.02 }]
            : kind === 'brush' ? [0, 1, 2, 3, 4, 5].map((k) => ({ time: t + k * H, price: p * (1 + k / 500) })) : two;
      window.drawHarness.placeRaw({ kind, points, ...(kind === 'text' ? { text: `note ${i}` } : {}) });
    }
  }, [last, close]);
  const box = await page.locator('[data-pane="dw-a"] [data-testid="pane-chart"]').boundingBox();
  // A rectangle on top of them all, taller than the plot, 60 to 40 bars back: its body is under the
  // pointer wherever the pointer is in that span of time.
  await page.evaluate(([last, close]) => window.drawHarness.placeRaw({ kind: 'rect', points: [{ time: last - 60 * 3600, price: close * 2 }, { time: last - 40 * 3600, price: close * 0.5 }] }), [last, close]);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  // 140 bars and 6 of space in view: 50 bars back lies at (140 - 51) / 145 of the plot.
  const cx = box.x + (box.width - 70) * (89 / 145);
  const cy = box.y + box.height * 0.4;
  const before = await page.evaluate(() => window.drawHarness.list('BTC/USDT').at(-1).points[0]);
  await restartFrames(page);
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  for (let i = 0; i < moves; i++) await page.mouse.move(cx + Math.sin(i / 20) * 200, cy + Math.cos(i / 15) * 80);
  await page.mouse.up();
  const frames = await takeFrames(page);
  const after = await page.evaluate(() => window.drawHarness.list('BTC/USDT').at(-1).points[0]);
  if (after.time === before.time && after.price === before.price) throw new Error('the drag did not move the rectangle');
  const pick = await page.evaluate(([n, x, y]) => {
    const el = document.querySelector('[data-pane="dw-a"] [data-testid="pane-chart"] .tv-lightweight-charts') ?? document.querySelector('[data-pane="dw-a"] [data-testid="pane-chart"] > div');
    const r = el.getBoundingClientRect();
    const started = performance.now();
    for (let i = 0; i < n; i++) {
      el.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + ((x + i * 7) % (r.width - 80)), clientY: r.top + ((y + i * 3) % (r.height - 60)), bubbles: true }));
    }
    return (performance.now() - started) / n;
  }, [picks, 40, 40]);
  const count = await page.evaluate(() => window.drawHarness.list('BTC/USDT').length);
  console.log(JSON.stringify({ drawings: count, dragMoves: moves, frames: frames.frames, medianMs: frames.medianMs, p99Ms: frames.p99Ms, pointerMoveMs: +pick.toFixed(3) }));
} finally {
  await browser.close();
  await server.close();
  await fake.close();
}
