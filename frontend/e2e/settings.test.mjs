import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser, until } from './support.mjs';

// The settings modal and its tabs with the real stores and style sheet, against the fake backend on
// the browser path, in both themes.
describe('the settings modal in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(async () => {
    await backend?.close();
  });

  async function scenario(value) {
    backend.scenario(value);
  }
  const fakeState = async (name) => (await fetch(`${backend.url}/__fake/${name}`)).json();
  const requests = async () => (await fetch(`${backend.url}/__fake/requests`)).json();
  /** Polls the fake's record until `test` holds for one request. */
  const arrived = (test) => until(async () => (await requests()).some(test), `a request like ${test}`);

  const ACCOUNTS = [
    { exchange: 'binance', testnet: true, accountId: 'acc1' },
    { exchange: 'kraken', testnet: false, accountName: 'Kraken EUR' },
    { exchange: 'binanceusdm', testnet: true, accountId: 'acc1' },
  ];

  async function open(theme, { accounts = ACCOUNTS, tab = null, language = null } = {}) {
    const page = await served.mount('fixture=settings-modal', {
      colorScheme: theme,
      reducedMotion: 'reduce',
      config: { apiBase: backend.url },
      storage: { 'orbeline.auth-token': 'browser-token', ...(language ? { vorn_app_language: language } : {}) },
    });
    await page.getByRole('dialog', language ? {} : { name: 'Settings' }).waitFor();
    await page.evaluate((list) => {
      window.harnessSettings.connect(list);
      window.harnessSettings.state({ activeExchange: 'binance', activeExchangeAccountId: 'acc1', paperMode: true });
    }, accounts);
    if (tab) await page.getByRole('tab', { name: tab, exact: true }).click();
    return page;
  }

  it('the language list opens scrolled to the chosen language, the last of the list', async () => {
    await scenario({});
    const page = await open('dark', { language: 'id' });
    const chosen = page.locator('[data-card=language] [role=option][aria-selected=true]');
    await chosen.waitFor();
    assert.equal(await chosen.getAttribute('data-language'), 'id');
    const inView = await chosen.evaluate((el) => {
      const list = el.closest('[data-language-scroll]').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;
    });
    await saveScreenshot(page, 'settings-language-chosen-in-view');
    assert.equal(inView, true);
  });

  for (const theme of ['dark', 'light']) {
    it(`${theme}: General with and without accounts; the Alerts and TradingView tabs host their panels`, async () => {
      await scenario({
        settings: { approvalConfig: { auto_approve: true, auto_approve_countdown_s: 15 }, features: { voice_transcription: { enabled: true } } },
        routes: [
          { path: '/push/preferences', body: { preferences: { morning: true } } },
          { path: '/alerts/channels', body: { events: { alerts: true, trades: false, safety: true } } },
          { path: '/tradingview/hook', body: { url: 'https://api.example.com/tv/7f3a9c0e2b' } },
          { path: '/tradingview/triggers', body: { triggers: [] } },
          { path: '/tradingview/events', body: { events: [] } },
        ],
      });
      let page = await open(theme);
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await dialog.locator('[data-account-row]', { hasText: 'Kraken EUR' }).waitFor();
      // Alone on its venue and mode, the paper account goes by its venue's name, not its id; it is
      // the active one.
      assert.equal(await dialog.locator('[data-account-row]').first().textContent(), 'BinancePAPERBinanceActive');
      assert.equal(await dialog.getByText('Binance USDM').count(), 0);
      await page.evaluate(() => window.harnessSettings.syncVoice());
      await dialog.getByText('Voice input').waitFor();
      await saveScreenshot(page, `settings-general-${theme}`);

      page = await open(theme, { accounts: [] });
      await page.getByText('No accounts connected yet.').waitFor();
      await saveScreenshot(page, `settings-general-no-accounts-${theme}`);

      await page.getByRole('tab', { name: 'Alerts', exact: true }).click();
      await page.getByRole('switch', { name: 'Morning update' }).and(page.locator(':enabled')).waitFor();
      await page.getByText('Webhook', { exact: true }).waitFor();
      await saveScreenshot(page, `settings-alerts-${theme}`);
      await page.getByRole('tab', { name: 'TradingView alerts' }).click();
      await page.getByText('No alerts yet.').waitFor();
      await saveScreenshot(page, `settings-tradingview-${theme}`);
    });

    it(`${theme}: Agent Rules loading, usable, saved and failed`, async () => {
      await scenario({
        settings: { agentRules: { 'binance:test:acc1': 'Never hold more than 3 positions.' } },
        routes: [{ method: 'GET', path: '/state/agent-rules', held: true, body: { agent_rules: { rules: 'Never hold more than 3 positions.' } } }],
      });
      const page = await open(theme, { tab: 'Agent Rules' });
      const editor = page.getByRole('textbox', { name: 'Your rules for the agent' });
      await editor.and(page.locator(':disabled')).waitFor();
      await saveScreenshot(page, `settings-rules-loading-${theme}`);
      await arrived((r) => r.method === 'GET' && r.path === '/state/agent-rules');
      await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
      await editor.and(page.locator(':enabled')).waitFor();
      assert.equal(await editor.inputValue(), 'Never hold more than 3 positions.');
      await saveScreenshot(page, `settings-rules-usable-${theme}`);

      // Saved: through the fake's own state, without the held route.
      await scenario({ settings: {} });
      await editor.fill('   Only trade BTC and ETH.\n');
      await page.getByRole('button', { name: 'Save Account Rules' }).click();
      await page.getByText('Saved. The agent follows these from your next message.').waitFor();
      assert.deepEqual((await fakeState('settings')).agentRules, { 'binance:test:acc1': 'Only trade BTC and ETH.' });
      await saveScreenshot(page, `settings-rules-saved-${theme}`);

      await scenario({ routes: [{ method: 'POST', path: '/state/agent-rules', status: 500, body: { error: 'down' } }] });
      await page.getByRole('button', { name: 'Save Account Rules' }).click();
      await page.getByRole('alert').getByText('Could not save. Check your connection and try again.').waitFor();
      await saveScreenshot(page, `settings-rules-failed-${theme}`);
    });

    it(`${theme}: Memory empty and loaded, and a deletion that reaches the cloud`, async () => {
      await scenario({ settings: { memories: [] } });
      let page = await open(theme, { tab: 'Memory' });
      await page.getByText('No memories for Binance yet').waitFor();
      await saveScreenshot(page, `settings-memory-empty-${theme}`);

      await scenario({ settings: { memories: [
        { cloud_id: 'm1', content: 'BTC held the 90k support twice this week.', category: 'paper:insight', exchange: 'binance', account_id: 'acc1', created_at_ms: Date.UTC(2026, 11, 10) },
        { cloud_id: 'm2', content: 'User prefers limit entries on pullbacks.', category: 'preference', exchange: 'binance', account_id: 'acc1', created_at_ms: Date.UTC(2026, 11, 11) },
        { cloud_id: 'm3', content: 'Closed ETH long before CPI.', category: 'decision', exchange: 'binance', account_id: 'acc1', created_at_ms: Date.UTC(2026, 11, 12) },
        { cloud_id: 'm4', content: 'Live account only.', category: 'live:note', exchange: 'binance', account_id: 'acc1', created_at_ms: Date.UTC(2026, 11, 12) },
      ] } });
      page = await open(theme, { tab: 'Memory' });
      await page.getByRole('button', { name: 'All (3)' }).waitFor();
      await saveScreenshot(page, `settings-memory-loaded-${theme}`);
      const entry = page.locator('li', { hasText: 'Closed ETH long before CPI.' });
      await entry.hover();
      await entry.getByRole('button', { name: 'Delete memory' }).click();
      await page.getByRole('dialog', { name: 'Delete memory?' }).getByRole('button', { name: 'Delete' }).click();
      await entry.waitFor({ state: 'detached' });
      assert.deepEqual((await fakeState('settings')).deletedMemories, ['m3']);
    });

    it(`${theme}: Risk & Safety loaded, refused by validation and saved`, async () => {
      await scenario({ account: {
        riskSettings: { exchange_rules: { 'kraken:live': { daily_loss_usd: 200, max_single_trade_usd: 60, max_exposure_usd: 1000, currency: 'EUR' } }, configured: true },
        riskDefaults: { 'kraken:live': { limits: null, enforced: null, currency: 'EUR', minimum: 50, usdPerUnit: 1.08, smallestOrder: 70 } },
      } });
      const page = await open(theme, { tab: 'Risk & Safety' });
      await page.evaluate(() => window.harnessSettings.state({ activeExchange: 'kraken', activeExchangeAccountId: '', paperMode: false }));
      const single = page.locator('[data-field="max_single_trade_usd"]');
      await single.getByText('about $65').waitFor();
      await single.getByRole('status').waitFor();
      await saveScreenshot(page, `settings-risk-loaded-${theme}`);

      await single.getByRole('textbox').fill('40');
      await page.getByRole('button', { name: 'Save settings' }).click();
      await page.getByRole('alert').getByText(/at least €50/).waitFor();
      await saveScreenshot(page, `settings-risk-refused-${theme}`);

      await single.getByRole('textbox').fill('75');
      await page.getByRole('button', { name: 'Save settings' }).click();
      await page.getByText('Settings saved.').waitFor();
      assert.equal((await fakeState('account')).riskSettings.exchange_rules['kraken:live'].max_single_trade_usd, 75);
      await saveScreenshot(page, `settings-risk-saved-${theme}`);
    });

    it(`${theme}: God State inactive, confirming, active and without accounts`, async () => {
      await scenario({});
      let page = await open(theme, { tab: 'God State' });
      await page.getByText('inactive', { exact: true }).waitFor();
      await saveScreenshot(page, `settings-god-inactive-${theme}`);
      await page.getByRole('button', { name: '15m' }).click();
      await page.getByRole('button', { name: 'Activate for 15 min' }).click();
      const question = page.getByRole('dialog', { name: 'Activate God State?' });
      await question.waitFor();
      await saveScreenshot(page, `settings-god-confirming-${theme}`);
      await question.getByRole('button', { name: 'Activate (15m)' }).click();
      await page.getByRole('button', { name: 'Deactivate now' }).waitFor();
      const posted = (await requests()).filter((r) => r.method === 'POST' && r.path === '/state/god-mode');
      assert.equal(posted.length, 1);
      assert.equal(posted[0].body.active, true);
      await saveScreenshot(page, `settings-god-active-${theme}`);

      page = await open(theme, { accounts: [], tab: 'God State' });
      await page.getByText('Connect an exchange account').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Activate for 30 min' }).isDisabled(), true);
      await saveScreenshot(page, `settings-god-no-accounts-${theme}`);
    });
  }
});
