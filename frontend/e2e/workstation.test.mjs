import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';
import { walk } from './bars.mjs';

// The chart panes, the workstation and the market stage in Chromium, on the real loader and live
// prices against the fake venues.
const H = 3600;

/** Each interval's walk scaled to end at the same price, as one market's bars would. */
function instrument(seed, start) {
  const hourly = walk(1500, H, seed + 1, start);
  const end = hourly.at(-1).close;
  const scaled = (bars) => bars.map((c) => {
    const k = end / bars.at(-1).close;
    return { ...c, open: +(c.open * k).toFixed(2), high: +(c.high * k).toFixed(2), low: +(c.low * k).toFixed(2), close: +(c.close * k).toFixed(2) };
  });
  const intervals = { '15m': scaled(walk(1500, 900, seed, start)), '1h': hourly, '4h': scaled(walk(1500, 4 * H, seed + 2, start)), '1d': scaled(walk(1000, 86_400, seed + 3, start)) };
  return { price: intervals['1h'].at(-1).close, prevClose: intervals['1h'].at(-25).close, intervals, candles: intervals['1h'] };
}

describe('chart workstation in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let markets;
  const btc = instrument(11, 64_000);
  const eth = instrument(23, 3_100);
  const sol = instrument(37, 140);

  before(async () => {
    markets = await startFakeMarkets({
      scenario: {
        markets: { binance: { BTCUSDT: btc, ETHUSDT: eth, SOLUSDT: sol } },
        streams: { binance: { rate: 0, prices: { BTCUSDT: btc.price, ETHUSDT: eth.price, SOLUSDT: sol.price } } },
        clockOffsetMs: 0,
      },
    });
  });
  after(async () => {
    await markets?.close();
  });

  const control = (path, body) => fetch(`${markets.url}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());

  async function open(query, { theme = 'dark', storage = {}, viewport = { width: 1280, height: 800 } } = {}) {
    const page = await served.newPage();
    await page.setViewportSize(viewport);
    const m = markets.url;
    const ws = m.replace('http', 'ws');
    await page.addInitScript(([m, ws, theme, storage]) => {
      window.__ORBELINE_CONFIG__ = {
        apiBase: `${m}/backend`,
        hosts: { binanceRest: `${m}/binance`, binanceStream: `${ws}/binance`, quoteService: `${m}/yahoo` },
      };
      // Pages of one suite share a browser context: each starts from its own settings only.
      if (!sessionStorage.getItem('seeded')) {
        localStorage.clear();
        localStorage.setItem('orbeline.theme', theme);
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, JSON.stringify(v));
        sessionStorage.setItem('seeded', '1');
      }
    }, [m, ws, theme, storage]);
    await page.goto(`${served.url}/?fixture=workstation&${query}`);
    // The fixture's driver is set once it has mounted, which a busy machine may take past the load.
    await page.waitForFunction(() => window.chartHarness !== undefined);
    return page;
  }

  const loaded = (page, pane = 'ws-0') => page.waitForFunction((id) => {
    const el = document.querySelector(`[data-pane="${id}"]`);
    return el && el.getAttribute('data-loading') === 'false' && Number(el.getAttribute('data-bars')) > 0;
  }, pane);
  const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const bars = (page, pane = 'ws-0') => page.locator(`[data-pane="${pane}"]`).getAttribute('data-bars').then(Number);
  const pageRequests = async () => (await control('/__fake/requests')).filter((r) => r.path === '/api/v3/klines' && r.query.endTime !== undefined);

  /** Chart canvas pixels of the pane in the positive and negative colours. */
  const colouredPixels = (page, pane = 'ws-0') => page.evaluate((id) => {
    const colours = [[34, 197, 94], [248, 113, 113], [21, 128, 61], [185, 28, 28]];
    let count = 0;
    for (const canvas of document.querySelectorAll(`[data-pane="${id}"] canvas`)) {
      const ctx = canvas.getContext('2d');
      if (!ctx || !canvas.width || !canvas.height) continue;
      const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 0; i < data.length; i += 16) {
        if (data[i + 3] < 200) continue;
        if (colours.some(([r, g, b]) => Math.abs(data[i] - r) < 12 && Math.abs(data[i + 1] - g) < 12 && Math.abs(data[i + 2] - b) < 12)) count++;
      }
    }
    return count;
  }, pane);

  const inView = async (page) => {
    const text = await page.evaluate(() => window.chartHarness.context());
    const m = /In view: (\d+) bars from (\S+) to (\S+),/.exec(text);
    assert.ok(m, text);
    return { bars: Number(m[1]), from: Date.parse(m[2]) / 1000, to: Date.parse(m[3]) / 1000 };
  };

  it('draws candles with indicators and sessions, and stream ticks move the last bar', async () => {
    const page = await open('mode=ws', {
      storage: {
        'orbeline.chart-pane.ws-0': { tf: '1h', indicators: ['volume:0', 'ema:21:close', 'bb:20,2:close', 'rsi:14:close'], chartType: 'candles', compare: [], sessions: true },
      },
    });
    await loaded(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="session-status"]') !== null);
    await frames(page);
    assert.ok(await colouredPixels(page) > 200, 'candles are drawn');
    const legend = await page.getByTestId('pane-legend').textContent();
    assert.match(legend, /BTC\/USDT · 1h · Binance/);
    assert.match(legend, /RSI 14/);
    await saveScreenshot(page, 'chart-pane-indicators-sessions');

    const price = +(btc.price * 1.01).toFixed(2);
    await control('/__fake/streams/push', { venue: 'binance', symbol: 'btcusdt', price });
    await page.waitForFunction((p) => document.querySelector('[data-testid="legend-ohlc"]')?.textContent.includes(`C ${p.toFixed(2)}`), price);
    // A tick 12 % away is not trusted.
    await control('/__fake/streams/push', { venue: 'binance', symbol: 'btcusdt', price: +(price * 1.12).toFixed(2) });
    await control('/__fake/streams/push', { venue: 'binance', symbol: 'btcusdt', price: +(price + 1).toFixed(2) });
    await page.waitForFunction((p) => document.querySelector('[data-testid="legend-ohlc"]')?.textContent.includes(`C ${p.toFixed(2)}`), price + 1);
    await page.close();
  });

  it('pages older bars once at the left edge and keeps the same candles in view', async () => {
    await control('/__fake/reset', {});
    await control('/__fake/scenario', {
      markets: { binance: { BTCUSDT: btc, ETHUSDT: eth, SOLUSDT: sol } },
      streams: { binance: { rate: 0, prices: { BTCUSDT: btc.price } } },
    });
    const page = await open('mode=ws', { storage: { 'orbeline.chart-pane.ws-0': { tf: '1h', indicators: [], chartType: 'candles', compare: [], sessions: false } } });
    await loaded(page);
    const first = await bars(page);
    const box = await page.getByTestId('pane-chart').boundingBox();
    const y = box.y + box.height / 2;
    // Drag the chart to the right until its left edge reaches the first bar.
    for (let i = 0; i < 12 && (await pageRequests()).length === 0; i++) {
      await page.mouse.move(box.x + 80, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 120, y, { steps: 8 });
      await page.mouse.up();
    }
    await page.waitForFunction((n) => Number(document.querySelector('[data-pane="ws-0"]').getAttribute('data-bars')) > n, first);
    await frames(page);
    const view = await inView(page);
    const oldest = btc.intervals['1h'].at(-first).time;
    const now = await bars(page);
    const newest = btc.intervals['1h'].at(-now).time;
    // The view stays near the old left edge (the drag may carry it a little past), far from the
    // bars that came in before it.
    assert.ok(view.from >= oldest - 150 * H && view.from <= oldest + 12 * H, `view from ${view.from}, old first bar ${oldest}`);
    assert.ok(view.from - newest > 300 * H, `view from ${view.from}, new first bar ${newest}`);
    assert.equal((await pageRequests()).length, 1);
    assert.ok(await colouredPixels(page) > 200);
    await page.close();
  });

  it('switches layouts, follows multi-timeframe requests and saves a picture', async () => {
    const page = await open('mode=ws');
    await loaded(page);
    for (const [layout, n] of [['2v', 2], ['2h', 2], ['3', 3], ['4', 4], ['1', 1]]) {
      await page.locator(`[data-layout-button="${layout}"]`).click();
      await page.waitForFunction((k) => document.querySelectorAll('[data-pane]').length === k, n);
      assert.equal(await page.evaluate(() => window.chartHarness.panes()), n);
    }
    await page.locator('[data-layout-button="4"]').click();
    for (const id of ['ws-0', 'ws-1', 'ws-2', 'ws-3']) await loaded(page, id);
    await frames(page);
    for (const id of ['ws-1', 'ws-3']) assert.ok(await colouredPixels(page, id) > 50, `${id} draws`);
    await saveScreenshot(page, 'chart-workstation-four');

    await page.evaluate(() => window.chartHarness.ask({ symbol: 'ETH/USDT', timeframes: ['1d', '4h', '1h'] }));
    await page.waitForSelector('[data-testid="workstation"][data-layout="3"]');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-pane]')].map((e) => e.getAttribute('data-tf')).join() === '1d,4h,1h');
    assert.match(await page.locator('[data-pane="ws-1"] [data-testid="pane-legend"]').textContent(), /ETH\/USDT · 4h/);
    await page.evaluate(() => window.chartHarness.ask({ timeframe: '1h' }));
    await page.waitForSelector('[data-testid="workstation"][data-layout="1"]');

    await loaded(page);
    await frames(page);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      (async () => {
        await page.locator('[data-pane="ws-0"]').getByTestId('snapshot-menu').click();
        await page.getByTestId('save-image').click();
      })(),
    ]);
    assert.equal(download.suggestedFilename(), 'orbeline-ETH-USDT-1h.png');
    // The save says where the picture went.
    assert.match(await page.getByTestId('saved-image-notice').textContent(), /Picture downloaded/);
    const png = await (await download.createReadStream()).toArray().then((chunks) => Buffer.concat(chunks));
    const size = { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
    const chart = await page.getByTestId('pane-chart').boundingBox();
    assert.equal(size.width, Math.round(chart.width));
    assert.equal(size.height, Math.round(chart.height) + 44 + 52);
    await page.close();
  });

  it('keeps every pane\'s controls inside it, none over another, in split layouts at 1100x700', async () => {
    const settings = (tf) => ({ tf, indicators: ['volume:0', 'ema:21:close', 'bb:20,2:close', 'rsi:14:close', 'macd:12,26,9:close'], chartType: 'candles', compare: [], sessions: true });
    const page = await open('mode=ws', {
      viewport: { width: 1100, height: 700 },
      storage: {
        'orbeline.chart-pane.ws-0': settings('1h'), 'orbeline.chart-pane.ws-1': settings('4h'),
        'orbeline.chart-pane.ws-2': settings('15m'), 'orbeline.chart-pane.ws-3': settings('1d'),
      },
    });
    await loaded(page);
    for (const [layout, n] of [['2v', 2], ['2h', 2], ['3', 3], ['4', 4]]) {
      await page.locator(`[data-layout-button="${layout}"]`).click();
      await page.waitForFunction((k) => document.querySelectorAll('[data-pane]').length === k, n);
      for (let i = 0; i < n; i++) await loaded(page, `ws-${i}`);
      await page.waitForFunction((k) => document.querySelectorAll('[data-testid="drawing-toolbar"]').length === k, n);
      await frames(page);
      const problems = await page.evaluate(() => {
        const out = [];
        const box = (el) => el.getBoundingClientRect();
        const overlap = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
        for (const pane of document.querySelectorAll('[data-pane]')) {
          const id = pane.getAttribute('data-pane');
          const cell = box(pane.parentElement);
          const controls = pane.querySelectorAll('[data-testid="pane-header"] button, [data-testid="drawing-toolbar"], [data-testid="drawing-toolbar"] button, [data-testid="pane-legend"], [data-testid="session-status"]');
          for (const el of controls) {
            const r = box(el);
            if (r.width === 0 || r.height === 0) continue;
            if (r.left < cell.left - 1 || r.right > cell.right + 1 || r.top < cell.top - 1 || r.bottom > cell.bottom + 1) {
              out.push(`${id}: ${el.getAttribute('data-testid') ?? el.getAttribute('aria-label') ?? el.textContent} runs out of its pane`);
            }
          }
          const tools = pane.querySelector('[data-testid="drawing-toolbar"]');
          for (const sel of ['[data-testid="pane-legend"]', '[data-testid="session-status"]']) {
            const other = pane.querySelector(sel);
            if (tools && other && overlap(box(tools), box(other))) out.push(`${id}: the drawing tools cover ${sel}`);
          }
        }
        return out;
      });
      await saveScreenshot(page, `chart-layout-${layout}-1100x700`);
      assert.deepEqual(problems, [], `layout ${layout}`);
    }
    await page.close();
  });

  it('draws compared symbols, Heikin-Ashi bars and signals, in light and dark', async () => {
    const page = await open('mode=ws', {
      theme: 'light',
      storage: { 'orbeline.chart-pane.ws-0': { tf: '1h', indicators: ['volume:0'], chartType: 'candles', compare: ['ETH/USDT', 'SOL/USDT'], sessions: false } },
    });
    await loaded(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="compare-menu"]')?.textContent.includes('2'));
    await frames(page);
    await saveScreenshot(page, 'chart-compare-light');

    await page.getByTestId('chart-type').click();
    await page.getByTestId('type-heikin_ashi').click();
    await page.evaluate(() => window.chartHarness.signals('BTC/USDT', { rule: 'ema', params: [9, 21], name: 'EMA 9 / 21' }));
    await page.waitForFunction(() => /\d+ signals?/.test(document.querySelector('[data-testid="signals-pill"]')?.textContent ?? ''));
    await frames(page);
    await saveScreenshot(page, 'chart-heikin-ashi-signals-light');
    await page.close();

    const dark = await open('mode=ws', { storage: { 'orbeline.chart-pane.ws-0': { tf: '4h', indicators: ['macd:12,26,9:close'], chartType: 'heikin_ashi', compare: [], sessions: false } } });
    await loaded(dark);
    await dark.evaluate(() => window.chartHarness.signals('BTC/USDT', { rule: 'macd' }));
    await dark.waitForSelector('[data-testid="signals-pill"]');
    await frames(dark);
    await saveScreenshot(dark, 'chart-heikin-ashi-signals-dark');
    await dark.close();
  });

  it('shows the small dashboard chart read-only', async () => {
    const page = await open('mode=dashboard');
    await loaded(page, 'dashboard');
    await frames(page);
    assert.equal(await page.getByTestId('pane-header').count(), 0);
    assert.ok(await colouredPixels(page, 'dashboard') > 50);
    await saveScreenshot(page.getByTestId('dashboard-box'), 'chart-dashboard-pane');
    await page.close();
  });

  it('puts the stage beside the chat when there is room, else over the window; Escape minimises', async () => {
    const page = await open('mode=stage&chat=420');
    await page.evaluate(() => window.chartHarness.showStage());
    await page.waitForSelector('[data-testid="market-stage"][data-mode="side"]');
    await loaded(page);
    const stage = await page.getByTestId('market-stage').boundingBox();
    assert.equal(Math.round(stage.x), 420);
    assert.match(await page.getByTestId('stage-lead').textContent(), /agent's work on this chart/);
    await frames(page);
    await saveScreenshot(page, 'chart-stage-beside-chat');
    await page.getByTestId('stage-full').click();
    await page.waitForSelector('[data-testid="market-stage"][data-mode="full"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="market-stage"][data-mode="side"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="market-stage"]', { state: 'detached' });
    // The press on "Full screen" made the stage the user's.
    assert.deepEqual(await page.evaluate(() => window.chartHarness.stage()), { open: false, full: false, by: 'user' });
    await page.close();

    // Escape that deselects a drawing leaves the stage as it is; the next one leaves full screen.
    const selected = await open('mode=stage&chat=420');
    await selected.evaluate(() => window.chartHarness.showStage());
    await selected.waitForSelector('[data-testid="market-stage"][data-mode="side"]');
    await loaded(selected);
    await selected.getByTestId('stage-full').click();
    await selected.waitForSelector('[data-testid="market-stage"][data-mode="full"]');
    const id = await selected.evaluate((p) => window.chartHarness.drawSelected('BTC/USDT', p), btc.price);
    const chart = await selected.getByTestId('pane-chart').boundingBox();
    await selected.mouse.move(chart.x + chart.width / 2, chart.y + chart.height / 2);
    assert.deepEqual(await selected.evaluate(() => window.chartHarness.selection()), [id]);
    await selected.keyboard.press('Escape');
    assert.deepEqual(await selected.evaluate(() => window.chartHarness.selection()), []);
    assert.equal(await selected.getByTestId('market-stage').getAttribute('data-mode'), 'full');
    await selected.keyboard.press('Escape');
    await selected.waitForSelector('[data-testid="market-stage"][data-mode="side"]');
    await selected.close();

    const narrow = await open('mode=stage&chat=1000');
    await narrow.evaluate(() => window.chartHarness.showStage());
    await narrow.waitForSelector('[data-testid="market-stage"][data-mode="full"]');
    await loaded(narrow);
    await frames(narrow);
    await saveScreenshot(narrow, 'chart-stage-full');
    await narrow.close();
  });
});
