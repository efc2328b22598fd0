#!/usr/bin/env node
// The chat view in Chromium: main-thread time per streamed delta of a 1 KB and a 50 KB Markdown
// answer (12-character deltas, 4 arriving per frame), the view's, and the time to
// draw a stored conversation of 500 items.
//
//   npm --prefix frontend run build:e2e && node bench/chat_render.mjs
import { HARNESS_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';

const server = await serveDir(HARNESS_DIR);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.__ORBELINE_CONFIG__ = { apiBase: 'http://127.0.0.1:9' };
  });
  await page.goto(`${server.url}/?fixture=chat`);
  await page.waitForFunction(() => window.harnessChat !== undefined);
  await page.evaluate(() => window.harnessChat.ready());
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

  for (const bytes of [1_000, 50_000]) {
    const before = await busy();
    const { deltas } = await page.evaluate((b) => window.harnessChat.stream(b, 12, 4), bytes);
    const ms = ((await busy()) - before) * 1000;
    console.log(`${bytes / 1000} KB answer: ${deltas} deltas, ${(ms / deltas).toFixed(3)} ms main thread per delta`);
  }
  const runs = [];
  for (let i = 0; i < 3; i += 1) runs.push(await page.evaluate(() => window.harnessChat.open(500)));
  console.log(`open 500 items: ${runs.map((ms) => ms.toFixed(0)).join(', ')} ms`);
} finally {
  await browser.close();
  await server.close();
}
