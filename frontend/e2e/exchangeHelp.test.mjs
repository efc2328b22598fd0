import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// Credential re-entry, the help centre with its guides, and the venue marks, with the real stores
// and style sheet against the fake backend, in both themes.
describe('credential re-entry, help centre and venue marks in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(async () => {
    await backend?.close();
  });

  const ACCOUNTS = [
    { exchange: 'binance', testnet: false, accountId: 'b1', name: 'Binance Main', connected_at: '2026-12-01T10:00:00Z' },
    { exchange: 'exness', testnet: true, accountId: '61581572', name: 'Exness MT5', login: '61581572', server: 'Exness-MT5Trial',
      connection_type: 'mt5_cloud', isMt5: true, connected_at: '2026-12-02T10:00:00Z' },
  ];

  async function scenario(body) {
    backend.scenario(body);
  }

  async function requests() {
    return (await (await fetch(`${backend.url}/__fake/requests`)).json()).filter((r) => r.kind === 'http');
  }

  const open = (query, theme) => served.mount(query, {
    colorScheme: theme,
    reducedMotion: 'reduce',
    config: { apiBase: backend.url },
    storage: { 'orbeline.auth-token': 'browser-token' },
  });

  const record = (a) => ({ exchange: a.exchange, testnet: a.testnet, accountId: a.accountId, accountName: a.name, login: a.login, server: a.server, connection_type: a.connection_type ?? 'rest', isMt5: a.isMt5 });

  for (const theme of ['dark', 'light']) {
    it(`${theme}: an API key that stopped working is replaced through the prompt and the update form`, async () => {
      await scenario({ exchanges: { accounts: ACCOUNTS, staticIps: ['198.51.100.7', '198.51.100.8'] } });
      const page = await open('fixture=reentry', theme);
      await page.evaluate(({ list }) => {
        window.harnessExchangeHelp.connect(list);
        window.harnessExchangeHelp.active('binance', 'b1', false);
        window.harnessExchangeHelp.fail({ exchange: 'binance', accountId: 'b1', accountName: 'Binance Main', testnet: false, message: 'refused', rawError: 'credentials_invalid: invalid api key' });
      }, { list: ACCOUNTS.map(record) });
      const prompt = page.getByRole('alertdialog', { name: 'Sign in to Binance again' });
      await prompt.getByTestId('key-check-ips').filter({ hasText: '198.51.100.7,198.51.100.8' }).waitFor();
      await saveScreenshot(page, `reentry-prompt-key-${theme}`);

      await prompt.getByRole('button', { name: 'Reconnect' }).click();
      const form = page.getByRole('dialog', { name: 'Sign in to Binance Main again' });
      await form.getByLabel('API Key').fill('NEW-KEY-123456');
      await form.getByLabel('API Secret').fill('NEW-SECRET-654321');
      await saveScreenshot(page, `reentry-update-key-${theme}`);
      await form.getByRole('button', { name: 'Update & Reconnect' }).click();
      await form.waitFor({ state: 'detached' });
      await prompt.waitFor({ state: 'detached' });

      const connect = (await requests()).find((r) => r.path === '/exchanges/connect');
      assert.deepEqual(connect.body, {
        exchange: 'binance', connection_type: 'rest', testnet: false, scopes: ['read', 'trade'], accountId: 'b1', accountName: 'Binance Main',
        api_key: 'NEW-KEY-123456', api_secret: 'NEW-SECRET-654321',
      });
      const state = await page.evaluate(() => ({ storage: JSON.stringify({ ...localStorage }), reentry: window.harnessExchangeHelp.reentry() }));
      assert.equal(state.reentry.active, null);
      assert.ok(state.reentry.suppressedUntil > Date.now() + 20_000);
      assert.ok(!state.storage.includes('NEW-SECRET-654321'), 'the secret reached browser storage');
      // Reports of the old failure are held back while the account reloads.
      await page.evaluate(() => window.harnessExchangeHelp.fail({ exchange: 'binance', accountId: 'b1', testnet: false, message: 'refused' }));
      assert.equal(await page.getByTestId('reconnect-prompt').count(), 0);
    });

    it(`${theme}: a MetaTrader login on another demo server connects a new paper account and makes it active`, async () => {
      await scenario({
        exchanges: { accounts: ACCOUNTS },
        routes: [
          { method: 'POST', path: '/cloud-mt5/provision', body: { ok: true } },
          { method: 'GET', path: '/cloud-mt5/ready', responses: [{ body: { ready: false, status: 'starting' } }, { body: { ready: true } }] },
        ],
      });
      const page = await open('fixture=reentry', theme);
      await page.evaluate(({ list }) => {
        window.harnessExchangeHelp.connect(list);
        window.harnessExchangeHelp.active('exness', '61581572', true);
        window.harnessExchangeHelp.fail({ exchange: 'exness', accountId: '61581572', accountName: 'Exness MT5', server: 'Exness-MT5Trial', isMt5: true, testnet: true, message: 'x', rawError: 'broker_unreachable' });
      }, { list: ACCOUNTS.map(record) });
      const prompt = page.getByRole('alertdialog', { name: 'Sign in to Exness again' });
      await prompt.getByText('Exness could not find this server name.').waitFor();
      await prompt.getByText('Server: Exness-MT5Trial • Account: 61581572').waitFor();
      await saveScreenshot(page, `reentry-prompt-mt-${theme}`);

      await prompt.getByRole('button', { name: 'Reconnect' }).click();
      const form = page.getByRole('dialog', { name: 'Sign in to Exness MT5 again' });
      assert.equal(await form.getByLabel('Account Number / Login ID').inputValue(), '61581572');
      await form.getByLabel('Account Number / Login ID').fill('5550001');
      await form.getByLabel('Broker Server').fill('Pepperstone-Demo');
      await form.getByLabel('Password').fill('mt-password-1');
      await form.getByTestId('new-account-panel').filter({ hasText: 'Detected: New Demo Account' }).waitFor();
      await saveScreenshot(page, `reentry-update-new-demo-${theme}`);
      await form.getByRole('button', { name: 'Connect as Demo Account' }).click();
      await form.waitFor({ state: 'detached' });
      await page.waitForFunction(() => window.harnessExchangeHelp.trading().activeExchange === 'pepperstone');
      const trading = await page.evaluate(() => window.harnessExchangeHelp.trading());
      assert.equal(trading.paperMode, true);
      const connect = (await requests()).find((r) => r.path === '/exchanges/connect');
      assert.equal(connect.body.exchange, 'pepperstone');
      assert.equal(connect.body.testnet, true);
      assert.equal(connect.body.accountId, undefined);
      assert.equal(connect.body.connection_type, 'mt5_cloud');
      assert.ok(!(await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes('mt-password-1'));
    });

    it(`${theme}: the help centre's guides, their links and "Copy both"`, async () => {
      const catalogGuide = {
        intro: 'From the catalogue.',
        steps: [
          { kind: 'link', title: 'Open the **unsafe** page', url: 'javascript:alert(1)' },
          { kind: 'link', title: 'Open the venue', url: `${backend.url}/media/empty` },
          { kind: 'ip_whitelist', title: 'Allow our addresses' },
        ],
        withdrawCheck: 'enforced',
      };
      await scenario({ exchanges: { staticIps: ['198.51.100.7', '198.51.100.8'], catalog: { ok: true, version: 1, exchanges: [{ id: 'okx', name: 'OKX', guide: { paper: catalogGuide } }] } } });
      const page = await open('fixture=help', theme);
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: served.url });
      const dialog = page.getByRole('dialog', { name: 'Help' });
      await dialog.getByText('New to Orbeline?').waitFor();
      await saveScreenshot(page, `help-overview-${theme}`);

      await dialog.getByRole('button', { name: /Connecting an exchange/ }).first().click();
      const okx = dialog.locator('[data-venue="okx"]');
      await okx.getByRole('button', { name: /OKX/ }).click();
      await okx.getByText('From the catalogue.').waitFor();
      await okx.getByTestId('ip-panel').getByText('198.51.100.7').waitFor();
      await saveScreenshot(page, `help-connect-okx-${theme}`);

      // A javascript: link from the catalogue does nothing; an http link opens outside the page.
      let dialogs = 0;
      const onDialog = (d) => {
        dialogs += 1;
        void d.dismiss();
      };
      page.on('dialog', onDialog);
      await okx.getByRole('button', { name: 'Open the unsafe page' }).click();
      const popup = page.waitForEvent('popup');
      await okx.getByRole('button', { name: 'Open the venue' }).click();
      const opened = await popup;
      assert.equal(opened.url(), `${backend.url}/media/empty`);
      await opened.close();
      assert.equal(dialogs, 0);
      page.off('dialog', onDialog);
      assert.equal(page.url().startsWith(served.url), true);

      await okx.getByRole('button', { name: 'Copy both' }).click();
      await okx.getByRole('button', { name: 'Copied both' }).waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '198.51.100.7,198.51.100.8');

      // Live only: no paper tab.
      const coinbase = dialog.locator('[data-venue="coinbase"]');
      await coinbase.getByRole('button', { name: /Coinbase/ }).click();
      await coinbase.getByText('Open the Coinbase API page').waitFor();
      assert.equal(await coinbase.getByRole('tab', { name: 'Paper (demo)' }).count(), 0);
      await saveScreenshot(page, `help-connect-coinbase-${theme}`);
    });

    it(`${theme}: venue marks`, async () => {
      const page = await open('fixture=logos', theme);
      const grid = page.locator('#logos');
      await grid.locator('[data-logo-id="mt5"] img').waitFor();
      // Every mark, the asset files included, loads.
      await page.waitForFunction(() => [...document.querySelectorAll('#logos img')].every((img) => img.complete && img.naturalWidth > 0));
      assert.equal(await page.locator('#logos [data-logo="fallback"], #logos [data-logo="placeholder"]').count(), 0);
      const filter = (id) => grid.locator(`[data-logo-id="${id}"] img`).evaluate((img) => getComputedStyle(img).filter);
      assert.equal(await filter('okx'), theme === 'dark' ? 'invert(1)' : 'none');
      assert.equal(await filter('icmarkets'), theme === 'dark' ? 'none' : 'invert(1) hue-rotate(180deg)');
      await saveScreenshot(page, `logos-${theme}`);
    });
  }
});
