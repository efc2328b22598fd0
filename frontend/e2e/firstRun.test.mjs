import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// The first-run screens with the real style sheet: sign-in, the language chooser, the risk welcome
// handing over to the tour, and the feedback form sent to the fake backend.
describe('first-run screens in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(() => backend?.close());

  async function open(fixture, theme = 'dark', storage = {}) {
    const page = await served.newPage();
    await page.emulateMedia({ colorScheme: theme, reducedMotion: 'reduce' });
    await page.addInitScript(([apiBase, t, stored]) => {
      window.__ORBELINE_CONFIG__ = { apiBase };
      localStorage.clear();
      sessionStorage.clear();
      localStorage.setItem('orbeline.theme', t);
      for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    }, [backend.url, theme, storage]);
    await page.goto(`${served.url}/?fixture=${fixture}`);
    return page;
  }

  for (const theme of ['dark', 'light']) {
    it(`sign-in screen (${theme}): plain, waiting and with an error`, async () => {
      const page = await open('signin', theme);
      await page.getByRole('heading', { name: 'Welcome' }).waitFor();
      await page.getByText('Trading, handled by').waitFor();
      await page.getByText('Authenticates securely in your browser, then brings you right back.').waitFor();
      await saveScreenshot(page, `signin-${theme}`);

      await page.evaluate(() => window.harnessFirstRun.auth({ busy: true }));
      const waiting = page.getByRole('button', { name: 'Waiting on browser…' });
      assert.equal(await waiting.count(), 2);
      assert.deepEqual(await waiting.evaluateAll((buttons) => buttons.map((b) => b.disabled)), [true, true]);

      await page.evaluate(() => window.harnessFirstRun.auth({ busy: false, error: 'token endpoint returned 502 Bad Gateway' }));
      const alert = page.getByRole('alert');
      assert.equal(await alert.textContent(), 'We could not reach Orbeline. Check your connection and try again.');
      assert.equal(await alert.getAttribute('title'), 'token endpoint returned 502 Bad Gateway');
      await saveScreenshot(page, `signin-error-${theme}`);

      // The headline's gradient stays readable: every colour stop at least 4.5:1 against the page.
      const ratios = await page.locator('h1 .vorn-grad-text').evaluate((el) => {
        const rgb = (text) => (text.match(/rgba?\([^)]*\)/g) ?? []).map((c) => c.match(/[\d.]+/g).slice(0, 3).map(Number));
        const lum = ([r, g, b]) => [r, g, b].map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
          .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
        const opaque = (e) => !/^rgba\([^)]*,\s*0\)$|^transparent$/.test(getComputedStyle(e).backgroundColor);
        let back = el.parentElement;
        while (back.parentElement && !opaque(back)) back = back.parentElement;
        const bg = lum(rgb(getComputedStyle(back).backgroundColor)[0]);
        return rgb(getComputedStyle(el).backgroundImage).map((stop) => {
          const [hi, lo] = [lum(stop), bg].sort((a, b) => b - a);
          return (hi + 0.05) / (lo + 0.05);
        });
      });
      assert.ok(ratios.length >= 2, 'the headline is drawn with a gradient');
      for (const ratio of ratios) assert.ok(ratio >= 4.5, `contrast ${ratio.toFixed(2)} in ${theme}`);

      // Narrow windows: the right half alone.
      await page.setViewportSize({ width: 800, height: 700 });
      assert.equal(await page.getByText('Trading, handled by').isVisible(), false);
      await page.close();
    });
  }

  it('language chooser: German is spoken as soon as it is selected, and stored on continue', async () => {
    const page = await open('chooser');
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Choose your language' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Continue');
    await dialog.getByRole('option', { name: /Deutsch/ }).click();
    await dialog.getByRole('heading', { name: 'Sprache wählen' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('vorn_app_language')), null);
    await saveScreenshot(page, 'language-chooser-de');
    await dialog.getByRole('button', { name: 'Weiter' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('vorn_app_language')), 'de');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de-DE');
    await page.close();
  });

  it('language chooser: no name is cut, in any language\'s script', async () => {
    const page = await open('chooser');
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Choose your language' }).waitFor();
    const codes = await dialog.locator('[role=option]').evaluateAll((options) => options.map((o) => o.dataset.language));
    for (const width of [1280, 600]) {
      await page.setViewportSize({ width, height: 900 });
      const cut = await dialog.locator('[role=option] span').evaluateAll((spans) =>
        spans.filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent));
      assert.deepEqual(cut, [], `cut at ${width} px`);
    }
    await page.setViewportSize({ width: 1280, height: 900 });
    // Each language chosen in turn: the card speaks it, in its own script.
    for (const code of codes) {
      await dialog.locator(`[data-language=${code}]`).click();
      await dialog.locator(`div[lang^="${code}"] > h1`).waitFor();
      await saveScreenshot(dialog, `language-chooser-${code}`);
    }
    await page.close();
  });

  it('risk welcome: the paper limits, then "Got it" starts the tour', async () => {
    const page = await open('risk-welcome');
    const welcome = page.getByRole('dialog', { name: /Account Connected: Risk Caps Active/ });
    await welcome.waitFor();
    assert.deepEqual(await welcome.locator('[data-limit]').allTextContents(), [
      'Max Daily Loss$500Stops the account', 'Max Trade$250Per single order', 'Max Exposure$2,500Total open risk',
    ]);
    await saveScreenshot(page, 'risk-welcome');
    await welcome.getByRole('button', { name: 'Got it, continue' }).click();

    const tour = page.locator('[data-testid="tour"]');
    await tour.waitFor();
    assert.equal(await tour.getAttribute('data-tour-step'), '1');
    const card = page.getByRole('dialog', { name: 'AI Quantitative Co-Pilot' });
    await card.waitFor();
    // The card stands to the right of the chat panel it points at.
    const [chat, box] = await Promise.all([page.locator('[data-tour="agent-chat"]').boundingBox(), card.boundingBox()]);
    assert.ok(box.x >= chat.x + chat.width, `card at ${box.x}, chat ends at ${chat.x + chat.width}`);
    await saveScreenshot(page, 'tour-step-1');
    await card.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('dialog', { name: 'Live Terminal Dashboard' }).getByRole('button', { name: 'Next' }).click();
    await page.getByRole('dialog', { name: 'Connected Accounts & Mode' }).waitFor();
    await saveScreenshot(page, 'tour-step-3');
    await page.getByRole('button', { name: 'Skip tutorial' }).click();
    await tour.waitFor({ state: 'detached' });
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('has_seen_risk_welcome'), localStorage.getItem('has_completed_onboarding_tour')]), ['true', 'true']);
    await page.close();
  });

  it('feedback: the form is sent to the backend and thanked for', async () => {
    await fetch(`${backend.url}/__fake/scenario`, {
      method: 'POST',
      body: JSON.stringify({ routes: [{ method: 'POST', path: '/feedback', status: 200, body: { ok: true } }] }),
    });
    await fetch(`${backend.url}/__fake/reset`, { method: 'POST' });
    const page = await open('feedback');
    await page.getByRole('button', { name: 'Feedback' }).click();
    const dialog = page.getByRole('dialog', { name: 'Send feedback' });
    await dialog.getByRole('button', { name: 'Feature request' }).click();
    await dialog.getByRole('textbox').fill('A darker chart grid, please.');
    await dialog.getByTitle('5 stars').click();
    await saveScreenshot(page, 'feedback-modal');
    await dialog.getByRole('button', { name: 'Send feedback' }).click();
    await dialog.getByText('Thanks for your feedback!').waitFor();
    await saveScreenshot(page, 'feedback-thanks');
    const requests = await (await fetch(`${backend.url}/__fake/requests`)).json();
    const sent = requests.filter((r) => r.path === '/feedback' && r.method === 'POST');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].headers?.authorization, undefined);
    assert.deepEqual(
      { ...sent[0].body, app_version: undefined, submitted_at: undefined },
      { category: 'feature', body: 'A darker chart grid, please.', rating: 5, app_version: undefined, user_email: null, submitted_at: undefined, platform: 'web' },
    );
    assert.match(sent[0].body.app_version, /^\d+\.\d+\.\d+-[0-9a-f]{7}$/);
    await page.close();
  });
});
