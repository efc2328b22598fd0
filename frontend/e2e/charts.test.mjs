import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// Indicator series on a real lightweight-charts chart in Chromium.
describe('indicator series in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);

  async function openChart() {
    const page = await served.newPage();
    await page.setViewportSize({ width: 960, height: 680 });
    await page.goto(`${served.url}/?fixture=chart`);
    await page.waitForFunction(() => window.chartFixture !== undefined);
    return page;
  }

  const setKeys = (page, keys) => page.evaluate((k) => window.chartFixture.setKeys(k), keys);
  const paneOf = (state, prefix) => [...new Set(state.series.filter((s) => s.id.startsWith(prefix)).map((s) => s.pane))];

  it('makes a series per plot, own panes in key order with their stretch, and the profile on the main series', async () => {
    const page = await openChart();
    const all = await setKeys(page, ['sma:20:close', 'rsi:14:close', 'vprofile:24,70', 'macd:12,26,9:close', 'volume:20', 'bb:20,2:close']);
    assert.deepEqual(all.series.map((s) => s.id).sort(), [
      'bb:20,2:close|lower', 'bb:20,2:close|middle', 'bb:20,2:close|upper',
      'macd:12,26,9:close|hist', 'macd:12,26,9:close|macd', 'macd:12,26,9:close|signal',
      'rsi:14:close|rsi', 'sma:20:close|sma', 'volume:20|average', 'volume:20|volume',
    ]);
    assert.deepEqual(paneOf(all, 'sma:'), [0]);
    assert.deepEqual(paneOf(all, 'volume:'), [0]);
    assert.deepEqual(paneOf(all, 'rsi:'), [1]);
    assert.deepEqual(paneOf(all, 'macd:'), [2]);
    assert.deepEqual(all.stretch, [1, 0.35, 0.35]);
    assert.equal(all.profile?.rows, 24);
    // Two frames: the chart draws on the next one.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await saveScreenshot(page.getByTestId('chart'), 'chart-indicators');

    // Reordering the own-pane keys rebuilds their panes in the new order.
    const swapped = await setKeys(page, ['macd:12,26,9:close', 'rsi:14:close', 'sma:20:close']);
    assert.deepEqual(paneOf(swapped, 'macd:'), [1]);
    assert.deepEqual(paneOf(swapped, 'rsi:'), [2]);
    assert.equal(swapped.profile, null);

    // Removing an own-pane indicator removes its pane.
    const one = await setKeys(page, ['rsi:14:close']);
    assert.deepEqual(one.series.map((s) => s.id), ['rsi:14:close|rsi']);
    assert.deepEqual(one.stretch, [1, 0.35]);
    const none = await setKeys(page, []);
    assert.deepEqual(none, { series: [], stretch: [1], profile: null });
    await page.close();
  });
});
