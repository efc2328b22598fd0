import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { demoBackendScenario } from '../../tests/fakes/demoScenario.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// The market tools in Chromium against the fake backend: the market panel (paper, live, not
// connected) with a fill's note, the weekly journal, the screener and heatmap, the market cards and
// both share pictures.
describe('market tools in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;
  const CLOSED = 'http://127.0.0.1:1';

  before(async () => {
    const demo = demoBackendScenario();
    const live = { exchange: 'kraken', testnet: false, accountId: 'k1', name: 'Kraken', balances: [{ asset: 'USD', free: 500, locked: 0, usd_value: 500 }],
      trades: demo.exchanges.accounts[0].trades.slice(0, 2),
      activity: [
        { id: 'a1', type: 'deposit', asset: 'USD', amount: 1000, usd_value: 1000, timestamp_ms: Date.now() - 86_400_000 },
        { id: 'a2', type: 'convert', asset: 'BTC', amount: 0.01, usd_value: 900, side: 'buy', counter_asset: 'USD', counter_amount: 900, timestamp_ms: Date.now() - 3_600_000 },
      ] };
    // A sale as the demo's Sentinel makes them: a long quantity at a price with cents, the widest row.
    const [paper, ...others] = demo.exchanges.accounts;
    const sentinelSale = { id: 'sentinel-t1', order_id: 'sentinel-o1', symbol: 'BTCUSDT', side: 'sell', qty: 0.00277, price: 90_036.12, fee: 0.25, fee_asset: 'USDT', timestamp_ms: Date.now() - 3 * 3_600_000 };
    const accounts = [{ ...paper, trades: [...paper.trades, sentinelSale] }, ...others, live];
    backend = await startFakeBackend({ scenario: { ...demo, exchanges: { accounts } } });
  });
  after(async () => {
    await backend?.close();
  });

  const open = (fixture, language = null) => served.mount(`fixture=${fixture}`, {
    colorScheme: 'dark',
    reducedMotion: 'reduce',
    viewport: { width: 1280, height: 820 },
    config: {
      apiBase: backend.url,
      hosts: Object.fromEntries([
        ...['binanceRest', 'binanceUsRest', 'coinbaseRest', 'krakenRest', 'okxWeb', 'bybitRest', 'quoteService'].map((k) => [k, CLOSED]),
        ...['binanceStream', 'binanceUsStream', 'bybitStream', 'coinbaseAdvancedWs', 'coinbaseExchangeWs', 'krakenWs', 'okxWs'].map((k) => [k, CLOSED.replace('http', 'ws')]),
      ]),
    },
    storage: { 'orbeline.auth-token': 'browser-token', ...(language ? { vorn_app_language: language } : {}) },
  });
  const requests = () => fetch(`${backend.url}/__fake/requests`).then((r) => r.json());

  it('panel: paper trades with a note saved from the fill detail, live activity, not connected', async () => {
    const page = await open('markets');
    await page.evaluate(() => window.harnessMarkets.scene({ exchange: 'binance', accountId: 'demo-paper', paper: true }));
    await page.getByTestId('fill-row').nth(3).waitFor();
    await saveScreenshot(page.getByTestId('panel-box'), 'markets-panel-paper');
    await page.getByTestId('fill-row').first().click();
    await page.getByTestId('fill-detail').waitFor();
    await page.getByTestId('note-input').fill('Entered too early; wait for the close next time.');
    await page.getByTestId('note-input').press('Enter');
    await page.getByTestId('saved-note').waitFor();
    await saveScreenshot(page, 'markets-fill-detail');
    const posted = (await requests()).find((r) => r.method === 'POST' && r.path === '/me/trade-notes');
    assert.equal(posted.body.reason, 'Entered too early; wait for the close next time.');
    assert.equal(posted.body.symbol, 'SOL/USDT');
    await page.keyboard.press('Escape');

    await page.evaluate(() => window.harnessMarkets.scene({ exchange: 'kraken', accountId: 'k1', paper: false }));
    await page.getByRole('button', { name: 'Activity' }).click();
    await page.getByTestId('activity-row').nth(1).waitFor();
    await saveScreenshot(page.getByTestId('panel-box'), 'markets-panel-live');

    await page.evaluate(() => window.harnessMarkets.scene({ exchange: '', paper: true }));
    await page.getByTestId('connect-to-see').waitFor();
    await saveScreenshot(page.getByTestId('panel-box'), 'markets-panel-not-connected');
  });

  // The market panel is a quarter of the window: 275 px at the 1100 px minimum.
  for (const language of ['en', 'de', 'es']) {
    it(`panel at 275 px in ${language}: the history's controls, times and figures whole, the chart's buttons clear of its legend`, async () => {
      const narrow = await open('markets', language);
      await narrow.evaluate(() => { document.querySelector('[data-testid="panel-box"]').style.width = '275px'; });
      await narrow.evaluate(() => window.harnessMarkets.scene({ exchange: 'binance', accountId: 'demo-paper', paper: true }));
      await narrow.getByTestId('fill-row').nth(3).waitFor();
      await narrow.getByTestId('legend-ohlc').waitFor();
      const faults = await narrow.evaluate(() => {
        const out = [];
        const panel = document.querySelector('[data-testid="panel-box"]').getBoundingClientRect();
        const history = document.querySelector('[data-testid="history-list"]').parentElement;
        for (const el of history.querySelectorAll('*')) {
          if (!(el instanceof HTMLElement) || el.closest('[data-testid="dashboard-pane"]') || el.offsetWidth === 0) continue;
          const r = el.getBoundingClientRect();
          if (r.right > panel.right + 1) out.push(`past the panel's edge: "${el.textContent}"`);
          if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible') out.push(`cut: "${el.textContent}"`);
        }
        for (const row of document.querySelectorAll('[data-testid="fill-row"]')) {
          if (row.scrollHeight > row.clientHeight + 1) out.push(`a row runs over its height: "${row.textContent}"`);
          const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const text = document.createRange();
            text.selectNodeContents(node);
            const lines = new Set([...text.getClientRects()].map((r) => Math.round(r.top)));
            if (lines.size > 1) out.push(`broken: "${node.textContent}"`);
          }
        }
        const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        const legend = document.querySelector('[data-testid="pane-legend"]').getBoundingClientRect();
        const expand = document.querySelector('[data-testid="expand-chart"]').getBoundingClientRect();
        if (overlap(legend, expand)) out.push('Expand Chart covers the legend');
        const canvas = document.querySelector('[data-testid="pane-chart"]').getBoundingClientRect();
        if (canvas.right > panel.right + 1) out.push(`the chart runs past the panel (${canvas.right} > ${panel.right})`);
        return out;
      });
      await saveScreenshot(narrow.getByTestId('panel-box'), `markets-panel-275px-${language}`);
      assert.deepEqual(faults, []);
    });
  }

  it('journal: this week from the panel, an empty week by the arrow key, one day', async () => {
    const page = await open('markets');
    await page.evaluate(() => window.harnessMarkets.scene({ exchange: 'binance', accountId: 'demo-paper', paper: true }));
    await page.getByTestId('open-journal').click();
    await page.getByTestId('journal-report').waitFor();
    // The demo's week is the account's own trades: the seeded ETH round trip is one of them.
    await page.getByTestId('journal-trades').getByText('ETH/USDT').first().waitFor();
    await saveScreenshot(page, 'markets-journal-report');
    const thisWeek = await page.getByTestId('journal-range').innerText();
    await page.keyboard.press('ArrowLeft');
    await page.getByTestId('journal-empty').waitFor();
    assert.notEqual(await page.getByTestId('journal-range').innerText(), thisWeek);
    await saveScreenshot(page, 'markets-journal-empty');
    await page.keyboard.press('ArrowRight');
    await page.getByTestId('journal-report').waitFor();
    await page.locator('[data-testid="journal-days"] [data-day="0"]').click();
    await saveScreenshot(page, 'markets-journal-day');
    const asked = (await requests()).filter((r) => r.path === '/me/journal/week');
    assert.ok(asked.some((r) => r.query.week) && asked.some((r) => !r.query.week));
  });

  it('screener with pins and the heatmap of each universe', async () => {
    const page = await open('markets');
    await page.evaluate(() => window.harnessMarkets.scene({ exchange: 'binance', accountId: 'demo-paper', paper: true }));
    await page.evaluate(() => window.harnessMarkets.screener({}));
    await page.getByTestId('screener-row').nth(3).waitFor();
    await page.getByTestId('screener-row').nth(3).getByRole('button').click();
    assert.equal(await page.getByTestId('screener-row').first().locator('td').nth(1).innerText(), 'LINK/USDT');
    await saveScreenshot(page, 'markets-screener-pins');
    const scan = (await requests()).find((r) => r.path === '/screener/scan');
    assert.deepEqual([scan.body.exchange, scan.body.testnet, scan.body.interval], ['binance', true, '4h']);
    for (const universe of ['crypto_top', 'forex_majors', 'us_stocks']) {
      await page.evaluate((u) => window.harnessMarkets.screener({ view: 'heatmap', heatmap: u }), universe);
      await page.locator(`[data-testid="heatmap"][data-universe="${universe}"] [data-testid="heat-tile"]`).nth(3).waitFor();
      await saveScreenshot(page, `markets-heatmap-${universe}`);
    }
  });

  it('every market card and both share pictures', async () => {
    const page = await open('market-cards');
    for (const name of ['trades', 'indicators', 'feargreed', 'funding', 'sr', 'backtest']) {
      const box = page.getByTestId(`card-${name}-box`);
      await box.getByTestId(`card-${name}`).waitFor();
      await saveScreenshot(box, `markets-card-${name}`);
    }
    for (const name of ['order', 'trade']) {
      const box = page.getByTestId(`share-${name}-box`);
      await box.getByTestId('share-picture').waitFor();
      await page.waitForFunction((n) => {
        const c = document.querySelector(`[data-testid="share-${n}-box"] canvas`);
        return c && c.width === 1200 && c.height === 660;
      }, name);
      await saveScreenshot(box, `markets-share-${name}`);
    }
  });
});
