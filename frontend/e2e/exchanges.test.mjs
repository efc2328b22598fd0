import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// The exchanges dialog, the MetaTrader form with its wait panel and the cTrader sign-in, on the
// browser path against the fake backend, in both themes.
describe('connecting exchange and broker accounts in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(() => backend?.close());

  const SUPPORTED = ['binance', 'bybit', 'okx', 'coinbase', 'kraken', 'ctrader', 'pepperstone', 'exness', 'mt5', 'mt4', 'oanda', 'alpaca'];

  async function scenario(value) {
    backend.scenario(value);
  }

  const requests = async (path) =>
    (await (await fetch(`${backend.url}/__fake/requests`)).json()).filter((r) => r.kind === 'http' && r.path === path);

  async function setUp(page, fixture, theme, query = '') {
    await page.addInitScript(([apiBase, t]) => {
      localStorage.clear();
      window.__ORBELINE_CONFIG__ = { apiBase };
      localStorage.setItem('orbeline.auth-token', 'browser-token');
      localStorage.setItem('orbeline.theme', t);
    }, [backend.url, theme]);
    await page.goto(`${served.url}/?fixture=${fixture}${query}`);
    await page.waitForFunction(() => window.harnessConnect !== undefined);
    await page.evaluate(() => window.harnessConnect.signIn('ana@example.com'));
  }

  async function open(fixture, theme, query = '') {
    const page = await served.mount(`fixture=${fixture}${query}`, {
      config: { apiBase: backend.url },
      storage: { 'orbeline.auth-token': 'browser-token', 'orbeline.theme': theme },
    });
    await page.waitForFunction(() => window.harnessConnect !== undefined);
    await page.evaluate(() => window.harnessConnect.signIn('ana@example.com'));
    return page;
  }

  async function advanceUntil(page, done) {
    while (!(await done())) await page.clock.runFor(500);
  }

  const dialog = (page, name) => page.getByRole('dialog', { name });
  const trading = (page) => page.evaluate(() => window.harnessConnect.snapshot().trading);

  for (const theme of ['dark', 'light']) {
    it(`${theme}: an API-key account through the picker, the form and the live-detected panel`, async () => {
      await scenario({
        exchanges: {
          supported: SUPPORTED,
          connectErrors: [
            { match: { api_key: 'live-key', testnet: true }, status: 400, error: 'environment_mismatch_to_live', detail: '' },
            { match: { api_key: 'withdraw-key' }, status: 400, error: 'withdrawal_permission_detected', detail: 'key can withdraw' },
          ],
        },
      });
      const page = await open('exchanges', theme);
      await page.evaluate(() => window.harnessConnect.open());
      const modal = dialog(page, 'Exchanges & Brokers');
      await modal.getByText('No trading accounts connected yet.').waitFor();
      await saveScreenshot(page, `exchanges-empty-${theme}`);

      await modal.getByRole('button', { name: 'Connect your first account' }).click();
      const wizard = dialog(page, 'Connect Exchange & Broker');
      await wizard.getByText('Step 1: Select Exchange & Environment').waitFor();
      assert.equal(await wizard.locator('[data-venue="coinbase"]').isDisabled(), true);
      assert.match(await wizard.locator('[data-venue="coinbase"]').textContent(), /Live only/);
      await saveScreenshot(page, `exchanges-picker-paper-${theme}`);

      await wizard.locator('[data-venue="bybit"]').click();
      await wizard.getByLabel('Account nickname (optional)').fill('Bybit swing');
      await wizard.getByRole('button', { name: 'Continue with Bybit' }).click();
      const form = dialog(page, 'Connect Bybit');
      await form.getByText('Step 2: paper (demo) details').waitFor();

      // A key that can withdraw is refused with the heading above the reason.
      await form.getByLabel('API Key').fill('withdraw-key');
      await form.getByLabel('API Secret').fill('secret-one');
      await form.getByRole('button', { name: 'Connect Paper' }).click();
      const alert = form.getByRole('alert');
      await alert.getByText('We reject API keys that can withdraw').waitFor();
      assert.match(await alert.textContent(), /This API key can withdraw or transfer funds, so we refuse it\./);
      await alert.scrollIntoViewIfNeeded();
      await saveScreenshot(page, `exchanges-form-error-${theme}`);

      // Live keys under paper: one click connects them as live.
      await form.getByLabel('API Key').fill('live-key');
      await form.getByRole('button', { name: 'Connect Paper' }).click();
      await form.getByText('Detected: Live Trading Account').waitFor();
      assert.equal(await form.getByRole('alert').count(), 0);
      await saveScreenshot(page, `exchanges-form-mismatch-${theme}`);
      await form.getByRole('button', { name: 'Connect as Live Account' }).click();

      const list = dialog(page, 'Exchanges & Brokers');
      await list.getByText('Bybit swing').waitFor();
      const connects = await requests('/exchanges/connect');
      assert.deepEqual(connects.map((r) => [r.body.api_key, r.body.testnet]), [['withdraw-key', true], ['live-key', true], ['live-key', false]]);
      assert.deepEqual(connects[2].body, {
        exchange: 'bybit', api_key: 'live-key', api_secret: 'secret-one', testnet: false, scopes: ['read', 'trade'], accountName: 'Bybit swing',
      });
      assert.deepEqual(await trading(page), { activeExchange: 'bybit', activeExchangeAccountId: 'acct-1', paperMode: false });
      const limits = (await requests('/state/risk-settings')).filter((r) => r.method === 'POST').map((r) => r.body);
      assert.deepEqual(limits, [{ exchange_rules: { 'bybit:live:acct-1': { daily_loss_usd: 200, max_exposure_usd: 1000, max_single_trade_usd: 100, currency: 'USD' } } }]);
      // The secret never reaches browser storage.
      assert.equal((await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes('secret-one'), false);
      await saveScreenshot(page, `exchanges-list-${theme}`);
    });

    it(`${theme}: alias, switch and disconnect`, async () => {
      await scenario({
        exchanges: {
          supported: SUPPORTED,
          accounts: [
            { exchange: 'okx', testnet: true, accountId: 'o1', name: 'OKX paper', connected_at: '2026-12-01T10:00:00Z' },
            { exchange: 'kraken', testnet: false, accountId: 'k1', name: 'Kraken', connected_at: '2026-11-20T08:30:00Z' },
            { exchange: 'okx', testnet: true, accountId: 'o2', name: 'OKX second', connected_at: '2026-10-01T10:00:00Z' },
          ],
        },
      });
      const page = await open('exchanges', theme);
      await page.evaluate(() => window.harnessConnect.state({ activeExchange: 'okx', activeExchangeAccountId: 'o1', paperMode: true }));
      await page.evaluate(() => window.harnessConnect.open());
      const list = dialog(page, 'Exchanges & Brokers');
      const row = (id) => list.locator(`[data-account="${id}"]`);
      await row('kraken:live:k1').waitFor();
      assert.match(await row('okx:paper:o1').textContent(), /Active/);

      await row('kraken:live:k1').getByRole('button', { name: 'Manage' }).click();
      const manage = dialog(page, 'Kraken');
      await manage.getByLabel('Account Alias / Nickname').fill('Kraken long term');
      await manage.getByRole('button', { name: 'Save' }).click();
      await manage.getByRole('button', { name: '✓ Saved' }).waitFor();
      await row('kraken:live:k1').getByText('Kraken long term').waitFor();
      await saveScreenshot(page, `exchanges-manage-${theme}`);
      await manage.getByRole('button', { name: 'Set Active' }).click();
      const confirm = dialog(page, 'Switch Active Trading Account?');
      await confirm.getByText(/to Kraken long term \(LIVE\)\./).waitFor();
      await saveScreenshot(page, `exchanges-switch-${theme}`);
      await confirm.getByRole('button', { name: 'Confirm & Switch Context' }).click();
      await confirm.waitFor({ state: 'detached' });
      assert.deepEqual(await trading(page), { activeExchange: 'kraken', activeExchangeAccountId: 'k1', paperMode: false });
      const alias = (await requests('/exchanges/alias')).map((r) => r.body);
      assert.deepEqual(alias, [{ exchange: 'kraken', testnet: false, accountId: 'k1', alias: 'Kraken long term' }]);

      // Disconnecting the active paper account picks another paper account, never a live one.
      await page.evaluate(() => window.harnessConnect.state({ activeExchange: 'okx', activeExchangeAccountId: 'o1', paperMode: true }));
      await row('okx:paper:o1').getByRole('button', { name: 'Manage' }).click();
      const okx = dialog(page, 'OKX paper');
      await okx.getByRole('button', { name: 'Disconnect Account' }).click();
      await okx.getByRole('button', { name: 'Confirm Disconnect' }).click();
      await okx.waitFor({ state: 'detached' });
      await row('okx:paper:o1').waitFor({ state: 'detached' });
      assert.deepEqual(await trading(page), { activeExchange: 'okx', activeExchangeAccountId: 'o2', paperMode: true });
      const removed = (await requests('/exchanges/okx')).map((r) => r.query);
      assert.deepEqual(removed, [{ testnet: 'true', accountId: 'o1', action: 'disconnect' }]);
    });

    it(`${theme}: a MetaTrader account through the wait panel`, async () => {
      await scenario({
        exchanges: { supported: SUPPORTED },
        brokerConnect: { mt5: { ready: ['starting', 'broker_unreachable', 'ready'] } },
      });
      const page = await served.pausedClockPage();
      await setUp(page, 'mt-connect', theme, '&venue=mt5&paper=true');
      const card = page.getByTestId('form-card');
      await card.getByLabel('MetaTrader login (account number)').fill('5551234');
      await card.getByLabel('Trading password').fill('mt-pass-9');
      await card.getByLabel('Server').fill('Pepperstone-MT5-Live01');
      // Paper was chosen, but the server is a live one.
      await card.getByText('Detected: Live Trading Server').waitFor();
      await card.getByText('Detected: Pepperstone').waitFor();
      await card.getByRole('button', { name: 'Connect as Live Account' }).click();

      const panel = page.getByTestId('mt-progress');
      await panel.waitFor();
      // The readiness polls wait on the page's clock; it moves in small steps until what the test
      // waits for is there, so a slow answer never loses a poll.
      const unreachable = panel.getByText("Your broker's server has not answered yet.", { exact: false });
      await advanceUntil(page, () => unreachable.isVisible());
      assert.match(await page.getByTestId('mt-elapsed').textContent(), /^\d+:\d\d$/);
      assert.equal(await page.locator('[data-step="login"]').getAttribute('data-state'), 'current');
      await saveScreenshot(page, `mt-wait-unreachable-${theme}`);
      await advanceUntil(page, () => page.evaluate(() => document.body.getAttribute('data-connected') === 'yes'));

      const [connect] = await requests('/exchanges/connect');
      assert.deepEqual(connect.body, {
        exchange: 'pepperstone', connection_type: 'mt5_cloud', api_key: '5551234', api_secret: 'mt-pass-9', passphrase: 'Pepperstone-MT5-Live01',
        testnet: false, scopes: ['read', 'trade'], accountName: 'Pepperstone MT5',
        mt5_login: '5551234', mt5_password: 'mt-pass-9', mt5_server: 'Pepperstone-MT5-Live01',
      });
      const [provision] = await requests('/cloud-mt5/provision');
      assert.deepEqual(provision.body, {
        exchange: 'pepperstone', mt5_login: '5551234', mt5_password: 'mt-pass-9', mt5_server: 'Pepperstone-MT5-Live01', mode: 'live', accountId: 'acct-1', platform: 'mt5',
      });
      assert.deepEqual((await requests('/cloud-mt5/ready')).map((r) => r.query), Array(3).fill({ exchange: 'pepperstone', mode: 'live', accountId: 'acct-1' }));
      assert.deepEqual(await trading(page), { activeExchange: 'pepperstone', activeExchangeAccountId: 'acct-1', paperMode: false });
      assert.equal((await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes('mt-pass-9'), false);
      await page.close();
    });

    it(`${theme}: cTrader sign-in, discovery and a batch with one failure`, async () => {
      await scenario({
        exchanges: {
          supported: SUPPORTED,
          connectErrors: [{ match: { passphrase: '222' }, status: 400, error: 'credentials_invalid', detail: 'account not found' }],
        },
        brokerConnect: {
          ctrader: {
            token: 'ct-access', refreshToken: 'ct-refresh',
            accounts: { 'ct-access': [
              { accountId: '111', brokerTitle: 'Pepperstone', live: false, currency: 'EUR' },
              { accountId: '222', brokerTitle: 'IC Markets', live: true },
              { accountId: '333', brokerTitle: 'FxPro', live: true, currency: 'GBP' },
            ] },
          },
        },
      });
      const page = await open('ctrader', theme, '&venue=ctrader&paper=true');
      await page.evaluate(() => window.harnessConnect.catalog([], true));
      const card = page.getByTestId('form-card');
      const popup = page.context().waitForEvent('page');
      await card.getByRole('button', { name: 'Sign in with cTrader' }).click();
      const signInTab = await popup;
      await signInTab.getByText(/Approved sign-in st-/).waitFor();
      await card.getByRole('heading', { name: 'Detected 3 cTrader Accounts' }).waitFor();
      await signInTab.close();
      const rows = card.getByRole('checkbox');
      assert.equal(await rows.count(), 3);
      await saveScreenshot(page, `ctrader-selection-${theme}`);

      await card.getByRole('button', { name: 'Connect 3 Selected Accounts' }).click();
      await card.getByText(/Connected 2 account\(s\), but 1 failed: IC Markets #222:/).waitFor();
      await saveScreenshot(page, `ctrader-partial-${theme}`);
      const connects = await requests('/exchanges/connect');
      assert.deepEqual(connects.map((r) => [r.body.passphrase, r.body.testnet, r.body.api_key, r.body.api_secret, r.body.accountName]), [
        ['111', true, 'ct-access', 'ct-refresh', 'Pepperstone Paper (demo) (111)'],
        ['222', false, 'ct-access', 'ct-refresh', 'IC Markets Live (222)'],
        ['333', false, 'ct-access', 'ct-refresh', 'FxPro Live (333)'],
      ]);
      assert.deepEqual(await trading(page), { activeExchange: 'ctrader', activeExchangeAccountId: 'acct-2', paperMode: false });
      assert.deepEqual((await requests('/exchanges/ctrader/oauth/start')).map((r) => r.body), [{ mode: 'demo' }]);
      const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
      assert.equal(stored.includes('ct-access') || stored.includes('ct-refresh'), false);
    });
  }
});
