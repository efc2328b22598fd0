// The chat's empty screen, its history dialog and the command palette over the composer, in
// Chromium against the fake backend; looked at through their screenshots.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

describe('welcome screen, history and palette in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;
  before(async () => {
    backend = await startFakeBackend({ scenario: { exchanges: { accounts: [] } } });
  });
  after(async () => backend?.close());

  const open = async (query) => {
    const page = await served.newPage();
    await page.addInitScript((api) => {
      window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api };
      localStorage.setItem('orbeline.theme', 'dark');
    }, backend.url);
    await page.goto(`${served.url}/?${query}`);
    return page;
  };

  it('welcome with an account: recent conversations, then the history dialog grouped by day', async () => {
    const page = await open('fixture=welcome&disclosed=1');
    await page.locator('[data-recent]').waitFor();
    await saveScreenshot(page, 'chat-welcome-account');
    await page.locator('[data-resume]').click();
    const dialog = page.locator('[data-history-modal]');
    await dialog.waitFor();
    await page.getByText('All Accounts').first().or(page.getByText('Binance Paper · Paper')).first().waitFor();
    await saveScreenshot(page, 'chat-history');
    assert.deepEqual(await dialog.locator('[data-day-group]').evaluateAll((g) => g.map((x) => x.dataset.dayGroup)), ['today', 'yesterday', 'week', 'older']);
    await page.close();
  });

  it('welcome without an account: the notice and the start prompts', async () => {
    const page = await open('fixture=welcome&account=0&sessions=0');
    await page.locator('[data-welcome="no-account"]').waitFor();
    assert.equal(await page.locator('[data-suggestion]').count(), 4);
    await saveScreenshot(page, 'chat-welcome-no-account');
    await page.close();
  });

  it('"/" in the empty composer opens the palette; a request fills the composer', async () => {
    const page = await open('fixture=composer&disclosed=1');
    const box = page.locator('textarea[data-composer]');
    await box.click();
    await page.keyboard.press('/');
    const palette = page.locator('[data-command-palette]');
    await palette.waitFor();
    assert.equal(await box.inputValue(), '');
    await saveScreenshot(page, 'chat-palette');
    await page.keyboard.type('loss');
    await saveScreenshot(page, 'chat-palette-loss');
    assert.deepEqual(await palette.locator('[data-command]').evaluateAll((r) => r.map((x) => x.dataset.command)), ['pnl', 'risk']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('textarea[data-composer]')?.value.startsWith('Show my risk status'));
    await page.close();
  });
});
