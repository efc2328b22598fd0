// Two users in one browser: A stops everything (flatten) while the backend cannot take it and signs
// out; B signs in. B's backend must never receive a kill-switch or risk write, and B's bell, risk
// tab and approval settings show B's own data.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { PRODUCT_DIR, saveScreenshot, servedBrowser, startDriven, until } from './support.mjs';

const A = {
  account: {
    user: { email: 'ann@example.com', name: 'Ann', language_set: true, language: 'en' },
    notices: [{ id: 'n-a', title: 'Only for Ann', body: '', tone: 'info', created_at: Date.now(), read_at: null }],
    riskSettings: { exchange_rules: { 'binance:live:A1': { daily_loss_usd: 4321, max_single_trade_usd: 321, max_exposure_usd: 54321, currency: 'USD' } }, configured: true },
  },
  settings: { approvalConfig: { auto_approve: true, auto_approve_countdown_s: 3 } },
  exchanges: { accounts: [{ exchange: 'binance', testnet: false, accountId: 'A1', name: 'Ann main' }] },
  // The backend takes no stop.
  routes: [{ method: 'POST', path: '/state/kill-switch', status: 503, body: { error: 'down' } }],
};

const B = {
  account: {
    user: { email: 'bob@example.com', name: 'Bob', language_set: true, language: 'en' },
    notices: [{ id: 'n-b', title: 'Only for Bob', body: '', tone: 'info', created_at: Date.now(), read_at: null }],
    riskSettings: { exchange_rules: { 'okx:live:B1': { daily_loss_usd: 777, max_single_trade_usd: 77, max_exposure_usd: 7777, currency: 'USD' } }, configured: true },
  },
  settings: { approvalConfig: { auto_approve: false, auto_approve_countdown_s: 10 } },
  exchanges: { accounts: [{ exchange: 'okx', testnet: false, accountId: 'B1', name: 'Bob main' }] },
};

describe('a change of user in the browser', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend, markets;

  before(async () => {
    backend = await startFakeBackend({ scenario: A });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  it("keeps A's stop and settings away from B", async () => {
    // A browser context of its own: each start runs on a driven clock (see startDriven).
    const page = await (await served.ownContext()).newPage();
    await page.clock.install({ time: Date.now() });
    await page.addInitScript(([api, hosts]) => {
      window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api, hosts: { dohResolver: `${hosts}/doh` } };
      localStorage.setItem('vorn_app_language', 'en');
      localStorage.setItem('orbeline.theme', 'dark');
      localStorage.setItem('has_seen_risk_welcome', 'true');
      localStorage.setItem('has_completed_onboarding_tour', 'true');
    }, [backend.url, markets.url]);

    // A signs in and stops every account with "flatten"; the backend does not take it.
    await startDriven(page, `${served.url}/?token=token-A`, page.getByTestId('status-bar'));
    const kill = page.getByRole('button', { name: 'Kill', exact: true });
    await kill.click();
    const panel = page.getByRole('dialog', { name: 'Kill' });
    await panel.locator('[data-kill-target]').click();
    await panel.getByRole('option', { name: /Everywhere/ }).click();
    await panel.getByRole('heading').click();
    await panel.getByRole('button', { name: /Flatten All/ }).click();
    await panel.getByRole('button', { name: 'Execute Kill' }).click();
    await page.getByRole('dialog', { name: 'Confirm: Flatten All' }).getByRole('button', { name: 'Yes, Flatten All' }).click();
    await page.getByRole('button', { name: 'All Stopped' }).waitFor();
    await page.getByText('Stop not synced').first().waitFor();

    // A signs out.
    await page.getByRole('button', { name: 'Signed in as ann@example.com' }).click();
    await page.getByRole('button', { name: 'Sign out', exact: true }).click();
    await page.getByRole('button', { name: 'Yes, sign out' }).click();
    await page.waitForURL((url) => url.origin === backend.url);

    // B's backend from here on: the record starts empty.
    await backend.scenario(B);
    await startDriven(page, `${served.url}/?token=token-B`, page.getByTestId('status-bar'));

    // The bell holds B's notice only.
    await page.getByRole('button', { name: '1 new notice' }).click();
    await page.getByText('Only for Bob').waitFor();
    assert.equal(await page.getByText('Only for Ann').count(), 0);
    await page.keyboard.press('Escape');

    // The approval settings and the risk limits are B's.
    await page.evaluate(() => document.dispatchEvent(new Event('vorn:open-settings')));
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByText('Card waits until you manually approve or decline').waitFor();
    assert.equal(await settings.getByRole('switch', { name: 'Auto-approve' }).getAttribute('aria-checked'), 'false');
    await settings.getByText('Order Approval').scrollIntoViewIfNeeded();
    await saveScreenshot(page, 'user-change-general-b');
    await settings.getByRole('tab', { name: 'Risk & Safety', exact: true }).click();
    await settings.getByText('Account Risk Parameters').waitFor();
    await settings.locator('input').first().waitFor();
    const values = await settings.locator('input').evaluateAll((inputs) => inputs.map((i) => i.value));
    assert.ok(values.some((v) => v.replace(/\D/g, '') === '777'), `risk inputs: ${values.join(', ')}`);
    assert.ok(!values.some((v) => v.replace(/\D/g, '') === '4321'), `risk inputs: ${values.join(', ')}`);
    await saveScreenshot(page, 'user-change-risk-b');

    // B's kill switch has been read, and nothing was written to it or to B's limits.
    await until(() => backend.requests().some((r) => r.method === 'GET' && r.path === '/state/kill-switch'), 'the kill switch read as B');
    const toB = backend.requests().filter((r) => r.kind === 'http');
    assert.ok(toB.length > 0);
    for (const r of toB) assert.notEqual(r.headers?.authorization, 'Bearer token-A', `${r.method} ${r.path}`);
    const writes = toB.filter((r) => r.method === 'POST' && (r.path === '/state/kill-switch' || r.path === '/state/risk-settings'));
    assert.deepEqual(writes.map((r) => `${r.method} ${r.path}`), []);
    assert.equal(await page.getByRole('button', { name: 'All Stopped' }).count(), 0);
    await page.close();
  });
});
