import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { PRODUCT_DIR, openNewcomer, saveScreenshot, servedBrowser } from './support.mjs';

// The agent's scripted chart actions over the cloud agent's socket in the built page: each
// app/action request changes the workstation and is answered with what is on screen.
const USER = { email: 'ada@example.com', name: 'Ada Lovelace', language_set: true, language: 'en' };
const PAPER = { exchange: 'okx', testnet: true, accountId: 'p1', name: 'OKX Paper', balances: [{ asset: 'USDT', free: 1200, locked: 0, usd_value: 1200 }] };
const SCENARIO = { account: { user: USER }, exchanges: { accounts: [PAPER] }, history: { mode: 'ok' } };
const action = (id, actionName, payload) => ({ request: 'app/action', params: { action: actionName, payload, callId: id } });

describe('the agent drives the chart', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend;
  let markets;
  before(async () => {
    backend = await startFakeBackend({
      scenario: {
        ...SCENARIO,
        agent: {
          harness: true,
          turns: [[
            action('c1', 'set_chart', { symbol: 'ETH/USDT', timeframe: '4h' }),
            action('c2', 'draw_on_chart', { drawings: [{ type: 'support', price: 3000, label: 'Support' }, { type: 'circle', price: 1 }] }),
            action('c3', 'clear_chart_drawings', {}),
            action('c4', 'start_replay', { from: '2020-01-01' }),
            action('c5', 'start_replay', { from: '2999-01-01' }),
            { say: 'Done.' },
          ]],
        },
      },
    });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  it('answers each action with the chart on screen', async () => {
    const page = await openNewcomer(served, backend.url, markets.url);
    const box = page.locator('textarea[data-composer]');
    await box.fill('Show me ETH');
    await box.press('Enter');
    const answers = async () => (await (await fetch(`${backend.url}/__fake/requests`)).json())
      .filter((r) => r.kind === 'ws-message' && r.path === '/agent' && r.message && r.message.result && 'applied' in r.message.result)
      .map((r) => r.message.result);
    // The fake plays each request after the answer to the one before, and the closing words last.
    await page.locator('[data-agent-row]').getByText('Done.').waitFor();
    const got = await answers();
    assert.equal(got.length, 5, JSON.stringify(got));
    assert.deepEqual([got[0].applied, got[0].screen?.symbol, got[0].screen?.timeframe], [true, 'ETH/USDT', '4h']);
    assert.deepEqual([got[1].applied, got[1].detail, got[1].screen?.symbol], [true, '1 of 2 marks placed; the others had missing or invalid prices or times', 'ETH/USDT']);
    assert.deepEqual([got[2].applied, got[2].detail], [true, '1 of your marks removed from ETH/USDT']);
    assert.equal(got[3].applied, true);
    assert.deepEqual([got[4].applied, got[4].detail], [false, 'start_replay needs a past date in from']);
    await saveScreenshot(page, 'agent-chart-actions');
    await page.close();
  });
});
