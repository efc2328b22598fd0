import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// The header's risk controls, the confirm dialog, the context menu, the split pane and the alert and
// sound settings, with the real stores and style sheet against the fake backend, in both themes.
describe('risk controls, dialogs and settings in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(async () => {
    await backend?.close();
  });

  const scenario = (routes) => fetch(`${backend.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ routes }) });

  const open = (query, theme) => served.mount(query, {
    colorScheme: theme,
    reducedMotion: 'reduce',
    config: { apiBase: backend.url },
    storage: { 'orbeline.auth-token': 'browser-token' },
  });

  const ACCOUNTS = [
    { exchange: 'okx', testnet: true, accountId: 'main', accountName: 'OKX Main' },
    { exchange: 'binance', testnet: false, exchangeKey: 'binance_key_1' },
    { exchange: 'kraken', testnet: false },
  ];

  for (const theme of ['dark', 'light']) {
    it(`${theme}: the kill button in its three states, its panels, the God State chip, the confirm dialog and the context menu`, async () => {
      await scenario([]);
      const page = await open('fixture=risk', theme);
      const header = page.locator('#header');
      const kill = page.getByRole('button', { name: 'Kill', exact: true });
      await kill.waitFor();
      await saveScreenshot(header, `kill-off-${theme}`);

      // No accounts: nothing to choose and nothing to execute.
      await kill.click();
      let panel = page.getByRole('dialog', { name: 'Kill' });
      await panel.locator('[data-kill-target]').click();
      await panel.getByText('No connected accounts configured').waitFor();
      assert.equal(await panel.getByRole('button', { name: 'Execute Kill' }).isDisabled(), true);
      await saveScreenshot(page, `kill-panel-no-accounts-${theme}`);
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });

      // Three accounts, everywhere, flatten.
      await page.evaluate((list) => window.harnessRisk.connect(list), ACCOUNTS);
      await kill.click();
      panel = page.getByRole('dialog', { name: 'Kill' });
      await panel.locator('[data-kill-target]').click();
      await panel.getByRole('option', { name: /Everywhere \(all 3 accounts\)/ }).waitFor();
      await saveScreenshot(page, `kill-panel-three-accounts-${theme}`);
      await panel.getByRole('option', { name: /Everywhere/ }).click();
      await panel.getByRole('heading').click();
      await panel.getByRole('button', { name: /Flatten All/ }).click();
      await panel.getByRole('button', { name: 'Execute Kill' }).click();
      const danger = page.getByRole('dialog', { name: 'Confirm: Flatten All' });
      await danger.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
      await saveScreenshot(page, `confirm-dangerous-${theme}`);
      // A stray Enter answers no.
      await page.keyboard.press('Enter');
      await danger.waitFor({ state: 'detached' });
      await panel.getByRole('button', { name: 'Execute Kill' }).click();
      await danger.getByRole('button', { name: 'Yes, Flatten All' }).click();
      const on = page.getByRole('button', { name: 'All Stopped' });
      await on.waitFor();
      await saveScreenshot(header, `kill-on-${theme}`);

      // The status panel with a sync error.
      await page.evaluate(() => window.harnessRisk.state({ killSwitchSyncError: 'Could not reach the server', killSwitchActions: { cancelled: 2, closed: [{}] } }));
      await on.click();
      const status = page.getByRole('dialog', { name: 'Circuit Breaker Status' });
      await status.getByText('Could not reach the server. It will retry automatically.').waitFor();
      await saveScreenshot(page, `kill-status-sync-error-${theme}`);
      await page.keyboard.press('Escape');
      await status.waitFor({ state: 'detached' });

      // Some accounts stopped.
      await page.evaluate(() => window.harnessRisk.state({
        killSwitchOn: false, killSwitchSyncError: null,
        stoppedExchanges: {
          'okx#testnet#main': { reason: 'Stepping away', setAt: 1, mode: 'cancel', actions: { cancelled: 3 } },
          binance_key_1: { reason: '', setAt: 1, mode: 'flatten', actions: null },
        },
      }));
      const some = page.getByRole('button', { name: '2 Accounts Stopped' });
      await some.waitFor();
      await saveScreenshot(header, `kill-some-stopped-${theme}`);
      await some.click();
      await page.getByRole('dialog', { name: 'Circuit Breaker Status' }).getByText('Stepping away · 3 orders cancelled').waitFor();
      await saveScreenshot(page, `kill-status-accounts-${theme}`);
      await page.keyboard.press('Escape');

      // God State chip: red under five minutes, in the god colour above.
      for (const [left, name, urgent] of [[299_500, 'god-chip-red', 'true'], [1_200_500, 'god-chip', 'false']]) {
        await page.evaluate((ms) => window.harnessRisk.state({ godMode: { active: true, expires_at_ms: Date.now() + ms, reason: '' } }), left);
        const chip = page.locator('[data-god-chip]');
        await page.waitForFunction((u) => document.querySelector('[data-god-chip]')?.getAttribute('data-urgent') === u, urgent);
        assert.match(await chip.innerText(), urgent === 'true' ? /04:5\d/ : /(20:0\d|19:5\d)/);
        await saveScreenshot(header, `${name}-${theme}`);
      }

      // A plain question starts on its confirm button: Enter answers yes.
      const answer = page.evaluate(() => window.harnessRisk.confirm('Switch the active account to OKX Main?', {
        title: 'Switch account?', accountCard: { exchange: 'okx', accountName: 'OKX Main', isPaper: true },
      }));
      const plain = page.getByRole('dialog', { name: 'Switch account?' });
      await plain.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Confirm');
      await saveScreenshot(page, `confirm-plain-${theme}`);
      await page.keyboard.press('Enter');
      assert.equal(await answer, true);

      // The context menu opened in the bottom-right corner stays 8 px inside.
      await page.mouse.click(1276, 796, { button: 'right' });
      const menu = page.getByRole('menu');
      await menu.waitFor();
      const box = await menu.boundingBox();
      assert.ok(box.x + box.width <= 1280 - 8 + 0.5, `right edge ${box.x + box.width}`);
      assert.ok(box.y + box.height <= 800 - 8 + 0.5, `bottom edge ${box.y + box.height}`);
      await saveScreenshot(page, `context-menu-corner-${theme}`);
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });

      // Cut in the text area through the menu.
      await page.locator('#composer').evaluate((el) => {
        el.focus();
        el.setSelectionRange(6, 12);
      });
      // On the selected word, as a user would: a press elsewhere moves the caret.
      await page.locator('#composer').click({ button: 'right', position: { x: 70, y: 16 } });
      await page.getByRole('menuitem', { name: /Cut/ }).click();
      // The cut writes the clipboard first and the field after it.
      await page.waitForFunction(() => document.querySelector('#composer').value !== 'hello brave world');
      assert.equal(await page.locator('#composer').inputValue(), 'hello world');
    });

    it(`${theme}: a real split-pane drag stops at the minimum; a failing panel shows Retry`, async () => {
      const page = await open('fixture=split', theme);
      const sep = page.getByRole('separator').first();
      await sep.waitFor();
      const pane = (i) => page.locator(`[data-pane="${i}"]`).evaluate((el) => el.getBoundingClientRect().width);
      const before = [await pane(0), await pane(1), await pane(2)];
      assert.ok(Math.abs(before[0] / (before[1] + before[2]) - 1) < 0.02, `2:1:1 → ${before}`);
      const at = await sep.boundingBox();
      await page.mouse.move(at.x + 2, at.y + 100);
      await page.mouse.down();
      await page.mouse.move(at.x - 300, at.y + 100, { steps: 5 });
      await page.mouse.move(at.x - 600, at.y + 100, { steps: 5 });
      await page.mouse.up();
      await page.waitForFunction(() => Math.abs(document.querySelector('[data-pane="0"]').getBoundingClientRect().width - 220) < 3);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('orbeline.split.harness')));
      assert.equal(stored.length, 3);
      assert.equal(stored[2], 1);
      assert.equal(await pane(2), before[2]);
      await saveScreenshot(page, `split-pane-dragged-${theme}`);
      await sep.dblclick();
      await page.waitForFunction(() => JSON.stringify(JSON.parse(localStorage.getItem('orbeline.split.harness'))) === '[2,1,1]');
      await page.getByRole('button', { name: 'Break markets' }).click();
      await page.getByRole('alert').getByText('Markets failed to render').waitFor();
      await page.getByRole('button', { name: 'Retry' }).waitFor();
      await saveScreenshot(page, `panel-error-boundary-${theme}`);
    });

    it(`${theme}: TradingView settings loaded, empty and failed`, async () => {
      const cases = [
        ['loaded', [
          { path: '/tradingview/hook', body: { url: 'https://api.example.com/tv/7f3a9c0e2b' } },
          { path: '/tradingview/triggers', body: { triggers: [{ id: 't1', label: 'Buy 0.1 BTC when my breakout alert fires' }] } },
          { path: '/tradingview/events', body: { events: [
            { id: 'e1', at: '2026-12-14T09:30:00Z', status: 'awaiting_approval', text: 'BTCUSDT breakout above 101,000', order: { side: 'buy', quantity: 0.1, symbol: 'BTCUSDT', cashMode: 'paper' } },
            { id: 'e2', at: '2026-12-14T08:10:00Z', status: 'placed', text: 'ETH RSI below 30', order: { side: 'buy', quantity: 1, symbol: 'ETHUSDT', cashMode: 'live' } },
            { id: 'e3', at: '2026-12-14T07:45:00Z', status: 'refused', text: 'SOL breakdown', outcome: 'Daily loss limit reached', order: { side: 'sell', quantity: 5, symbol: 'SOLUSDT', cashMode: 'paper' } },
            { id: 'e4', at: '2026-12-14T06:00:00Z', status: 'failed', text: 'DOGE alert' },
          ] } },
        ], 'BTCUSDT breakout above 101,000'],
        ['empty', [
          { path: '/tradingview/hook', body: { url: 'https://api.example.com/tv/7f3a9c0e2b' } },
          { path: '/tradingview/triggers', body: { triggers: [] } },
          { path: '/tradingview/events', body: { events: [] } },
        ], 'No alerts yet.'],
        ['failed', [
          { path: '/tradingview/hook', status: 500, body: { error: 'down' } },
          { path: '/tradingview/triggers', status: 500, body: {} },
          { path: '/tradingview/events', status: 500, body: {} },
        ], 'Could not load your address. Try again in a moment.'],
      ];
      for (const [name, routes, text] of cases) {
        await scenario(routes);
        const page = await open('fixture=settings&panel=tradingview', theme);
        await page.getByText(text).waitFor();
        await saveScreenshot(page, `tradingview-${name}-${theme}`);
      }
    });

    it(`${theme}: alert channels with and without a webhook and after a failed save; reminders; sounds`, async () => {
      const hook = { url: 'https://hooks.example.com/orbeline', secret: 'whsec_4f9d0b7c2e', enabled: true, last_status: '500' };
      const events = { alerts: true, trades: false, safety: true };
      await scenario([
        { path: '/push/preferences', body: { preferences: { morning: true } } },
        { path: '/alerts/channels', body: { webhook: hook, events } },
        { method: 'POST', path: '/alerts/channels/webhook', status: 400, body: { error: 'private_address' } },
      ]);
      let page = await open('fixture=settings&panel=alerts', theme);
      await page.getByText('whsec_4f9d0b7c2e').waitFor();
      await page.getByText('The last delivery failed (500).').waitFor();
      await saveScreenshot(page, `alert-channels-webhook-${theme}`);
      const field = page.getByRole('textbox');
      await field.fill('https://192.168.1.20/hook');
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByText('That address is on a private network. Use a public https address.').waitFor();
      await saveScreenshot(page, `alert-channels-failed-save-${theme}`);

      await scenario([
        { path: '/push/preferences', body: { preferences: {} } },
        { path: '/alerts/channels', body: { events } },
      ]);
      page = await open('fixture=settings&panel=alerts', theme);
      await page.getByText('Webhook', { exact: true }).waitFor();
      await page.getByRole('switch', { name: 'Morning update' }).and(page.locator(':enabled')).waitFor();
      assert.equal(await page.getByText(/Signing secret/).count(), 0);
      await saveScreenshot(page, `alert-channels-no-webhook-${theme}`);

      page = await open('fixture=settings&panel=sounds', theme);
      await page.getByRole('button', { name: 'Hear every sound' }).click();
      await page.getByRole('button', { name: 'Kill switch: flatten all' }).waitFor();
      assert.equal(await page.locator('[data-play]').count(), 27);
      await saveScreenshot(page, `sound-settings-${theme}`);
    });
  }

  it('renders every sound through an OfflineAudioContext: loud enough, never above 0.89', async () => {
    const page = await open('fixture=settings&panel=sounds', 'dark');
    const rendered = await page.evaluate(() => window.harnessRisk.renderAll());
    assert.equal(Object.keys(rendered).length, 28);
    for (const [name, [peak, length]] of Object.entries(rendered)) {
      assert.ok(peak <= 0.89 + 1e-4, `${name} peaks at ${peak}`);
      assert.ok(peak > 0.01, `${name} is silent`);
      assert.ok(length > 0.05 * 44_100, `${name} is ${length} samples`);
    }
  });
});
