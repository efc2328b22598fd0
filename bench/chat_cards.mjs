#!/usr/bin/env node
// A conversation of 50 candle cards in Chromium: how many cards are drawn and how many account
// requests (open orders, one per card refresh) go out in 10 s, at the top of the list and after a
// scroll to its middle. Only cards within 1,200 px of the view may draw and poll.
//
//   npm --prefix frontend run build:e2e && node bench/chat_cards.mjs
import { HARNESS_DIR, launchBrowser, serveDir } from '../frontend/e2e/support.mjs';

const server = await serveDir(HARNESS_DIR);
const browser = await launchBrowser();
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  const page = await browser.newPage();
  await page.goto(`${server.url}/?fixture=chatCards&cards=bench&count=50`);
  await page.locator('[data-card="candles"] canvas').first().waitFor();
  const measure = async (label) => {
    await wait(1_000);
    const start = await page.evaluate(() => window.harnessCards.accountCalls);
    await wait(10_000);
    const { calls, drawn, canvases } = await page.evaluate(() => ({
      calls: window.harnessCards.accountCalls,
      drawn: document.querySelectorAll('[data-candle-card="drawn"]').length,
      canvases: document.querySelectorAll('[data-card="candles"] canvas').length,
    }));
    console.log(`${label}: ${drawn} of 50 cards drawn (${canvases} canvases), ${calls - start} account refreshes in 10 s`);
  };
  await measure('top of the list');
  await page.evaluate(() => {
    const list = document.querySelector('[data-scroller]');
    list.scrollTop = list.scrollHeight / 2;
  });
  await measure('middle of the list');
} finally {
  await browser.close();
  await server.close();
}
