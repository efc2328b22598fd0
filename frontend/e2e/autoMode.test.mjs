import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// The Auto Mode proposal card, the header's run chip with its list and the run banner, drawn with
// the real stores and style sheet, in both themes.
describe('Auto Mode views in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);

  async function open(theme) {
    const page = await served.newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.emulateMedia({ colorScheme: theme, reducedMotion: 'reduce' });
    await page.goto(`${served.url}/?fixture=automode`);
    await page.getByTestId('card-open').waitFor();
    return page;
  }

  const HOUR = 3_600_000;
  const run = (id, fields) => ({
    id, goal: { exchange: 'binance' }, start_equity_usd: 1000, start_ms: Date.now() - 25 * 60_000, end_ms: null, phase: 'running',
    iterations: 7, current_equity_usd: 1000, last_narration: null, end_reason: null, cash_mode: 'test', account_id: null,
    origin_session_id: 's-1', threadId: 'th-1', runner: 'local', ...fields,
  });
  const session = (id, title) => ({ id, threadId: `th-${id}`, title, created_ms: 0, last_active_ms: 0, turns: 3, mode: 'paper', exchange: 'binance' });

  for (const theme of ['dark', 'light']) {
    it(`${theme}: the card open, tweaked with a validation message, started and superseded`, async () => {
      const page = await open(theme);
      const card = page.getByTestId('card-open');
      await card.getByText('64%').first().waitFor();
      await saveScreenshot(page.locator('#cards'), `automode-card-open-${theme}`);

      await card.getByRole('button', { name: 'Tweak' }).click();
      await card.getByRole('button', { name: /tap to set run-specific limits/ }).click();
      await saveScreenshot(card, `automode-card-tweaking-${theme}`);
      await card.getByRole('textbox', { name: /Time Limit/ }).fill('7h');
      await card.getByRole('alert').filter({ hasText: 'Time limit cannot exceed 6 hours.' }).waitFor();
      await saveScreenshot(card, `automode-card-validation-${theme}`);
      await card.getByRole('button', { name: 'Start Auto Mode' }).click();
      assert.deepEqual(await page.evaluate(() => window.harnessAuto.saved.length), 0);

      await card.getByRole('textbox', { name: /Time Limit/ }).fill('2h');
      await card.getByRole('textbox', { name: /Max trade/ }).fill('');
      await card.getByRole('button', { name: 'Start Auto Mode' }).click();
      await card.getByText('Auto Mode run started').waitFor();
      const saved = await page.evaluate(() => window.harnessAuto.saved[0]);
      assert.equal(saved.phase, 'running');
      assert.equal(saved.start_equity_usd, 1000);
      await page.waitForFunction(() => window.harnessAuto.driven.length === 1);
      await saveScreenshot(page.locator('#cards'), `automode-card-accepted-superseded-${theme}`);
    });

    it(`${theme}: the chip's list with a run of another conversation, and the banner in its three phases`, async () => {
      const page = await open(theme);
      await page.evaluate(({ runs, sessions }) => window.harnessAuto.put(runs, sessions, 's-1'), {
        runs: [
          run('r-here', { goal: { exchange: 'binance', target_equity_usd: 1100, time_limit_ms: 2 * HOUR, max_loss_usd: 50, max_single_trade_usd: 250 }, current_equity_usd: 1042.5 }),
          run('r-there', { origin_session_id: 's-2', goal: { exchange: 'okx', target_return_pct: 2, operator_context: 'Trade ETH breakouts' }, current_equity_usd: 990, start_ms: Date.now() - 80 * 60_000 }),
          run('r-done', { phase: 'complete', end_ms: Date.now() - 60_000, end_reason: 'target equity $1100.00 reached', current_equity_usd: 1104, goal: { exchange: 'binance', target_equity_usd: 1100 } }),
          run('r-halted', { phase: 'halted', end_ms: Date.now() - 30_000, end_reason: 'user halted from chat banner', current_equity_usd: 985, goal: { exchange: 'binance' } }),
        ],
        sessions: [session('s-1', 'BTC scalp to $1,100'), session('s-2', 'ETH breakout watch')],
      });
      const chip = page.getByTestId('auto-runs-chip');
      await chip.waitFor();
      assert.match(await chip.innerText(), /2\s*auto runs/);
      await chip.click();
      const list = page.getByTestId('auto-runs-list');
      await list.getByText('ETH breakout watch').waitFor();
      assert.equal(await list.getByTestId('auto-run-card').count(), 2);
      await list.getByRole('button', { name: 'Revisit chat' }).waitFor();
      await list.getByText('current chat').waitFor();
      await saveScreenshot(page, `automode-chip-list-${theme}`);
      await page.keyboard.press('Escape');

      const banners = page.locator('#banners');
      await banners.locator('[data-phase="running"]').first().waitFor();
      assert.equal(await banners.locator('[data-phase]').count(), 4);
      await saveScreenshot(banners, `automode-banners-${theme}`);
      await banners.locator('[data-phase="running"]').first().getByRole('button', { name: 'Halt' }).click();
      await banners.getByRole('button', { name: 'Yes, halt' }).click();
      await page.waitForFunction(() => window.harnessAuto.saved.some((r) => r.id === 'r-here' && r.stop_reason === 'user halted from chat banner'));
      await page.getByTestId('auto-runs-chip').filter({ hasText: '1' }).waitFor();
    });
  }
});
