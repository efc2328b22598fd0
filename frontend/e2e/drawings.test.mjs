import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser, until } from './support.mjs';
import { walk as walkBars } from './bars.mjs';

// The drawing tools, bar replay and the agent's chart actions in Chromium on real canvas, with the
// fake venues (candles) and the fake backend (coinbase candles, replay history).
const H = 3600;
const walk = (count, seconds, seed, start) => walkBars(count, seconds, seed, start, { wick: 0.006, volume: 100 });

describe('drawings, replay and chart actions in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let markets;
  let backend;
  const hourly = walk(600, H, 5, 64_000);
  const btc = { price: hourly.at(-1).close, candles: hourly, intervals: { '1h': hourly } };

  before(async () => {
    markets = await startFakeMarkets({ scenario: { markets: { binance: { BTCUSDT: btc } }, streams: { binance: { rate: 0, prices: { BTCUSDT: btc.price } } }, clockOffsetMs: 0 } });
    backend = await startFakeBackend({ scenario: { markets: { coinbase: { 'BTC-USD': btc }, binance: { BTCUSDT: btc } }, history: { mode: 'ok' } } });
  });
  after(async () => {
    await markets?.close();
    await backend?.close();
  });

  // `language`: what the browser reports as its language (a web view started without a locale says "C").
  async function open(query, { theme = 'dark', viewport = { width: 1400, height: 760 }, language = null } = {}) {
    const page = await served.newPage();
    await page.setViewportSize(viewport);
    const m = markets.url;
    await page.addInitScript(([m, b, theme, language]) => {
      if (language) Object.defineProperty(Navigator.prototype, 'language', { get: () => language, configurable: true });
      window.__ORBELINE_CONFIG__ = { apiBase: b, hosts: { binanceRest: `${m}/binance`, binanceStream: `${m.replace('http', 'ws')}/binance`, quoteService: `${m}/yahoo` } };
      if (!sessionStorage.getItem('seeded')) {
        localStorage.clear();
        localStorage.setItem('orbeline.theme', theme);
        sessionStorage.setItem('seeded', '1');
      }
    }, [m, backend.url, theme, language]);
    await page.goto(`${served.url}/?fixture=drawings&${query}`);
    return page;
  }

  const loaded = (page, pane) => page.waitForFunction((id) => {
    const el = document.querySelector(`[data-pane="${id}"]`);
    return el && el.getAttribute('data-loading') === 'false' && Number(el.getAttribute('data-bars')) > 0;
  }, pane);
  const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const box = async (page, pane) => page.locator(`[data-pane="${pane}"] [data-testid="pane-chart"]`).boundingBox();
  const list = (page) => page.evaluate(() => window.drawHarness.list('BTC/USDT'));
  const pixelsOf = (page, pane, rgb) => page.evaluate(([id, [r, g, b]]) => {
    let count = 0;
    for (const canvas of document.querySelectorAll(`[data-pane="${id}"] canvas`)) {
      const ctx = canvas.getContext('2d');
      if (!ctx || !canvas.width || !canvas.height) continue;
      const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 0; i < data.length; i += 4) if (Math.abs(data[i] - r) < 10 && Math.abs(data[i + 1] - g) < 10 && Math.abs(data[i + 2] - b) < 10 && data[i + 3] > 200) count++;
    }
    return count;
  }, [pane, rgb]);
  // Pixels of the replay chart in the theme's up and down candle colours.
  const candlePixels = (page) => page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    const colours = ['--pos-rgb', '--neg-rgb'].map((v) => style.getPropertyValue(v).trim().split(/\s+/).map(Number));
    let count = 0;
    for (const canvas of document.querySelectorAll('[data-testid="replay-chart"] canvas')) {
      const ctx = canvas.getContext('2d');
      if (!ctx || !canvas.width || !canvas.height) continue;
      const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] > 200 && colours.some(([r, g, b]) => Math.abs(data[i] - r) < 10 && Math.abs(data[i + 1] - g) < 10 && Math.abs(data[i + 2] - b) < 10)) count++;
      }
    }
    return count;
  });
  const tool = (page, pane, name) => page.locator(`[data-pane="${pane}"] [data-testid="pick-${name}"]`);
  async function choose(page, group, name) {
    await page.locator('[data-pane="dw-a"] [data-testid="more-' + group + '"]').click();
    await tool(page, 'dw-a', name).click();
  }

  it('draws a trend line, a rectangle and a long position, snaps to OHLC, copies, undoes and edits text', async () => {
    const page = await open('mode=pair');
    await loaded(page, 'dw-a');
    await loaded(page, 'dw-b');
    await frames(page);
    const b = await box(page, 'dw-a');
    const at = (fx, fy) => [b.x + b.width * fx, b.y + b.height * fy];

    // Trend line: press, drag, release.
    await choose(page, 'lines', 'trendline');
    await page.mouse.move(...at(0.3, 0.3));
    await page.mouse.down();
    await page.mouse.move(...at(0.45, 0.5), { steps: 5 });
    await page.mouse.up();
    // Rectangle: click, click.
    await choose(page, 'shapes', 'rect');
    await page.mouse.click(...at(0.5, 0.3));
    await page.mouse.move(...at(0.6, 0.45), { steps: 3 });
    await page.mouse.click(...at(0.6, 0.45));
    // Long position: one click.
    await choose(page, 'plan', 'long');
    await page.mouse.click(...at(0.65, 0.6));
    let drawn = await list(page);
    assert.deepEqual(drawn.map((d) => d.kind), ['trendline', 'rect', 'long']);
    assert.equal(drawn[2].points.length, 3);
    assert.ok(drawn[2].points[2].price > drawn[2].points[0].price && drawn[2].points[1].price < drawn[2].points[0].price);
    assert.equal((await page.evaluate(() => window.drawHarness.state())).tool, 'cursor');

    // The same market on another venue shows them.
    await frames(page);
    assert.ok(await pixelsOf(page, 'dw-b', [41, 98, 255]) > 50, 'the coinbase pane draws the blue drawings');

    // Magnet: a click between bars lands on the nearest bar's open, high, low or close.
    await page.locator('[data-pane="dw-a"] [data-testid="tool-magnet"]').click();
    await choose(page, 'lines', 'hline');
    await page.mouse.click(...at(0.33, 0.42));
    drawn = await list(page);
    const hline = drawn.at(-1);
    assert.equal(hline.kind, 'hline');
    const bar = hourly.find((c) => c.time === hline.points[0].time);
    assert.ok(bar, 'snapped to a bar time');
    assert.ok([bar.open, bar.high, bar.low, bar.close].includes(hline.points[0].price), 'snapped to an OHLC value');
    await page.locator('[data-pane="dw-a"] [data-testid="tool-magnet"]').click();

    // Ctrl-drag of the selected rectangle leaves it and moves a copy; Ctrl+Z and Ctrl+Y.
    const rect = drawn.find((d) => d.kind === 'rect');
    const rectCentre = at(0.55, 0.375);
    await page.mouse.click(...rectCentre);
    assert.deepEqual((await page.evaluate(() => window.drawHarness.state())).selection, [rect.id]);
    await page.keyboard.down('Control');
    await page.mouse.move(...rectCentre);
    await page.mouse.down();
    await page.mouse.move(rectCentre[0] + 60, rectCentre[1] + 40, { steps: 6 });
    await page.mouse.up();
    await page.keyboard.up('Control');
    drawn = await list(page);
    assert.equal(drawn.filter((d) => d.kind === 'rect').length, 2);
    assert.deepEqual(drawn.find((d) => d.id === rect.id).points, rect.points, 'the original stays');
    await saveScreenshot(page, 'drawings-copy-style-bar');
    await page.keyboard.press('Control+z');
    assert.equal((await list(page)).filter((d) => d.kind === 'rect').length, 1);
    await page.keyboard.press('Control+y');
    assert.equal((await list(page)).filter((d) => d.kind === 'rect').length, 2);

    // Text: placed, typed, committed; Delete removes the selection.
    await choose(page, 'notes', 'text');
    await page.mouse.click(...at(0.2, 0.7));
    const editor = page.getByTestId('drawing-text-editor');
    await editor.fill('Breakout <b>watch</b>');
    await editor.press('Enter');
    drawn = await list(page);
    assert.equal(drawn.at(-1).text, 'Breakout <b>watch</b>');
    await page.mouse.move(...at(0.2, 0.7));
    await page.keyboard.press('Delete');
    assert.equal((await list(page)).some((d) => d.kind === 'text'), false);

    // Context menu on the trend line.
    await page.mouse.click(...at(0.375, 0.4), { button: 'right' });
    await page.getByTestId('drawing-menu').waitFor();
    await saveScreenshot(page, 'drawings-context-menu');
    await page.keyboard.press('Escape');
    await page.close();
  });

  for (const theme of ['dark', 'light']) {
    it(`draws every kind on one chart (${theme})`, async () => {
      const page = await open('mode=pair', { theme });
      await loaded(page, 'dw-a');
      const last = hourly.at(-1);
      const t = (bars) => last.time - bars * H;
      const p = (k) => last.close * k;
      await page.evaluate(([t, p]) => {
        const now = (n) => t[n];
        const make = (kind, points, extra = {}) => ({ kind, points, ...extra });
        const put = [
          make('trendline', [{ time: now(0), price: p[0] }, { time: now(1), price: p[1] }]),
          make('ray', [{ time: now(2), price: p[2] }, { time: now(3), price: p[3] }]),
          make('extended', [{ time: now(4), price: p[4] }, { time: now(5), price: p[5] }]),
          make('arrow', [{ time: now(6), price: p[6] }, { time: now(7), price: p[7] }]),
          make('hline', [{ time: now(0), price: p[8] }], { text: 'Support' }),
          make('hray', [{ time: now(8), price: p[9] }]),
          make('vline', [{ time: now(9), price: 0 }]),
          make('crossline', [{ time: now(10), price: p[10] }]),
          make('channel', [{ time: now(11), price: p[11] }, { time: now(12), price: p[12] }, { time: now(11), price: p[13] }]),
          make('fib', [{ time: now(13), price: p[14] }, { time: now(14), price: p[15] }]),
          make('fibext', [{ time: now(15), price: p[16] }, { time: now(16), price: p[17] }, { time: now(17), price: p[18] }]),
          make('rect', [{ time: now(18), price: p[19] }, { time: now(19), price: p[20] }], { text: 'Zone' }),
          make('ellipse', [{ time: now(20), price: p[21] }, { time: now(21), price: p[22] }]),
          make('triangle', [{ time: now(22), price: p[23] }, { time: now(23), price: p[24] }, { time: now(24), price: p[25] }]),
          make('brush', [0, 1, 2, 3, 4, 5].map((i) => ({ time: now(25) + i * 3600, price: p[26] * (1 + Math.sin(i) * 0.003) }))),
          make('long', [{ time: now(26), price: p[27] }, { time: now(27), price: p[28] }, { time: now(27), price: p[29] }]),
          make('short', [{ time: now(28), price: p[30] }, { time: now(29), price: p[31] }, { time: now(29), price: p[32] }]),
          make('pricerange', [{ time: now(30), price: p[33] }, { time: now(31), price: p[34] }]),
          make('daterange', [{ time: now(32), price: p[35] }, { time: now(33), price: p[36] }]),
          make('measure', [{ time: now(34), price: p[37] }, { time: now(35), price: p[38] }]),
          make('text', [{ time: now(36), price: p[39] }], { text: 'Note <script>' }),
          make('emoji', [{ time: now(37), price: p[40] }], { text: '🚀' }),
          make('callout', [{ time: now(38), price: p[41] }, { time: now(39), price: p[42] }], { text: 'Callout' }),
        ];
        window.drawHarness.set({ bySymbol: {} });
        for (const d of put) window.drawHarness.placeRaw(d);
      }, [[
        t(140), t(110), t(135), t(120), t(100), t(90), t(95), t(85), t(40), t(60), t(115), t(75), t(125), t(105), t(70), t(55),
        t(50), t(45), t(38), t(35), t(25), t(30), t(20), t(28), t(18), t(12), t(65), t(-15), t(10), t(-12), t(6), t(-4), t(2), t(-2),
        t(8), t(2), t(15), t(4), t(9), t(3), t(30), t(22), t(-6),
      ], [
        0.98, 1.0, 0.985, 0.99, 1.01, 1.02, 0.975, 0.965, 1.015, 0.995, 1.005, 0.97, 0.975, 0.985, 0.96, 1.0, 0.99, 1.01, 0.995,
        1.02, 1.03, 0.95, 0.96, 0.955, 0.97, 0.965, 1.025, 1.0, 0.99, 1.02, 1.0, 1.01, 0.98, 0.99, 1.005, 1.02, 1.02, 0.99, 1.0,
        1.03, 1.035, 0.96, 0.97,
      ].map(p)]);
      await frames(page);
      await page.evaluate(() => window.drawHarness.set({ selection: [window.drawHarness.list('BTC/USDT').find((d) => d.kind === 'long').id] }));
      await frames(page);
      await saveScreenshot(page, `drawings-every-kind-${theme}`);
      await page.close();
    });
  }

  it('replays from the date picker: draws the candles, steps, plays, buys, sells and exits', async () => {
    const page = await open('mode=pair', { language: 'C' });
    await loaded(page, 'dw-a');
    await page.locator('[data-pane="dw-a"] [data-testid="replay-button"]').click();
    const from = new Date(Date.now() - 10 * 86_400_000).toISOString().slice(0, 10);
    await page.getByTestId('replay-date').fill(from);
    await page.getByTestId('replay-start').click();
    const chart = page.getByTestId('replay-chart');
    await chart.waitFor();
    const cursor = async () => Number(await chart.getAttribute('data-cursor'));
    const start = await cursor();
    const session = await page.evaluate(() => window.drawHarness.replay().session);
    assert.equal(session.fromMs, Date.parse(`${from}T00:00:00Z`));
    assert.equal(session.exchange, 'binance');
    // The candles up to the cursor are drawn, not only the controls.
    await until(async () => (await candlePixels(page)) > 500, 'the replay chart drawing its candles');
    await page.getByTestId('replay-step').click();
    assert.equal(await cursor(), start + 1);
    await page.getByTestId('replay-speed-10').click();
    await page.getByTestId('replay-play').click();
    await page.waitForFunction((c) => Number(document.querySelector('[data-testid="replay-chart"]').getAttribute('data-cursor')) >= c + 3, start + 1);
    await page.getByTestId('replay-play').click();
    await page.getByTestId('replay-buy').click();
    assert.equal(await page.getByTestId('replay-sell').textContent(), 'Close');
    for (let i = 0; i < 5; i++) await page.getByTestId('replay-step').click();
    await page.getByTestId('replay-sell').click();
    await page.getByTestId('replay-sell').click();
    for (let i = 0; i < 4; i++) await page.getByTestId('replay-step').click();
    await page.getByTestId('replay-buy').click();
    const state = await page.evaluate(() => window.drawHarness.replay().session.state.trades);
    assert.deepEqual(state.map((t) => [t.side, t.exit !== undefined]), [['long', true], ['short', true]]);
    assert.match(await page.getByTestId('replay-pnl').textContent(), /2 trades, \d won/);
    await frames(page);
    assert.ok(await candlePixels(page) > 500, 'the replay chart still draws its candles');
    await saveScreenshot(page, 'replay-with-trades');
    await page.getByTestId('replay-exit').click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="replay-chart"]'));
    await page.close();
  });

  it('carries out the agent\'s chart actions and reports what is on screen; shows backtest marks', async () => {
    const page = await open('mode=ws');
    await loaded(page, 'ws-0');
    const act = (action, args, id) => page.evaluate(([a, b, c]) => window.drawHarness.act(a, b, c), [action, args, id]);
    const last = hourly.at(-1);
    let report = await act('draw_on_chart', { drawings: [
      { type: 'support', price: last.close * 0.985, label: 'Support' },
      { type: 'resistance', price: last.close * 1.015, label: 'Resistance' },
      { type: 'zone', price: last.close * 0.995, price2: last.close * 1.002, time: last.time - 40 * H, label: 'Demand <zone>' },
      { type: 'long', entry: last.close, stop: last.close * 0.99, target: last.close * 1.02 },
      { type: 'trend line', points: [{ time: last.time - 80 * H, price: last.close * 0.975 }, { time: last.time - 10 * H, price: last.close * 0.99 }] },
    ] }, 'a1');
    assert.deepEqual(report, { applied: true, detail: '5 marks placed on BTC/USDT', screen: { symbol: 'BTC/USDT', timeframe: '1h', exchange: 'binance', charts: 1, indicators: ['Volume'], chart_type: 'candles' } });
    await frames(page);
    await saveScreenshot(page, 'agent-drawings');

    report = await act('set_chart', { timeframes: ['1d', '4h', '1h', '15m', '5m'] }, 'a2');
    assert.equal(report.applied, true);
    assert.equal(report.screen.charts, 4);
    report = await act('set_chart', { layout: 'single', timeframe: '1h' }, 'a3');
    assert.equal(report.screen.charts, 1);

    report = await act('clear_chart_drawings', {}, 'a4');
    assert.equal(report.detail, '5 of your marks removed from BTC/USDT');
    assert.equal((await page.evaluate(() => window.drawHarness.list('BTC/USDT'))).length, 0);

    await page.evaluate((times) => window.drawHarness.backtest(JSON.stringify({
      name: 'EMA cross', symbols: ['BTC/USD'], timeframe: '1h',
      trades: [
        { side: 'long', entry_time: times[0], exit_time: times[1], pnl_pct: 2.4 },
        { side: 'short', entry_time: times[2], exit_time: times[3], pnl_pct: -1.1 },
        { side: 'long', entry_time: times[4], exit_time: times[5], pnl_pct: 0.8 },
      ],
    }), 'bt2'), [60, 45, 40, 30, 20, 8].map((n) => new Date((last.time - n * H + 1620) * 1000).toISOString().slice(0, 16).replace('T', ' ')));
    await frames(page);
    await saveScreenshot(page, 'backtest-marks');

    const from = Date.now() - 5 * 86_400_000;
    report = await act('start_replay', { from: Math.floor(from / 1000), speed: 3 }, 'a5');
    assert.equal(report.applied, true);
    await page.getByTestId('replay-chart').waitFor();
    const session = await page.evaluate(() => window.drawHarness.replay().session);
    assert.equal(session.speed, 1);
    assert.equal(session.paneId, 'ws-0');
    assert.deepEqual(await act('start_replay', { from: '1999-12-01' }, 'a6'), { applied: false, detail: 'start_replay needs a past date in from', screen: report.screen });
    await page.close();
  });

  it('removes the assistant\'s drawings from the small chart', async () => {
    const page = await open('mode=dashboard');
    await loaded(page, 'dashboard');
    await page.evaluate(() => {
      window.drawHarness.placeRaw({ kind: 'hline', points: [{ time: 1, price: 1 }] });
      window.drawHarness.place('BTC/USDT', [{ type: 'support', price: 70000 }, { type: 'resistance', price: 72000 }]);
    });
    const button = page.getByTestId('remove-agent-drawings');
    assert.equal(await button.textContent(), "Remove the assistant's 2 drawings");
    await saveScreenshot(page.getByTestId('dashboard-box'), 'dashboard-agent-drawings');
    await button.click();
    await button.waitFor({ state: 'detached' });
    assert.deepEqual((await list(page)).map((d) => d.source), ['user']);
    await page.close();
  });
});
