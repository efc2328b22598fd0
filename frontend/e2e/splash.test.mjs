import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { PRODUCT_DIR, servedBrowser, until } from './support.mjs';

// The built page document with its splash, theme script and App.
describe('page shell', () => {
  const served = servedBrowser(PRODUCT_DIR);
  // A signed-in user and an answering resolver, so the mounted App gets past its gate.
  let backend, markets;
  before(async () => {
    backend = await startFakeBackend({ scenario: { account: { user: { email: 'splash@orbeline.test', name: 'Splash', language_set: true, language: 'en' } } } });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  // Records the splash's background and the theme at the first animation frame that has the splash
  // (frame callbacks run before that frame's paint; the parser may reach the splash only after a
  // frame or two), and every removal of the splash and every time it is hidden.
  const RECORDER = `
    window.__splash = { removed: 0, hidden: 0, firstFrame: null };
    requestAnimationFrame(function record() {
      const splash = document.getElementById('vorn-splash');
      if (!splash) return requestAnimationFrame(record);
      window.__splash.firstFrame = {
        theme: document.documentElement.getAttribute('data-theme'),
        splash: getComputedStyle(splash).backgroundColor,
      };
    });
    const remove = Element.prototype.remove;
    Element.prototype.remove = function () {
      if (this.id === 'vorn-splash') window.__splash.removed += 1;
      return remove.call(this);
    };
    const add = DOMTokenList.prototype.add;
    DOMTokenList.prototype.add = function (...names) {
      if (names.includes('hidden') && !this.contains('hidden')) window.__splash.hidden += 1;
      return add.apply(this, names);
    };
  `;

  async function newPage({ storedTheme, systemLight = false, blockApp = false, clock = false } = {}) {
    // With `clock`, time stands still from the page's start until the test moves it.
    const page = clock ? await served.pausedClockPage() : await served.newPage();
    await page.emulateMedia({ colorScheme: systemLight ? 'light' : 'dark' });
    if (storedTheme) await page.addInitScript((t) => localStorage.setItem('orbeline.theme', t), storedTheme);
    await page.addInitScript(RECORDER);
    // Without its script the App never mounts.
    if (blockApp) await page.route(/\/assets\/index-[^/]+\.js$/, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
    return page;
  }

  for (const [label, options, theme, colour] of [
    ['a stored light theme', { storedTheme: 'light' }, 'light', 'rgb(250, 248, 244)'],
    ['a light system without a stored theme', { systemLight: true }, 'light', 'rgb(250, 248, 244)'],
    ['a stored dark theme on a light system', { storedTheme: 'dark', systemLight: true }, 'dark', 'rgb(10, 10, 10)'],
  ]) {
    it(`${label} paints ${theme} from the first frame`, async () => {
      const page = await newPage({ ...options, blockApp: true });
      await page.goto(served.url);
      await page.waitForFunction(() => window.__splash.firstFrame !== null);
      assert.deepEqual(await page.evaluate(() => window.__splash.firstFrame), { theme, splash: colour });
      await page.close();
    });
  }

  it('an App that never mounts shows "Taking longer than expected..." after 8 s, and Restart reloads', async () => {
    const page = await newPage({ blockApp: true, clock: true });
    await page.goto(served.url);
    const line = page.locator('#vorn-splash-line');
    const restart = page.getByRole('button', { name: 'Restart' });
    await page.clock.runFor(7_999);
    assert.equal(await line.textContent(), 'Loading...');
    assert.equal(await restart.isVisible(), false);
    await page.clock.runFor(1);
    assert.equal(await line.textContent(), 'Taking longer than expected...');
    assert.equal(await restart.isVisible(), true);

    await page.evaluate(() => sessionStorage.setItem('before-restart', '1'));
    await Promise.all([page.waitForEvent('load'), restart.click()]);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('before-restart')), '1');
    assert.equal(await line.textContent(), 'Loading...');
    await page.close();
  });

  it('an App that mounts removes the splash exactly once and never shows the slow line', async () => {
    const page = await newPage({ clock: true });
    await page.addInitScript(([api, hosts]) => {
      window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api, hosts: { dohResolver: `${hosts}/doh` } };
      localStorage.setItem('orbeline.auth-token', 'tok-splash');
      localStorage.setItem('vorn_app_language', 'en');
    }, [backend.url, markets.url]);
    await page.goto(served.url);
    await page.waitForFunction(() => document.getElementById('root').childElementCount > 0);
    // Timer time in steps of 50 ms, at most 5 s, until the App is past its gate: run all at once, the
    // 8 s a start gives the sign-in answer could pass before a busy machine delivered it.
    let spent = 0;
    await until(async () => {
      if (await page.locator('header').isVisible()) return true;
      if (spent < 5_000) {
        await page.clock.runFor(50);
        spent += 50;
      }
      return false;
    }, 'the App past its gate');
    await page.clock.runFor(10_000);
    assert.equal(await page.locator('#vorn-splash').count(), 0);
    assert.deepEqual(await page.evaluate(() => [window.__splash.hidden, window.__splash.removed]), [1, 1]);
    assert.equal(await page.getByText('Taking longer than expected...').count(), 0);
    assert.equal(await page.locator('header').isVisible(), true);
    await page.close();
  });
});
