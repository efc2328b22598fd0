import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser, until } from './support.mjs';

// The model picker, the model browser, the notices bell and the dialog frame in Chromium, in both
// themes: the real stores against the fake backend.
describe('account pieces in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(() => backend?.close());

  const THEMES = ['light', 'dark'];
  const HOUR = 3_600_000;

  async function scenario(account) {
    backend.scenario({ account });
  }

  const open = (query, theme, base = backend.url) => served.mount(query, {
    storage: { 'orbeline.backend': base, 'orbeline.auth-token': 'browser-token', 'orbeline.theme': theme },
  });

  async function modelsPage(theme, base) {
    const page = await open('fixture=models', theme, base);
    await page.locator('[data-ready="yes"]').waitFor();
    return page;
  }

  const picker = (page) => page.locator('header button[aria-haspopup="menu"]');
  const cards = (page) => page.getByRole('dialog').locator('[data-model]');

  for (const theme of THEMES) {
    it(`models (${theme}): the catalogue in the dropdown and the browser`, async () => {
      await scenario({ pins: ['gemini-3.8-flash', 'claude-sonnet-5'] });
      const page = await modelsPage(theme);
      assert.equal(await picker(page).textContent(), 'Gemini 3.8 Flash▾');
      await picker(page).click();
      const rows = page.getByRole('menu').getByRole('menuitem');
      assert.deepEqual(await rows.allTextContents(), [
        'Gemini 3.8 FlashactiveFast and cost-efficient for real-time queries',
        'Claude Sonnet 5Careful analysis and clear trade plans',
        'Show all models →',
      ]);
      await saveScreenshot(page, `models-dropdown-${theme}`);
      await page.getByRole('menuitem', { name: 'Show all models →' }).click();
      assert.equal(await cards(page).count(), 12);
      assert.equal(await page.getByTestId('pin-count').textContent(), '2 / 5');
      await saveScreenshot(page, `models-browser-${theme}`);
      await cards(page).filter({ hasText: 'GPT-6' }).click();
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(await picker(page).textContent(), 'GPT-6▾');
    });

    it(`models (${theme}): empty catalogue, unreachable backend and a search without match`, async () => {
      await scenario({ models: [] });
      let page = await modelsPage(theme);
      assert.equal(await picker(page).textContent(), 'Select model▾');
      await picker(page).click();
      assert.deepEqual(await page.getByRole('menu').getByRole('menuitem').allTextContents(), ['Show all models →']);
      await saveScreenshot(page, `models-empty-${theme}`);

      page = await modelsPage(theme, 'http://127.0.0.1:9/');
      assert.equal(await picker(page).textContent(), 'Gemini 3.8 Flash▾');
      await page.getByRole('button', { name: 'All models' }).click();
      assert.deepEqual(await cards(page).allTextContents(), ['Gemini 3.8 FlashGoogle']);
      await saveScreenshot(page, `models-unreachable-${theme}`);

      await scenario({});
      page = await modelsPage(theme);
      await page.getByRole('button', { name: 'All models' }).click();
      await page.getByPlaceholder('Search models...').fill('Mistral');
      assert.deepEqual(await cards(page).allTextContents(), ['Mistral Large 3Mistral AI']);
      await page.getByPlaceholder('Search models...').fill('zzz');
      await page.getByText('No models match "zzz"').waitFor();
      await saveScreenshot(page, `models-no-match-${theme}`);
    });

    it(`models (${theme}): five pins fill the dropdown`, async () => {
      const five = ['gemini-3.8-flash', 'claude-sonnet-5', 'gpt-6', 'grok-5', 'kimi-k3'];
      await scenario({ pins: five });
      const page = await modelsPage(theme);
      await page.getByRole('button', { name: 'All models' }).click();
      assert.equal(await page.getByTestId('pin-count').textContent(), '5 / 5');
      assert.match(await page.getByTestId('pin-count').getAttribute('class'), /text-warn/);
      const llama = cards(page).filter({ hasText: 'Llama 5 70B' });
      await llama.hover();
      const pin = llama.getByRole('button');
      assert.equal(await pin.getAttribute('title'), 'Max 5 pinned');
      assert.equal(await pin.isDisabled(), true);
      await saveScreenshot(page, `models-five-pins-${theme}`);
      // Choosing an unpinned model takes the active model's pin.
      await llama.click();
      await picker(page).click();
      const rows = await page.getByRole('menu').getByRole('menuitem').allTextContents();
      assert.equal(rows.length, 6);
      assert.ok(!rows.some((r) => r.startsWith('Gemini 3.8 Flash')));
      assert.ok(rows[4].startsWith('Llama 5 70Bactive'));
      const state = await fetch(`${backend.url}/__fake/account`).then((r) => r.json());
      assert.deepEqual(state.pins, ['claude-sonnet-5', 'gpt-6', 'grok-5', 'kimi-k3', 'llama-5-70b']);
    });

    it(`bell (${theme}): empty`, async () => {
      await scenario({});
      const page = await open('fixture=bell', theme);
      const bell = page.getByRole('button', { name: 'Activity' });
      await bell.waitFor();
      await bell.click();
      await page.getByText('Nothing new. Quiet is good.').waitFor();
      await saveScreenshot(page, `bell-empty-${theme}`);
    });

    it(`bell (${theme}): 12 unread notices and 3 alerts, the panel and mark-all-read`, async () => {
      const now = Date.now();
      const tones = ['info', 'success', 'warn', 'error'];
      await scenario({
        notices: Array.from({ length: 12 }, (_, i) => ({
          id: `n${i}`, kind: 'account', title: `Notice ${i + 1}`, body: i === 0 ? 'Your weekly journal is ready.\nOpen it from here.' : '',
          tone: tones[i % 4], created_at: now - (i + 1) * 3 * HOUR, read_at: null,
        })),
        alerts: [
          { id: 'a1', kind: 'sentinel', tone: 'win', title: 'BTC closed +$42.10', body: 'Take profit hit', created_at: now - HOUR },
          { id: 'a2', kind: 'sentinel', tone: 'warn', title: 'Sentinel paused', body: '', created_at: now - 2 * HOUR },
          { id: 'a3', kind: 'trade', tone: 'loss', title: 'ETH closed -$12.00', body: '', created_at: now - 4 * HOUR },
        ],
      });
      const page = await open('fixture=bell', theme);
      const bell = page.getByRole('button', { name: '15 new notices' });
      await bell.waitFor();
      assert.equal(await bell.getAttribute('title'), '15 new notices');
      assert.equal(await page.getByTestId('notices-count').textContent(), '9+');
      await saveScreenshot(page.locator('footer'), `bell-badge-${theme}`);
      await bell.click();
      const panel = page.getByRole('dialog', { name: 'Activity' });
      assert.equal(await panel.locator('li').count(), 15);
      assert.equal(await panel.locator('li').first().textContent().then((t) => t.startsWith('BTC closed +$42.10')), true);
      await saveScreenshot(page, `bell-panel-${theme}`);
      await panel.getByRole('button', { name: 'Mark all read' }).click();
      await page.getByRole('button', { name: 'Activity' }).waitFor();
      assert.equal(await panel.getByRole('button', { name: 'Mark all read' }).count(), 0);
      // The list is marked read at once; the backend hears of it just after.
      const reads = () => backend.requests().filter((r) => r.method === 'POST' && r.path === '/me/notices/read');
      await until(() => reads().length > 0, 'mark-all-read sent');
      assert.deepEqual(reads().map((r) => r.body), [{}]);
      await saveScreenshot(page, `bell-read-${theme}`);
    });

    it(`dialog frame (${theme}): the backdrop carries the attention area`, async () => {
      const page = await open('fixture=gallery&modal=1', theme);
      const dialog = page.getByRole('dialog', { name: 'Dialog title' });
      await dialog.waitFor();
      assert.equal(await dialog.locator('..').getAttribute('data-attention'), 'settings');
      // The layout width: the drawn one grows with the opening animation.
      assert.equal(await dialog.evaluate((el) => el.offsetWidth), 512);
      await saveScreenshot(page, `dialog-frame-${theme}`);
    });
  }
});
