import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser, until } from './support.mjs';

// The account panel and the header's account controls in Chromium: the real stores against the
// fake backend, in both themes.
describe('account dashboard in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(async () => {
    await backend?.close();
  });

  const control = (path, body) =>
    fetch(`${backend.url}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());

  const now = Date.now();
  const daysAgo = (d) => now - d * 86_400_000;
  const PAPER_OKX = {
    exchange: 'okx', testnet: true, accountId: 'p1', name: 'OKX Paper',
    balances: [
      { asset: 'USDT', free: 1200, locked: 0, usd_value: 1200 },
      { asset: 'BTC', free: 0.02, locked: 0, usd_value: 1300 },
      { asset: 'ETH', free: 0.5, locked: 0, usd_value: 1600 },
      { asset: 'SOL', free: 3, locked: 0, usd_value: 450 },
      { asset: 'DOGE', free: 2, locked: 0, usd_value: 0.6 },
    ],
    total_usd: 4550.6,
    orders: [
      { id: 'a', symbol: 'BTC/USDT', side: 'buy', type: 'limit', qty: 0.01, price: 61000, status: 'open', timestamp_ms: now },
      { id: 'b', symbol: 'ETH/USDT', side: 'sell', type: 'stop_loss', qty: 0.5, price: null, trigger_price: 2900, status: 'open', timestamp_ms: now },
      { id: 'c', symbol: 'SOL/USDT', side: 'sell', type: 'take_profit', qty: 3, price: 180, status: 'open', timestamp_ms: now },
      { id: 'd', symbol: 'DOGE/USDT', side: 'buy', type: 'market', qty: 100, price: 0.123456, trigger_price: 0.12, status: 'open', timestamp_ms: now },
      { id: 'e', symbol: 'XRP/USDT', side: 'buy', type: 'trailing', qty: 10, price: 2.5, status: 'open', timestamp_ms: now },
    ],
    daily_pnl: { pnl_usd: -42.5, method: 'native', net_transfers_usd: 0 },
    snapshots: [
      { timestamp_ms: daysAgo(20), total_usd: 4000 },
      { timestamp_ms: daysAgo(10), total_usd: 4300 },
      { timestamp_ms: daysAgo(3), total_usd: 4450 },
      { timestamp_ms: daysAgo(1), total_usd: 4500 },
    ],
    entry_prices: { BTC: 60000, ETH: 3000 },
  };
  const MARGIN = {
    exchange: 'exness', testnet: true, accountId: 'mt1', name: 'Exness Demo', connection_type: 'mt5_cloud', isMt5: true,
    login: '5551234', server: 'Exness-MT5Trial',
  };
  const MARGIN_LOADED = {
    ...MARGIN,
    balances: [{ asset: 'USD', free: 9500, locked: 500, usd_value: 10000, total: 10000 }],
    total_usd: 10120,
    positions: [
      { symbol: 'EURUSD', side: 'buy', qty: 1, avg_price: 1.08, current_price: 1.0812, pnl: 120, notional: 108120 },
      { symbol: 'XAUUSD', side: 'sell', qty: 0.1, avg_price: 2400, current_price: 2410, pnl: -100, notional: 24100 },
    ],
  };
  const OTHERS = [
    { exchange: 'binance', testnet: false, accountId: 'b1', name: 'Binance Main', balances: [] },
    { exchange: 'kraken', testnet: false, accountId: 'k1', name: 'Kraken Spot', balances: [] },
  ];

  async function scenario(accounts, extra = {}) {
    await control('/__fake/scenario', { exchanges: { accounts }, ...extra });
    await control('/__fake/reset', {});
  }

  const CLOSED = 'http://127.0.0.1:1';
  const CONFIG = {
    hosts: {
      binanceRest: CLOSED, binanceUsRest: CLOSED, coinbaseRest: CLOSED, krakenRest: CLOSED, okxWeb: CLOSED, bybitRest: CLOSED,
      quoteService: CLOSED, binanceStream: CLOSED.replace('http', 'ws'), binanceUsStream: CLOSED.replace('http', 'ws'),
      bybitStream: CLOSED.replace('http', 'ws'), coinbaseAdvancedWs: CLOSED.replace('http', 'ws'),
      coinbaseExchangeWs: CLOSED.replace('http', 'ws'), krakenWs: CLOSED.replace('http', 'ws'), okxWs: CLOSED.replace('http', 'ws'),
    },
  };
  /** The dashboard in the suite's page; `page`: a page of its own (a clock of its own) to load it in. */
  async function open(theme, page = null, language = null) {
    const config = { apiBase: backend.url, ...CONFIG };
    const storage = { 'orbeline.auth-token': 'browser-token', ...(language ? { vorn_app_language: language } : {}) };
    if (!page) return await served.mount('fixture=dashboard', { colorScheme: theme, reducedMotion: 'reduce', config, storage });
    await page.emulateMedia({ colorScheme: theme, reducedMotion: 'reduce' });
    await page.addInitScript(([c, s]) => {
      window.__ORBELINE_CONFIG__ = c;
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, [config, storage]);
    await page.goto(`${served.url}/?fixture=dashboard`);
    return page;
  }

  const scene = (page, s) => page.evaluate((x) => window.harnessDashboard.scene(x), s);
  const text = (page, id) => page.getByTestId(id).first().innerText();

  for (const theme of ['dark', 'light']) {
    it(`${theme}: loading, no account, needs re-auth`, async () => {
      await scenario([]);
      const page = await open(theme);
      // Until the first list arrives (the page may already have read an empty one).
      await page.evaluate(() => window.harnessDashboard.unload());
      await page.getByTestId('dashboard-loading').waitFor();
      await saveScreenshot(page.getByTestId('panel'), `dashboard-loading-${theme}`);
      await scene(page, { exchange: 'okx', accountId: 'p1' });
      await page.getByTestId('dashboard-no-account').waitFor();
      await saveScreenshot(page, `dashboard-no-account-${theme}`);

      await scenario([{ ...PAPER_OKX, connection_status: 'needs_reauth' }]);
      await scene(page, { exchange: 'okx', accountId: 'p1' });
      const reauth = page.getByTestId('dashboard-reauth');
      await reauth.waitFor();
      assert.match(await reauth.innerText(), /OKX Paper connection lost/);
      await reauth.getByRole('button', { name: 'Reconnect' }).click();
      await saveScreenshot(page, `dashboard-reauth-${theme}`);
    });

    it(`${theme}: a spot paper account with holdings, orders, budgets and a stopped strip; privacy; the position dialog`, async () => {
      await scenario([PAPER_OKX, ...OTHERS]);
      const page = await open(theme);
      await scene(page, { exchange: 'okx', accountId: 'p1', email: 'sam@example.com', stopped: { 'okx#testnet#p1': { reason: 'Daily loss limit reached' } } });
      await page.getByTestId('equity-value').waitFor();
      await page.getByTestId('holding-row').nth(2).waitFor();
      assert.equal(await page.getByTestId('holding-row').count(), 3);
      assert.match(await text(page, 'equity-value'), /\$4,550\.60/);
      assert.match(await text(page, 'cash-value'), /^1,200\.00 USDT$/);
      assert.match(await text(page, 'today-value'), /−\$42\.50/);
      assert.match(await text(page, 'dust-link'), /\+ 1 small balances under \$1/);
      assert.match(await text(page, 'stopped-strip'), /Daily loss limit reached on OKX Paper/);
      assert.equal(await page.getByTestId('order-row').count(), 4);
      assert.deepEqual(await page.getByTestId('order-badge').allInnerTexts(), ['LIMIT', 'SL', 'TP', 'STOP']);
      // 30-day result from 4000: +550.60
      await page.waitForFunction(() => document.querySelector('[data-testid="month-value"]')?.textContent?.includes('+$550.60'));
      // BTC bought at 60,000, now worth 65,000 apiece
      const btc = page.locator('[data-testid="holding-row"][data-symbol="BTC/USDT"]');
      assert.match(await btc.getByTestId('holding-pnl').innerText(), /\+\$100\.00 \(\+8\.3%\)/);
      assert.equal(await page.locator('[data-testid="holding-row"][data-symbol="SOL/USDT"]').getByTestId('holding-pnl').innerText(), '--');
      await saveScreenshot(page, `dashboard-spot-${theme}`);

      assert.equal(await page.getByTestId('privacy-toggle').getAttribute('aria-label'), 'Hide balances (Privacy mode)');
      await page.getByTestId('privacy-toggle').click();
      assert.equal(await text(page, 'total-equity'), '****');
      assert.equal(await text(page, 'holding-worth'), '****');
      // The budgets' shares would give the amounts away.
      assert.equal(await text(page, 'budget-exposure-share'), '****');
      assert.equal(await text(page, 'budget-daily-share'), '****');
      assert.equal(await page.getByRole('button', { name: 'Show balances' }).count(), 1);
      await saveScreenshot(page.getByTestId('panel'), `dashboard-privacy-${theme}`);
      await page.getByTestId('privacy-toggle').click();

      await btc.click();
      const dialog = page.getByTestId('position-dialog');
      await dialog.waitFor();
      assert.match(await dialog.innerText(), /No thesis recorded/);
      await saveScreenshot(page, `dashboard-position-${theme}`);
      await dialog.getByRole('button', { name: 'Close position' }).click();
      await page.getByTestId('close-body').waitFor();
      assert.match(await text(page, 'close-body'), /The agent will close 0\.02 BTC\/USDT at current bid\. Estimated realization: \+\$100\.00\./);
      await saveScreenshot(page, `dashboard-close-confirm-${theme}`);
      await page.getByRole('button', { name: 'Confirm close' }).click();
      await page.getByTestId('position-dialog').waitFor({ state: 'detached' });
      assert.match(await page.evaluate(() => window.harnessDashboard.pending()), /^Close my BTC\/USDT position on OKX \(0\.02 BTC\/USDT\)/);
    });

    it(`${theme}: a margin account connecting, then loaded`, async () => {
      await scenario([{ ...MARGIN, balances: [], total_usd: 0, answer: { status: 'connecting', reconnecting: true } }]);
      const page = await open(theme);
      await scene(page, { exchange: 'exness', accountId: 'mt1' });
      await page.getByTestId('syncing').waitFor();
      assert.match(await text(page, 'total-equity'), /Connecting to broker/);
      await saveScreenshot(page.getByTestId('panel'), `dashboard-margin-connecting-${theme}`);

      // One position the broker sent without a symbol: the rest are drawn, and the panel says so.
      await scenario([{ ...MARGIN_LOADED, positions: [...MARGIN_LOADED.positions, { symbol: null, side: 'buy', qty: 1, avg_price: 1 }] }]);
      await page.evaluate(() => window.harnessDashboard.refresh());
      await page.getByTestId('broker-row').nth(1).waitFor();
      await page.getByTestId('equity-value').waitFor();
      assert.match(await text(page, 'equity-value'), /\$10,120\.00/);
      assert.match(await text(page, 'margin-figures'), /Free margin\s+\$9,500\.00/i);
      assert.equal(await text(page, 'positions-unreadable'), 'Some positions could not be read (1).');
      assert.equal(await page.getByTestId('broker-row').count(), 2);
      await saveScreenshot(page.getByTestId('panel'), `dashboard-margin-${theme}`);
    });

    it(`${theme}: the account dialog signed in and out, the switcher menu, the deletion card`, async () => {
      await scenario([PAPER_OKX, ...OTHERS, MARGIN_LOADED], { deleteMe: { status: 500, body: { error: 'boom' } } });
      const page = await open(theme);
      await scene(page, { exchange: 'okx', accountId: 'p1', email: 'sam.lee@example.com' });
      await page.getByTestId('account-switcher').click();
      await page.getByTestId('switcher-filter').waitFor();
      await page.getByTestId('switcher-filter').fill('okx');
      assert.equal(await page.getByTestId('switcher-row').count(), 1);
      await page.getByTestId('switcher-filter').fill('');
      await saveScreenshot(page, `switcher-menu-${theme}`);
      await page.getByTestId('switcher-row').nth(1).click();
      await page.getByTestId('switch-confirm').waitFor();
      await saveScreenshot(page, `switch-confirm-${theme}`);
      await page.getByRole('button', { name: 'Cancel' }).click();

      assert.match(await text(page, 'account-chip'), /sam\.lee/);
      await page.getByTestId('account-chip').click();
      await page.getByTestId('account-signed-in').waitFor();
      await saveScreenshot(page, `account-modal-signed-in-${theme}`);
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: 'Request Deletion' }).click();
      await page.getByRole('button', { name: 'Send request' }).click();
      await page.locator('[data-testid="account-deletion"][data-state="failed"]').waitFor();
      await saveScreenshot(page.getByTestId('account-deletion'), `deletion-failed-${theme}`);
      await control('/__fake/scenario', { exchanges: { accounts: [PAPER_OKX] } });
      await page.getByRole('button', { name: 'Send request' }).click();
      await page.locator('[data-testid="account-deletion"][data-state="sent"]').waitFor();
      await saveScreenshot(page.getByTestId('account-deletion'), `deletion-sent-${theme}`);
      const deletes = (await control('/__fake/requests')).filter((r) => r.method === 'DELETE' && r.path === '/me');
      assert.equal(deletes.length, 2);
      assert.equal(deletes[0].headers.authorization, 'Bearer browser-token');

      await scene(page, { exchange: 'okx', accountId: 'p1', email: null });
      await page.getByTestId('account-chip').click();
      await page.getByTestId('account-signed-out').waitFor();
      await saveScreenshot(page, `account-modal-signed-out-${theme}`);
    });
  }

  // The account panel is a quarter of the window: 275 px at the 1100 px minimum, 360 px at 1440 px.
  for (const [width, textSize, language] of [[275, '100%', 'en'], [360, '100%', 'en'], [275, '130%', 'en'], [360, '100%', 'de'], [275, '130%', 'de']]) {
    it(`figures fit a ${width} px panel at ${textSize} text in ${language}: wrapped, never cut, no sideways scroll`, async () => {
      const account = {
        ...PAPER_OKX,
        balances: [{ asset: 'USDT', free: 8200, locked: 0, usd_value: 8200 }, { asset: 'BTC', free: 0.02, locked: 0, usd_value: 1800 }],
        total_usd: 10000, orders: PAPER_OKX.orders.slice(0, 2), daily_pnl: { pnl_usd: 42.5, method: 'native', net_transfers_usd: 0 },
      };
      await scenario([account]);
      const page = await open('dark', null, language);
      await page.evaluate(([w, size]) => {
        document.querySelector('[data-testid="panel"]').style.width = `${w}px`;
        document.documentElement.style.fontSize = size;
      }, [width, textSize]);
      await scene(page, { exchange: 'okx', accountId: 'p1' });
      await page.getByTestId('equity-value').waitFor();
      await page.getByTestId('holding-row').first().waitFor();
      const faults = await page.evaluate(() => {
        const out = [];
        const board = document.querySelector('[data-testid="account-dashboard"]');
        if (board.scrollWidth > board.clientWidth + 1) out.push(`the panel scrolls sideways (${board.scrollWidth} > ${board.clientWidth})`);
        for (const section of ['portfolio-section', 'risk-section', 'positions-section', 'orders-section']) {
          for (const el of document.querySelectorAll(`[data-testid="${section}"] *`)) {
            if (el instanceof HTMLElement && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) out.push(`cut: "${el.textContent}" (${el.scrollWidth} > ${el.clientWidth})`);
          }
        }
        const overlap = (a, b) => a && b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        const equity = document.querySelector('[data-testid="total-equity"] [data-testid="equity-value"]')?.getBoundingClientRect();
        const spark = document.querySelector('[data-testid="sparkline"], [data-testid="sparkline-empty"]')?.getBoundingClientRect();
        if (overlap(equity, spark)) out.push('the equity runs into the sparkline');
        // At the normal text size no figure of the position table breaks inside itself.
        if (document.documentElement.style.fontSize === '100%') {
          for (const cell of document.querySelectorAll('[data-testid="positions-section"] td')) {
            const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
              for (const match of node.textContent.matchAll(/\S+/g)) {
                const word = document.createRange();
                word.setStart(node, match.index);
                word.setEnd(node, match.index + match[0].length);
                const lines = new Set([...word.getClientRects()].map((r) => Math.round(r.top)));
                if (lines.size > 1) out.push(`broken: "${match[0]}"`);
              }
            }
          }
        }
        const heads = [...document.querySelectorAll('[data-testid="positions-section"] th')].filter((th) => th.offsetWidth > 0).map((th) => {
          const words = document.createRange();
          words.selectNodeContents(th);
          return words.getBoundingClientRect();
        });
        for (let i = 1; i < heads.length; i += 1) if (heads[i].left < heads[i - 1].right + 4) out.push(`column heads ${i - 1} and ${i} run together`);
        return out;
      });
      await saveScreenshot(page.getByTestId('panel'), `dashboard-fit-${width}px-${textSize.replace('%', '')}-${language}`);
      assert.deepEqual(faults, []);
    });
  }

  it('while /live carries the account, its queries poll every 30 s', async () => {
    const key = 'okx#testnet#p1';
    const snapshot = { balances: PAPER_OKX.balances, total_usd: 4600, daily_pnl: { pnl_usd: 10, method: 'native' } };
    await scenario([PAPER_OKX], {
      live: { onSubscribe: { [`account:${key}`]: [{ type: 'account', exchangeKey: key, full: true, data: snapshot }] } },
    });
    const clocked = await served.pausedClockPage();
    // Counts the page's requests, so the log below is cleared only once none is on its way.
    await clocked.addInitScript(() => {
      const send = window.fetch.bind(window);
      const counts = { started: 0, settled: 0 };
      window.__requests = counts;
      window.fetch = (...args) => {
        counts.started += 1;
        return send(...args).finally(() => { counts.settled += 1; });
      };
    });
    const page = await open('dark', clocked);
    await scene(page, { exchange: 'okx', accountId: 'p1' });
    await page.waitForFunction((k) => window.harnessDashboard.live(k).healthy, key);
    await page.waitForFunction(() => document.querySelector('[data-testid="equity-value"]')?.textContent?.includes('4,600'));
    // Each query loads at mount and, when its period changes from 10 s to 30 s as /live turns
    // healthy, once more at once; on a slow machine /live can be healthy before the queries mount,
    // and then the mount's load is the only one. With the page's clock standing still nothing else
    // sends: once every load has reached the fake and none is on its way, the log is cleared, so
    // neither counts as a poll.
    const paths = ['/exchanges/okx/account', '/exchanges/okx/open-orders', '/exchanges/okx/daily-pnl'];
    const sentSoFar = async () => {
      const list = await control('/__fake/requests');
      return {
        polls: paths.map((path) => list.filter((r) => r.kind === 'http' && r.path === path).length),
        pings: list.filter((r) => r.kind === 'ws-message' && r.message?.type === 'ping').length,
      };
    };
    await until(async () => (await sentSoFar()).polls.every((n) => n >= 1), 'the loads at mount');
    await page.waitForFunction(() => window.__requests.started === window.__requests.settled);
    const atMount = (await sentSoFar()).polls;
    assert.ok(atMount.every((n) => n === 1 || n === 2), `no load besides the mount and the change of period: ${atMount}`);
    await control('/__fake/reset', {});
    // What the page sends as its clock moves is still on its way when runFor returns: each step
    // waits until the polls and pings due by then have reached the fake, and only then reads them.
    for (let elapsed = 5_000; elapsed <= 100_000; elapsed += 5_000) {
      await page.clock.runFor(5_000);
      const polls = Math.floor(elapsed / 30_000);
      const pings = Math.floor(elapsed / 25_000);
      const seen = await until(async () => {
        const now = await sentSoFar();
        return now.pings >= pings && now.polls.every((n) => n >= polls) && now;
      }, `the polls and pings due by ${elapsed / 1000} s`);
      // 30 s apart: at 100 s, 3 polls each where the plain period of 10 s would give 10.
      assert.deepEqual(seen.polls, [polls, polls, polls], `polls by ${elapsed / 1000} s`);
      // Every ping answered before the clock moves on, so the socket stays healthy throughout.
      await page.waitForFunction(([k, n]) => window.harnessDashboard.live(k).pongs >= n, [key, seen.pings]);
      assert.ok(await page.evaluate((k) => window.harnessDashboard.live(k).healthy, key));
    }
    await page.close();
  });
});
