import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// The chat's cards in Chromium: the candle chart really draws, with its price lines, and the cards
// are looked at through their screenshots.
describe('chat cards in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);

  it('draws the market and insights cards', async () => {
    const page = await served.newPage();
    await page.goto(`${served.url}/?fixture=chatCards&cards=market`);
    const candle = page.locator('[data-card="candles"]');
    await candle.locator('canvas').first().waitFor();
    await page.waitForFunction(() => window.harnessCards.accountCalls > 0);
    // The lines arrive with the account data; wait until the price axis shows their labels.
    await page.locator('[data-card="stats"]').waitFor();
    await page.locator('[data-card="insights-portfolio"]').waitFor();
    assert.match(await candle.textContent(), /BTC\/USD/);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await saveScreenshot(candle, 'chat-card-candles');
    await saveScreenshot(page.locator('[data-card="orderbook"]'), 'chat-card-orderbook');
    await saveScreenshot(page.locator('[data-card="stats"]'), 'chat-card-stats');
    await saveScreenshot(page.locator('[data-card="insights-journal"]'), 'chat-card-insights-journal');
    await saveScreenshot(page.locator('[data-card="insights-portfolio"]'), 'chat-card-insights-portfolio');
  });

  it('plan cards answer with the card replies; run summaries show their outcome', async () => {
    const page = await served.newPage();
    await page.goto(`${served.url}/?fixture=chatCards&cards=plans`);
    await page.locator('[data-run-summary="halted"]').waitFor();
    await saveScreenshot(page.locator('[data-scroller]'), 'chat-card-plans');
    const open = page.locator('[data-row="p3"]');
    await open.getByText('Details').click();
    await open.getByText('Why now').waitFor();
    await saveScreenshot(open, 'chat-card-plan-open');
    await open.getByText('Accept & Execute').click();
    await open.getByText('Plan approved, executing now').waitFor();
    const sent = await page.evaluate(() => window.harnessCards.sent);
    assert.equal(sent.length, 1);
    assert.match(sent[0][0], /^APPROVED: execute the plan now\. IMPORTANT: You marked this plan/);
    assert.equal(sent[0][1], 'Plan approved ✓');
    assert.equal(await page.locator('[data-row="p2"]').getByText('Accept & Execute').count(), 0);
  });
});
