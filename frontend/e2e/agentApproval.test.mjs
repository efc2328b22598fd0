// An approval card across a dropped agent socket, in the built page on the fake backend's cloud
// agent: the card shown before the drop is withdrawn unanswered, and after Retry the agent's new
// request (the same id on the new socket, a larger order) gets a card of its own.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { PRODUCT_DIR, clickUncovered, openNewcomer, saveScreenshot, servedBrowser, until } from './support.mjs';

const USER = { email: 'ada@example.com', name: 'Ada Lovelace', language_set: true, language: 'en' };
const PAPER = { exchange: 'okx', testnet: true, accountId: 'p1', name: 'OKX Paper', balances: [{ asset: 'USDT', free: 1200, locked: 0, usd_value: 1200 }] };
const RISK = { exchange_rules: { 'okx:demo:p1': { daily_loss_usd: 500, max_single_trade_usd: 250, max_exposure_usd: 2500, currency: 'USD' } }, configured: true };
const FEEDBACK_SENT = { 'orbeline:feedback-prompt': JSON.stringify({ completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: 1 }) };

const orderTurn = (order) => [
  { tool: 'place_order', arguments: order, result: { ok: true },
    during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow the agent to run tool "place_order"?', _meta: { tool_title: 'place_order', tool_params: order } } }] },
  { say: `Placed ${order.qty} BTC.` },
];
const SMALL = { exchange: 'okx', symbol: 'BTC/USDT', side: 'buy', qty: 0.001, price: 100, type: 'limit' };
const LARGE = { exchange: 'okx', symbol: 'BTC/USDT', side: 'buy', qty: 10, price: 60000, type: 'limit' };

describe('an approval card when the agent socket drops', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend, markets;
  before(async () => {
    backend = await startFakeBackend({
      scenario: { account: { user: USER, riskSettings: RISK }, exchanges: { accounts: [PAPER] }, agent: { turns: [orderTurn(SMALL), orderTurn(LARGE)] } },
    });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  const decisions = async () => (await (await fetch(`${backend.url}/__fake/requests`)).json())
    .filter((r) => r.kind === 'ws-message' && r.path === '/agent').map((r) => r.message)
    .filter((m) => m && m.method === undefined && m.result && 'action' in m.result).map((m) => [m.id, m.result.action]);

  it('withdraws the old card unanswered; only the card of the new request, showing the larger order, reaches the agent', async () => {
    const page = await openNewcomer(served, backend.url, markets.url, FEEDBACK_SENT);
    const box = page.locator('textarea[data-composer]');
    await box.waitFor();
    await box.fill('Buy a little BTC');
    await box.press('Enter');
    const card = page.locator('[data-approval-card]');
    await card.locator('text=0.001').first().waitFor();

    assert.deepEqual(await (await fetch(`${backend.url}/__fake/agent/drop`, { method: 'POST' })).json(), { dropped: 1 });
    await page.getByText('An approval request was withdrawn unanswered, so nothing was approved: the connection to the agent was lost.').waitFor();
    assert.equal(await card.count(), 0);
    await saveScreenshot(page, 'approval-withdrawn-after-drop');

    // The client reconnects on its own; a retry made before it has is refused and offered again.
    const retry = page.getByRole('button', { name: 'Retry Connection' });
    const larger = card.locator('text=60,000').first();
    await until(async () => {
      if (await larger.isVisible()) return true;
      if (await retry.isVisible()) await clickUncovered(retry).catch(() => undefined);
      return false;
    }, 'the card of the new request');
    await saveScreenshot(page, 'approval-new-request-after-retry');
    assert.equal(await card.count(), 1);
    assert.deepEqual(await decisions(), []);

    await clickUncovered(card.getByRole('button', { name: 'Approve' }));
    await page.getByText('Placed 10 BTC.').waitFor();
    assert.deepEqual(await decisions(), [['agent-1', 'accept']]);
    await page.close();
  });
});
