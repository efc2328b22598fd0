import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HARNESS_DIR, servedBrowser } from './support.mjs';

// The cases of a file share one harness page and mount their fixture in place of the last one; a
// case must still find what a fresh load gave it, or it passes or fails on the state of another.
describe('a fixture mounted in place of another', () => {
  const served = servedBrowser(HARNESS_DIR);
  const STORAGE = { 'orbeline.auth-token': 'browser-token' };
  const marked = (page) => page.evaluate(() => window.loadMarker === true);

  it('finds the stores, storage and document as the load left them', async () => {
    const page = await served.mount('fixture=toasts', { storage: STORAGE });
    const loaded = await page.evaluate(() => window.harnessConnect.snapshot());
    const theme = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    await page.evaluate((t) => {
      window.harness.toast('error', 'Left over');
      window.harnessConnect.state({ activeExchange: 'kraken', activeExchangeAccountId: 'k1', paperMode: !window.harnessConnect.snapshot().trading.paperMode });
      localStorage.setItem('left', 'over');
      sessionStorage.setItem('left', 'over');
      document.body.setAttribute('data-connected', 'yes');
      document.documentElement.setAttribute('data-theme', t === 'dark' ? 'light' : 'dark');
      document.body.append(Object.assign(document.createElement('div'), { id: 'stray' }));
      window.loadMarker = true;
    }, theme);
    await page.getByText('Left over').waitFor();

    assert.equal(await served.mount('fixture=toasts', { storage: STORAGE }), page);
    assert.equal(await marked(page), true, 'the same document');
    await page.locator('#root').waitFor({ state: 'attached' });
    assert.deepEqual(await page.evaluate(() => window.harnessConnect.snapshot()), loaded);
    assert.equal(await page.getByText('Left over').count(), 0);
    assert.deepEqual(await page.evaluate(() => ({
      local: { ...localStorage },
      session: sessionStorage.length,
      body: document.body.getAttributeNames(),
      theme: document.documentElement.getAttribute('data-theme'),
      stray: document.getElementById('stray') !== null,
    })), { local: STORAGE, session: 0, body: [], theme, stray: false });
  });

  it('is a new load when what the modules read at load differs', async () => {
    let page = await served.mount('fixture=toasts', { storage: STORAGE });
    for (const options of [
      { storage: { ...STORAGE, vorn_app_language: 'de' } },
      { storage: STORAGE, config: { apiBase: 'http://127.0.0.1:9' } },
      { storage: STORAGE, colorScheme: 'light' },
    ]) {
      await page.evaluate(() => {
        window.loadMarker = true;
      });
      page = await served.mount('fixture=toasts', options);
      assert.equal(await marked(page), false, JSON.stringify(options));
    }
  });

  it('refuses a fixture that sets module state as its modules load', async () => {
    const page = await served.mount('fixture=toasts', { storage: STORAGE });
    for (const fixture of ['chooser', 'risk-welcome', 'automode', 'automode-live', 'chatCards', 'composer', 'welcome']) {
      await assert.rejects(page.evaluate((q) => window.harnessRemount(q, {}, {}), `fixture=${fixture}`), /needs a page of its own/);
    }
  });
});
