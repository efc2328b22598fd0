import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { demoBackendScenario } from '../../tests/fakes/demoScenario.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// An Auto Mode run driven for real in the browser build: the demo agent proposes it, and the engine
// sends its checks over the fake backend's /agent socket, follows the wake blocks, reads the paper
// account's equity and ends the run. The page clock is moved by hand between checks.
describe('Auto Mode against the demo agent in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend({ scenario: demoBackendScenario() });
  });
  after(async () => {
    await backend?.close();
  });

  async function open() {
    const page = await served.newPage();
    await page.setViewportSize({ width: 1100, height: 900 });
    await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
    await page.clock.install();
    await page.addInitScript((apiBase) => {
      window.__ORBELINE_CONFIG__ = { apiBase };
      localStorage.setItem('orbeline.auth-token', 'browser-token');
    }, backend.url);
    await page.goto(`${served.url}/?fixture=automode-live`);
    await page.waitForFunction(() => window.harnessAutoLive !== undefined);
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    return page;
  }

  const runOf = (page, id) => page.evaluate((runId) => window.harnessAutoLive.runs().find((r) => r.id === runId), id);
  const checkItem = (page, id, n) => page.locator(`[data-id="ins-check-${id}-${n}"]`);

  it('proposes, runs its checks at the agent\'s wake time and ends at its check limit; a halted run checks no more', async () => {
    const page = await open();
    await page.evaluate(() => window.harnessAutoLive.send('Start an Auto Mode run while I am away'));
    const card = page.getByTestId('stream-proposal');
    await card.getByText('Auto Mode Proposal').waitFor();
    await card.getByText('58%').first().waitFor();

    const id = await page.evaluate(() => window.harnessAutoLive.startFromProposal(2));
    await checkItem(page, id, 1).waitFor();
    await page.waitForFunction((runId) => window.harnessAutoLive.runs().find((r) => r.id === runId)?.iterations === 1, id);
    let run = await runOf(page, id);
    assert.equal(run.phase, 'running');
    assert.equal(run.start_equity_usd, 10_000);
    assert.equal(run.summary_text, 'Watching BTC/USDT for a pullback entry; no trades yet.');
    // The wake blocks never reach the chat.
    assert.equal(await page.getByText('wake_in_secs').count(), 0);
    await page.getByTestId('auto-run-banner').waitFor();
    await page.getByTestId('auto-runs-chip').waitFor();
    await saveScreenshot(page, 'automode-live-running');

    // The agent asked for 60 s: nothing before, the second check after.
    await page.clock.runFor(59_000);
    assert.equal(await checkItem(page, id, 2).count(), 0);
    await page.clock.runFor(1_000);
    await checkItem(page, id, 2).waitFor();
    await page.waitForFunction((runId) => window.harnessAutoLive.runs().find((r) => r.id === runId)?.phase === 'complete', id);
    run = await runOf(page, id);
    assert.equal(run.end_reason, 'max checks (2) reached');
    assert.equal(run.iterations, 2);
    await page.locator(`[data-id="ins-summary-${id}"]`).waitFor();
    await page.getByTestId('auto-runs-chip').waitFor({ state: 'detached' });
    await saveScreenshot(page, 'automode-live-complete');

    const second = await page.evaluate(() => window.harnessAutoLive.startFromProposal(50));
    await page.waitForFunction((runId) => window.harnessAutoLive.runs().find((r) => r.id === runId)?.iterations === 1, second);
    const banner = page.locator('[data-testid="auto-run-banner"][data-phase="running"]');
    await banner.getByRole('button', { name: 'Halt' }).click();
    await banner.getByRole('button', { name: 'Yes, halt' }).click();
    await page.waitForFunction((runId) => window.harnessAutoLive.runs().find((r) => r.id === runId)?.phase === 'halted', second);
    assert.equal((await runOf(page, second)).end_reason, 'user halted from chat banner');
    await page.clock.runFor(15 * 60_000);
    assert.equal(await checkItem(page, second, 2).count(), 0);
    await saveScreenshot(page, 'automode-live-halted');
  });
});
