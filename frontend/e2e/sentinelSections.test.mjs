// The Sentinel's full screen with every section filled, its conversation (bar, stream, tell-it box,
// undo, a picture sent), its report and ended view, through the real page in Chromium against the
// fake backend's Sentinel; and its chat pieces in the harness.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { HARNESS_DIR, PRODUCT_DIR, saveScreenshot, servedBrowser, until } from './support.mjs';
import { scenarioWith, sentinelPage } from './sentinelPage.mjs';
import { memoryNotes, sentinelScan } from './sentinelChatData.mjs';

describe('the Sentinel screen sections and conversation in the page', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend;
  let markets;

  before(async () => {
    backend = await startFakeBackend({ scenario: scenarioWith() });
    // The venue's streams tick the markets it watches.
    markets = await startFakeMarkets({
      scenario: {
        markets: { binance: { BTCUSDT: { price: 60_100, prevClose: 59_000 }, ETHUSDT: { price: 3_000, prevClose: 2_950 }, SOLUSDT: { price: 139, prevClose: 140 } } },
        streams: { binance: { rate: 4, prices: { btcusdt: 60_100, ethusdt: 3_000, solusdt: 139 } } },
      },
    });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  const { control, posts, open, stateIs } = sentinelPage(served, () => backend, () => markets, { width: 1500, height: 1000 });
  const record = async () => (await control('/__fake/sentinel')).record;

  async function turnOn(page, mode) {
    await page.getByTestId('sentinel-header-button').click();
    await page.getByTestId('sentinel-popover').getByRole('button', { name: /^Invoke on / }).click();
    await page.getByTestId('sentinel-arm-dialog').waitFor();
    await page.getByTestId(`sentinel-mode-${mode}`).click();
    await page.getByTestId('sentinel-invoke').click();
    await stateIs(page, 'on');
    await page.getByTestId('sentinel-live-screen').waitFor();
  }

  async function turnOffKeeping(page) {
    await page.getByTestId('sentinel-header-button').click();
    const panel = page.getByTestId('sentinel-status-panel');
    await panel.getByRole('button', { name: 'Turn off' }).click();
    const choice = panel.getByTestId('sentinel-turn-off-choice');
    await choice.waitFor();
    const keep = choice.getByRole('button', { name: 'Keep and turn off' });
    if (await keep.count()) await keep.click();
    else await choice.getByRole('button', { name: 'Turn off' }).click();
    await stateIs(page, 'off');
    await page.keyboard.press('Escape');
    await page.getByTestId('sentinel-popover').waitFor({ state: 'detached' });
  }

  it('fills every section in trade mode, controls a bot, cancels an alert, and runs its conversation to the ended view', async () => {
    backend.scenario(scenarioWith({ fill: true, reportStream: true }));
    const page = await open();
    await turnOn(page, 'trade');
    await control('/__fake/sentinel/step', {});
    await control('/__fake/sentinel/step', {});
    const screen = page.getByTestId('sentinel-live-screen');
    for (const id of ['sentinel-holdings', 'sentinel-bots', 'sentinel-rules', 'sentinel-schedules', 'sentinel-trades', 'sentinel-watching']) {
      await screen.getByTestId(id).waitFor({ timeout: 60_000 });
    }
    await screen.getByTestId('sentinel-holding').first().waitFor({ timeout: 60_000 });
    const states = await screen.getByTestId('watch-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-state')));
    assert.deepEqual(states, ['holding', 'ready', 'waiting', 'waiting', 'checking', 'blocked', 'blocked']);
    await screen.getByText('95% to a trade').waitFor();
    await screen.getByText('Too big for this account: its smallest order (about 12.5 USD) is over your max single trade of 10 USD. It needs about 13 USD.').waitFor();
    // The ticking price sits at about 3,000: the free line under it is 3,000 or, just under, 2,800 (2,900 is held).
    assert.match(await screen.getByTestId('sentinel-bot').first().getByTestId('bot-next').textContent(), /^Buys next at (2,800|3,000)\.00 · sells next at 3,000\.00$/);
    await saveScreenshot(page, 'sentinel-screen-full-trade');
    for (const id of ['holdings', 'bots', 'rules', 'schedules', 'trades', 'watching']) await saveScreenshot(screen.getByTestId(`sentinel-${id}`), `sentinel-section-${id}`);
    await screen.getByTestId('sentinel-holding').first().hover();
    await screen.getByTestId('holding-chart').waitFor();
    await saveScreenshot(screen.getByTestId('sentinel-holdings'), 'sentinel-section-holdings-chart');

    // A grid bot paused, resumed, then stopped selling its coins.
    const grid = screen.locator('[data-bot="grid-1"]');
    await grid.getByRole('button', { name: 'Pause' }).click();
    await until(async () => (await record()).bots[0].status === 'paused', 'the bot paused');
    await grid.getByRole('button', { name: 'Resume' }).click();
    await until(async () => (await record()).bots[0].status === 'running', 'the bot resumed');
    await grid.getByRole('button', { name: 'Stop' }).click();
    await grid.getByRole('button', { name: 'Stop and sell' }).click();
    await until(async () => (await record()).bots[0].status === 'stopped', 'the bot stopped');
    assert.deepEqual(posts('/sentinel/bots').map((b) => [b.action, b.sell ?? false]), [['pause', false], ['resume', false], ['stop', true]]);
    await page.waitForFunction(() => document.querySelector('[data-bot="grid-1"]')?.getAttribute('data-status') === 'stopped', null, { timeout: 60_000 });

    // An alert whose cancel fails shows its line, then goes through.
    await control('/__fake/sentinel', { refuse: { cancel: 'busy' } });
    const alert = screen.getByTestId('sentinel-alert').filter({ hasText: 'BTC above' });
    await alert.getByRole('button', { name: 'Cancel' }).click();
    await alert.getByRole('button', { name: 'Cancel alert' }).click();
    await alert.getByText('That did not go through. Try again.').waitFor();
    await saveScreenshot(screen.getByTestId('sentinel-schedules'), 'sentinel-section-cancel-failed');
    await control('/__fake/sentinel', { refuse: {} });
    await alert.getByRole('button', { name: 'Cancel alert' }).click();
    await until(async () => !(await record()).alerts.some((a) => a.id === 'al-1'), 'the alert cancelled');
    await screen.getByTestId('sentinel-alert').filter({ hasText: 'BTC above' }).waitFor({ state: 'detached' });

    // Its conversation: the bar and the stream, a plan change undone, an instruction with pictures.
    await page.getByRole('button', { name: 'Minimize' }).click();
    await screen.waitFor({ state: 'detached' });
    await page.getByTestId('sentinel-chat-bar').waitFor();
    await control('/__fake/sentinel/plan', { said: 'Only BTC and ETH', by: 'sentinel', changes: { markets: ['BTC/USDT', 'ETH/USDT'] } });
    await page.getByTestId('stream-undo').click();
    await until(() => posts('/sentinel/plan/undo').length === 1, 'the undo sent');
    const shot = await page.screenshot();
    const noise = Buffer.from((await page.evaluate(() => {
      const c = document.createElement('canvas');
      // At the largest size a picture is sent (no scaling to smooth it): as JPEG about twice the
      // limit at the lowest quality, at 3.6 MB of PNG, where 1600x1200 was 8.8 MB to carry into the
      // page (a busy machine took over a minute to hand it to the file input).
      c.width = 1024;
      c.height = 768;
      const ctx = c.getContext('2d');
      const img = ctx.createImageData(c.width, c.height);
      for (let i = 0; i < img.data.length; i += 1) img.data[i] = i % 4 === 3 ? 255 : (Math.random() * 256) | 0;
      ctx.putImageData(img, 0, 0);
      return c.toDataURL('image/png');
    })).split(',')[1], 'base64');
    const box = page.getByTestId('sentinel-tell-it');
    await box.locator('input[type=file]').setInputFiles([
      { name: 'screen.png', mimeType: 'image/png', buffer: shot },
      { name: 'noise.png', mimeType: 'image/png', buffer: noise },
    ]);
    await box.getByRole('textbox').fill('What do you see here?');
    await box.getByRole('textbox').press('Enter');
    await until(async () => (await control('/__fake/sentinel/instructions')).instructions.length === 1, 'the instruction received');
    const [told] = (await control('/__fake/sentinel/instructions')).instructions;
    assert.equal(told.text, 'What do you see here?');
    // The screenshot fits as a JPEG; the noise never does and is left out.
    assert.equal(told.images.length, 1, `noise ${noise.length} bytes, screenshot ${shot.length} bytes`);
    assert.match(told.images[0], /^data:image\/jpeg;base64,/);
    assert.ok(told.images[0].length < 170_000);
    await control('/__fake/sentinel/step', {});
    await page.getByTestId('stream-reply').waitFor({ timeout: 60_000 });
    await saveScreenshot(page, 'sentinel-chat-live');

    // Turned off: the report carries the run's stream, so the ended view shows it.
    await turnOffKeeping(page);
    await page.getByTestId('sentinel-ended-view').waitFor({ timeout: 60_000 });
    await page.getByTestId('sentinel-ended-view').getByTestId('stream-you').first().waitFor();
    await saveScreenshot(page, 'sentinel-chat-ended');
    await page.close();
  });

  it('shows the markets a watch-only Sentinel watches, and after turning off its report under the arm message', async () => {
    backend.scenario(scenarioWith({ fill: true }));
    const page = await open();
    await turnOn(page, 'watch');
    const screen = page.getByTestId('sentinel-live-screen');
    await screen.getByTestId('sentinel-watch-markets').waitFor({ timeout: 60_000 });
    assert.deepEqual(await screen.getByTestId('watch-market').evaluateAll((rows) => rows.map((r) => r.querySelector('span')?.textContent)), ['BTC', 'ETH', 'SOL']);
    await screen.getByTestId('sentinel-schedules').waitFor();
    // Priced live, with its own line of samples.
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid=watch-market] .font-mono')].some((e) => /\d/.test(e.textContent ?? '')), null, { timeout: 60_000 });
    await saveScreenshot(page, 'sentinel-screen-full-watch');
    await saveScreenshot(screen.getByTestId('sentinel-watch-markets'), 'sentinel-section-watch-markets');

    // Its conversation's status line: the next check and the watch levels, then acting, then scans on hold.
    await page.getByRole('button', { name: 'Minimize' }).click();
    const iso = (ms) => new Date(ms).toISOString();
    await control('/__fake/sentinel/state', {
      nextCheckAt: iso(Date.now() + 10 * 3_600_000), lastCheckAt: iso(Date.now() - 25_000),
      watchLevels: [{ symbol: 'BTC/USDT', side: 'above', level: 70_000 }, { symbol: 'ETH/USDT', side: 'below', level: 1_000_000 }],
    });
    const line = page.getByTestId('sentinel-chat-view').getByTestId('sentinel-next-check');
    await line.getByText(/^next check in \d{3}:\d\d$/).waitFor({ timeout: 60_000 });
    await line.getByText(/^last (\d+s|\d+:\d\d) ago$/).waitFor();
    // BTC about 60,100 is some 16% under 70,000; ETH is far under its "below" level, so there. Prices
    // are written in the user's figures (English: 60,100.00).
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid=next-check-level]')].map((e) => e.textContent).join('|').match(/^BTC\d{1,3}(,\d{3})*\.\d\d↑\d+\.\d\d% away\|ETH\d{1,3}(,\d{3})*\.\d\d↓at level$/), null, { timeout: 60_000 });
    await saveScreenshot(page.getByTestId('sentinel-chat-view'), 'sentinel-chat-next-check');
    await control('/__fake/sentinel/state', { nextCheckAt: iso(Date.now() - 1_000) });
    await line.getByText('checking the market now').waitFor({ timeout: 60_000 });
    const status = page.getByTestId('sentinel-chat-view').getByTestId('sentinel-status-line');
    await control('/__fake/sentinel/state', { state: 'acting' });
    await status.getByText('Didizaza Duvizeze acting on opportunity').waitFor({ timeout: 60_000 });
    await control('/__fake/sentinel/state', { state: 'watching', scansOnHold: { code: 'model_unavailable' } });
    await status.getByText('Didizaza Duvizeze scans are on hold (no model available). Drawdown shield and risk limits still checked every 30s').waitFor({ timeout: 60_000 });
    await control('/__fake/sentinel/state', { scansOnHold: null });
    await line.waitFor({ timeout: 60_000 });

    await turnOffKeeping(page);
    // The conversation it reported into: its report above, the arm message in the list.
    const chat = page.locator('[data-chat-screen=conversation]');
    await chat.getByTestId('sentinel-report').waitFor({ timeout: 60_000 });
    await chat.locator('[data-item-kind=user]').getByText('Turn on Didizaza Duvizeze').waitFor({ timeout: 60_000 });
    await saveScreenshot(page, 'sentinel-chat-report');
    await page.close();
  });

  it('shows a scan card the agent sends and the memory notes above an ordinary conversation', async () => {
    const base = scenarioWith({ summaries: memoryNotes() });
    const scan = sentinelScan();
    const reply = { match: '^How is my account guarded', steps: [{ scan, text: 'Didizaza Duvizeze scan of binance' }, { say: 'Everything is within your limits.' }] };
    backend.scenario({ ...base, agent: { ...base.agent, replies: [reply, ...(base.agent?.replies ?? [])] } });
    const page = await open();
    const composer = page.locator('textarea[data-composer]');
    await composer.fill('How is my account guarded?');
    await composer.press('Enter');
    const chat = page.locator('[data-chat-screen=conversation]');
    const card = chat.locator('[data-item-kind=sentinel_scan]');
    await card.getByText('Didizaza Duvizeze Scan').waitFor({ timeout: 60_000 });
    // The directive is text, never markup.
    await card.getByText('"Never sell my ETH position <b>bold?</b>"').waitFor();
    assert.equal(await card.locator('b').count(), 0);
    for (const text of ['Active Positions (2)', '⚠️ ALERT: Drawdown over 1.5%', 'Overnight Guard (7.5h)', '3 W', '1 L']) await card.getByText(text, { exact: false }).first().waitFor();
    await chat.getByText('Everything is within your limits.').waitFor({ timeout: 60_000 });
    await saveScreenshot(card, 'sentinel-scan-card');

    // The thread's notes: the daily note inside the week is dropped; one opens at a time with its insights.
    const notes = chat.getByTestId('sentinel-memory-notes');
    await notes.getByText('(3 notes from earlier scans: earlier, yesterday, earlier today)').click();
    assert.equal(await notes.getByTestId('memory-note').count(), 3);
    await notes.getByTestId('memory-note').first().getByRole('button').click();
    await notes.getByText('Key insights').waitFor();
    await notes.getByText('Raised the ETH stop twice').waitFor();
    assert.equal(await notes.getByText('inside the week: never listed').count(), 0);
    await saveScreenshot(notes, 'sentinel-memory-notes');
    assert.ok(backend.requests().some((r) => r.method === 'GET' && r.path.startsWith('/sentinel/summaries/')));
    await page.close();
  });
});

describe('the Sentinel chat pieces in the harness', () => {
  const served = servedBrowser(HARNESS_DIR);

  it('draws the scan card, memory notes expanded and the next-check line', async () => {
    // The clock stands still: the next check stays 95 s away however long a busy machine takes.
    const page = await served.pausedClockPage();
    await page.goto(`${served.url}/?fixture=sentinel-chat-pieces`);
    const pieces = page.getByTestId('sentinel-chat-pieces');
    await pieces.waitFor();
    await pieces.getByText('Never sell my ETH position <b>bold?</b>', { exact: false }).waitFor();
    await pieces.getByText('(3 notes from earlier scans: earlier, yesterday, earlier today)').click();
    assert.equal(await pieces.getByTestId('memory-note').count(), 3);
    await pieces.getByTestId('memory-note').first().getByRole('button').click();
    await pieces.getByText('Key insights').waitFor();
    await pieces.getByText('next check in 1:3', { exact: false }).waitFor();
    await saveScreenshot(pieces, 'sentinel-chat-pieces');
    await page.close();
  });
});
