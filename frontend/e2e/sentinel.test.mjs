// The Sentinel through the real page in Chromium against the fake backend's Sentinel: turning it on
// from the header in each mode, its status panel, pause, resume, configure, the full screen, the
// mode switch, turning off with keep and with sell, and arms that are refused or never answered.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { HARNESS_DIR, PRODUCT_DIR, saveScreenshot, servedBrowser, until } from './support.mjs';
import { scenarioWith, sentinelPage } from './sentinelPage.mjs';

const TRADE = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };
const WATCH = { level: 'guard', guardDrawdowns: true, autoTrade: false, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: true };

describe('the Sentinel in the page', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend;
  let markets;

  before(async () => {
    backend = await startFakeBackend({ scenario: scenarioWith() });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  const { control, posts, open, stateIs, watchFor } = sentinelPage(served, () => backend, () => markets);
  const agentTexts = () => backend.requests().filter((r) => r.kind === 'ws-message' && r.path === '/agent').map((r) => JSON.stringify(r.message));

  const button = (page) => page.getByTestId('sentinel-header-button');

  async function turnOn(page, mode, directive, shot) {
    await button(page).click();
    const popover = page.getByTestId('sentinel-popover');
    await popover.waitFor();
    if (shot) await saveScreenshot(page, 'sentinel-popover');
    await popover.getByRole('button', { name: /^Invoke on / }).click();
    const dialog = page.getByTestId('sentinel-arm-dialog');
    await dialog.waitFor();
    assert.equal(await page.getByTestId('sentinel-invoke').isDisabled(), true);
    await page.getByTestId(`sentinel-mode-${mode}`).click();
    if (directive) await dialog.getByRole('textbox').fill(directive);
    if (shot) await saveScreenshot(page, `sentinel-dialog-${mode}`);
    await page.getByTestId('sentinel-invoke').click();
  }

  it('turns on to trade, reports into its new conversation, opens its screen, pauses, resumes, configures and switches mode', async () => {
    backend.scenario(scenarioWith());
    const page = await open();
    await turnOn(page, 'trade', 'keep losses small', true);
    await stateIs(page, 'on');
    assert.deepEqual(posts('/sentinel/arm')[0].permissions, TRADE);
    await until(() => agentTexts().some((t) => t.includes('drawdown guard, auto-execute trades') && t.includes('keep losses small')), 'the arm message on /agent');
    await until(() => posts('/sentinel/update-thread').length === 1, 'the thread told');
    // A new run opens the full screen by itself, beside the agent panel.
    const screen = page.getByTestId('sentinel-live-screen');
    await screen.waitFor();
    assert.equal(await screen.getAttribute('data-mode'), 'trade');

    await control('/__fake/sentinel/step', {});
    await control('/__fake/sentinel/step', {});
    await control('/__fake/sentinel/plan', { said: 'Only BTC and ETH', by: 'user', changes: { markets: ['BTC/USDT', 'ETH/USDT'] } });
    await page.waitForFunction(() => document.querySelector('[data-testid=sentinel-plan]')?.textContent?.includes('BTC, ETH'), null, { timeout: 60_000 });
    await saveScreenshot(page, 'sentinel-screen-trade');

    await button(page).click();
    const panel = page.getByTestId('sentinel-status-panel');
    await panel.waitFor();
    await saveScreenshot(page, 'sentinel-panel-running');
    await panel.getByRole('button', { name: 'Pause' }).click();
    await stateIs(page, 'paused');
    await panel.getByTestId('sentinel-paused-note').waitFor();
    await saveScreenshot(page, 'sentinel-panel-paused');
    await panel.getByRole('button', { name: 'Resume' }).click();
    await stateIs(page, 'on');
    await control('/__fake/sentinel/state', { scansOnHold: { code: 'model_unavailable' } });
    await panel.getByText('Scans on hold: no model available').waitFor({ timeout: 60_000 });
    await saveScreenshot(page, 'sentinel-panel-on-hold');
    await control('/__fake/sentinel/state', { scansOnHold: null });

    // Configure: to watching, with the whole permissions of the mode.
    await panel.getByRole('button', { name: 'Configure' }).click();
    await page.getByTestId('sentinel-arm-dialog').waitFor();
    await page.getByTestId('sentinel-mode-watch').click();
    await page.getByTestId('sentinel-invoke').click();
    await page.getByTestId('sentinel-arm-dialog').waitFor({ state: 'detached' });
    assert.deepEqual((await control('/__fake/sentinel')).record.permissions, WATCH);
    await page.waitForFunction(() => document.querySelector('[data-testid=sentinel-live-screen]')?.getAttribute('data-mode') === 'watch', null, { timeout: 60_000 });

    // Minimise, then back from the header.
    await page.getByRole('button', { name: 'Minimize' }).click();
    await screen.waitFor({ state: 'detached' });
    await button(page).click();
    await page.getByTestId('sentinel-status-panel').getByRole('button', { name: 'Expand' }).click();
    await screen.waitFor();

    // The screen's switch back to trading sends the whole permissions too.
    await page.getByTestId('sentinel-switch-trade').click();
    await page.getByTestId('sentinel-question').getByRole('button', { name: 'Switch' }).click();
    await until(async () => JSON.stringify((await control('/__fake/sentinel')).record.permissions) === JSON.stringify(TRADE), 'switched to trading');
    assert.deepEqual(posts('/sentinel/update-config').at(-1).permissions, TRADE);

    // It bought on its first step: turning off asks to keep or sell; sell.
    await page.getByTestId('sentinel-live-screen').getByRole('button', { name: 'Turn off' }).click();
    await page.getByTestId('sentinel-question').getByRole('button', { name: 'Sell and turn off' }).click();
    await stateIs(page, 'off');
    await screen.waitFor({ state: 'detached' });
    assert.deepEqual((await control('/__fake/sentinel')).turnedOff, [{ exchange: 'binance', keep: false, sold: true }]);
    await page.close();
  });

  it('turns on to watch, shows markets closed, and turns off keeping what it holds', async () => {
    backend.scenario(scenarioWith());
    const page = await open();
    await turnOn(page, 'watch', 'tell me about gold', true);
    await stateIs(page, 'on');
    assert.deepEqual(posts('/sentinel/arm')[0].permissions, WATCH);
    await until(() => agentTexts().some((t) => t.includes('WATCH AND TELL ONLY') && t.includes('alert level')), 'the watch arm message');
    const screen = page.getByTestId('sentinel-live-screen');
    await screen.waitFor();
    await control('/__fake/sentinel/step', {});
    await page.waitForFunction(() => document.querySelector('[data-testid=sentinel-live-screen]')?.getAttribute('data-mode') === 'watch');
    await saveScreenshot(page, 'sentinel-screen-watch');
    await control('/__fake/sentinel/state', { accountKind: 'forex', marketClosed: { opensAt: Date.now() + 2 * 3_600_000 + 60_000 } });
    await page.getByTestId('sentinel-market-closed').waitFor({ timeout: 60_000 });
    await saveScreenshot(page, 'sentinel-screen-markets-closed');

    await control('/__fake/sentinel/state', { holdsPositions: true, hunter: { positions: [{ symbol: 'XAU/USD', entry: 2000, qty: 1, stop: 1980, price: 2010 }] } });
    await button(page).click();
    const panel = page.getByTestId('sentinel-status-panel');
    await panel.getByRole('button', { name: 'Turn off' }).click();
    const kept = await watchFor(page, 'What it held is yours now, with its stop and target on the exchange. You can sell it yourself at any time.');
    await panel.getByRole('button', { name: 'Keep and turn off' }).click();
    await stateIs(page, 'off');
    assert.deepEqual(posts('/sentinel/disarm'), [{ exchange: 'binance', keep: true }]);
    await kept();
    // The conversation it reported into shows the arm message as the user sent it.
    await page.locator('[data-chat-screen=conversation] [data-item-kind=user]').getByText('Turn on Didizaza Duvizeze').waitFor({ timeout: 60_000 });
    await page.close();
  });

  it('Turn off during an arm still unanswered wins: the arm answered after it turns nothing on', async () => {
    const record = { userId: 'user-1', exchange: 'binance', state: 'watching', armedAt: new Date().toISOString(), cashMode: 'test', permissions: TRADE, drawdownShieldPct: 5 };
    backend.scenario({ ...scenarioWith(), routes: [{ method: 'POST', path: '/sentinel/arm', held: true, body: { ok: true, sentinel: record } }] });
    const page = await open();
    // Until Turn off, the service reports the run the held arm started.
    let armed = true;
    await page.route('**/sentinel/status', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ ok: true, sentinel: armed ? record : { state: 'disarmed' }, sentinels: [] }),
    }));
    // The page's timers stand still while the arm is held, so its 12 s wait for the answer cannot
    // end it first on a slow machine.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    const notOn = await watchFor(page, 'Didizaza Duvizeze was not turned on. Try again.');
    await turnOn(page, 'trade', '', false);
    await until(() => posts('/sentinel/arm').length === 1, 'the arm sent');
    await stateIs(page, 'on');
    await button(page).click();
    const panel = page.getByTestId('sentinel-status-panel');
    await panel.getByRole('button', { name: 'Turn off' }).click();
    await panel.getByTestId('sentinel-turn-off-choice').getByRole('button', { name: 'Turn off' }).click();
    await until(() => posts('/sentinel/disarm').length === 1, 'the turn-off sent');
    armed = false;
    await control('/__fake/release', {});
    // The arm's answer came after the turn-off: a second turn-off follows, and it stays off.
    await until(() => posts('/sentinel/disarm').length === 2, 'the second turn-off');
    await page.clock.resume();
    await stateIs(page, 'off');
    assert.deepEqual(posts('/sentinel/disarm'), [{ exchange: 'binance', keep: true }, { exchange: 'binance', keep: true }]);
    await notOn();
    assert.equal(await button(page).getAttribute('data-state'), 'off');
    await page.close();
  });

  for (const [name, settings] of [['refused', { refuse: { arm: 'exchange_refused' } }], ['never answered', { hang: { arm: true } }]]) {
    it(`an arm that is ${name} ends with no Sentinel on and nothing told to the agent`, async () => {
      backend.scenario(scenarioWith(settings));
      const page = await open();
      const notOn = await watchFor(page, 'Didizaza Duvizeze was not turned on. Try again.');
      await turnOn(page, 'trade', '', false);
      await notOn();
      await stateIs(page, 'off');
      assert.equal(posts('/sentinel/arm').length, 1);
      assert.equal(agentTexts().some((t) => t.includes('has been armed')), false);
      assert.equal(await page.getByTestId('sentinel-live-screen').count(), 0);
      await page.close();
    });
  }
});

describe('the Sentinel pieces in the harness', () => {
  const served = servedBrowser(HARNESS_DIR);

  it('draws the proposal card in each state and the dialog while another Sentinel runs', async () => {
    const page = await served.newPage();
    await page.goto(`${served.url}/?fixture=sentinel-cards`);
    await page.getByTestId('sentinel-cards').waitFor();
    const states = await page.getByTestId('sentinel-proposal').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-state')));
    assert.deepEqual(states, ['open', 'accepted', 'declined', 'superseded', 'open']);
    // Each open card shows the account it arms and whether it is live, on its face.
    const lines = await page.getByTestId('sentinel-proposal-account').allTextContents();
    assert.deepEqual(lines, ['PAPERBinance (Paper)', 'LIVEOKX (Live)']);
    await saveScreenshot(page, 'sentinel-proposal-cards');
    await page.goto(`${served.url}/?fixture=sentinel-one-at-a-time`);
    await page.getByTestId('sentinel-one-at-a-time').waitFor();
    await page.getByTestId('sentinel-mode-trade').click();
    assert.equal(await page.getByTestId('sentinel-invoke').isDisabled(), true);
    await saveScreenshot(page, 'sentinel-dialog-one-at-a-time');
    await page.close();
  });
});
