// The built page in Chromium with the shell's configuration injected, against the fakes: the gate's
// screens, the signed-out redirect, the signed-in workstation and the narrow layout.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { demoBackendScenario } from '../../tests/fakes/demoScenario.mjs';
import { PRODUCT_DIR, saveScreenshot, servedBrowser, startDriven } from './support.mjs';

const USER = { email: 'ada@example.com', name: 'Ada Lovelace', language_set: true, language: 'en' };

describe('the App root in a browser', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend, markets;

  before(async () => {
    backend = await startFakeBackend({ scenario: { account: { user: USER } } });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  const scenario = (body) => fetch(`${backend.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify(body) });
  const resolverAnswers = (status) => fetch(`${markets.url}/__fake/doh`, { method: 'POST', body: JSON.stringify({ status }) });

  // Each test starts from the plain signed-in user and a resolver that answers, whatever the one
  // before it left behind when it failed.
  beforeEach(async () => {
    await scenario({ account: { user: USER } });
    await fetch(`${backend.url}/__fake/reset`, { method: 'POST' });
    await resolverAnswers(200);
  });

  // A signed-in start runs on a driven clock in a browser context of its own (see startDriven),
  // unless the case brings a page with a clock of its own.
  async function open({ token = 'tok-1', theme = 'dark', viewport, page: given, storage = {} } = {}) {
    const driven = !given && token !== null;
    const page = given ?? (await (await served.ownContext()).newPage());
    if (driven) await page.clock.install({ time: Date.now() });
    if (viewport) await page.setViewportSize(viewport);
    await page.addInitScript(
      ([api, hosts, t, th, more]) => {
        window.__ORBELINE_CONFIG__ = { apiBase: api, siteBase: api, hosts: { dohResolver: `${hosts}/doh` } };
        // The pages share one browser context: each starts from its own sign-in state.
        if (t) localStorage.setItem('orbeline.auth-token', t);
        else localStorage.removeItem('orbeline.auth-token');
        localStorage.removeItem('orbeline.session');
        localStorage.setItem('orbeline.theme', th);
        localStorage.setItem('vorn_app_language', 'en');
        for (const [key, value] of Object.entries(more)) localStorage.setItem(key, value);
      },
      [backend.url, markets.url, token, theme, storage],
    );
    if (!driven) await page.goto(served.url);
    // Signed in: the workstation, or on a narrow window its tabs.
    else await startDriven(page, served.url, page.getByTestId('status-bar').or(page.getByRole('button', { name: 'Portfolio', exact: true })).first());
    return page;
  }

  it('shows the loading screen until the sign-in state is known', async () => {
    await scenario({ account: { user: USER }, routes: [{ method: 'GET', path: '/me', hang: true }] });
    // The start gives the sign-in answer a few seconds before it gives up waiting; with the page's
    // clock standing still the wait lasts however long a busy machine takes to draw the page.
    const page = await open({ page: await served.pausedClockPage() });
    await page.getByTestId('gate-loading').waitFor();
    await saveScreenshot(page, 'gate-loading');
    assert.equal(new URL(page.url()).origin, served.url);
    await page.close();
  });

  it('covers the workstation while the resolver fails, and lifts when it answers again', async () => {
    await resolverAnswers(503);
    const page = await open();
    await page.getByText('No Internet Connection').waitFor();
    await saveScreenshot(page, 'gate-offline');
    await resolverAnswers(200);
    await page.getByTestId('gate-offline').waitFor({ state: 'detached' });
    await page.getByTestId('status-bar').waitFor();
    await page.close();
  });

  it('sends a signed-out page to the site’s sign-in page with the way back', async () => {
    const page = await open({ token: null });
    await page.waitForURL((url) => url.pathname === '/login');
    const url = new URL(page.url());
    assert.equal(url.origin, backend.url);
    assert.equal(url.searchParams.get('redirect'), `${served.url}/`);
    await page.close();
  });

  for (const theme of ['dark', 'light']) {
    it(`lays out the signed-in workstation (${theme})`, async () => {
      const page = await open({ theme });
      await page.getByTestId('status-bar').waitFor();
      // The splash (its logo is an image named "Orbeline" too) fades out after the App mounts.
      await page.locator('#vorn-splash').waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('gate-loading').count(), 0);
      for (const panel of ['agent', 'account', 'market']) assert.equal(await page.locator(`[data-panel=${panel}]`).count(), 1);
      assert.equal(await page.getByRole('img', { name: 'orbeline' }).getAttribute('src'), theme === 'light' ? '/assets/logo-light-D4ChZag4.png' : '/assets/logo-DnupRKLj.png');
      assert.match(await page.getByTestId('status-bar').textContent(), /No Account/);
      await saveScreenshot(page, `workstation-${theme}`);
      await page.close();
    });
  }

  it('shows the kill switch with its reason in the status bar', async () => {
    await scenario({ account: { user: USER }, state: { killSwitch: { active: true, reason: 'manual', set_at_ms: Date.now() } } });
    await fetch(`${backend.url}/__fake/reset`, { method: 'POST' });
    const page = await open();
    const note = page.getByTestId('status-kill-switch');
    await note.waitFor();
    assert.equal((await note.textContent()).trim(), 'Kill switch: manual');
    await saveScreenshot(page, 'status-bar-kill-switch');
    await page.close();
  });

  it('opens the model menu inside the agent panel at the smallest window, none of it clipped', async () => {
    const [paper] = demoBackendScenario().exchanges.accounts;
    await scenario({ account: { user: USER }, exchanges: { supported: ['binance'], accounts: [paper] } });
    const page = await open({ viewport: { width: 1100, height: 700 } });
    await page.getByRole('button', { name: 'Got it, continue' }).click();
    await page.getByRole('button', { name: 'Skip tutorial' }).click();
    await page.locator('[data-panel=agent] > div:first-child [aria-haspopup=menu]').click();
    const menu = page.locator('[data-panel=agent] [role=menu]');
    await menu.locator('button').first().waitFor();
    const outside = await menu.evaluate((el) => {
      const m = el.getBoundingClientRect();
      const panel = el.closest('[data-panel]').getBoundingClientRect();
      return m.left < panel.left - 1 || m.right > panel.right + 1 || m.bottom > window.innerHeight + 1 ? `${m.left}-${m.right} of ${panel.left}-${panel.right}` : null;
    });
    await saveScreenshot(page, 'model-menu-1100');
    assert.equal(outside, null);
    await page.close();
  });

  it('draws the account switcher\'s menu above the panels, unclipped by the header, and switches from it', async () => {
    const [paper] = demoBackendScenario().exchanges.accounts;
    const accounts = [paper, { ...paper, accountId: 'demo-swing', name: 'Swing' }];
    await scenario({ account: { user: USER }, exchanges: { supported: ['binance'], accounts } });
    const page = await open({ viewport: { width: 1100, height: 800 } });
    // The centre of the element is its own: nothing covers it and nothing clips it away.
    const onTop = (locator) =>
      locator.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return r.height > 0 && !!top && el.contains(top) && !document.querySelector('header').contains(el);
      });

    // A newcomer's first screens with connected accounts.
    await page.getByRole('button', { name: 'Got it, continue' }).click();
    await page.getByRole('button', { name: 'Skip tutorial' }).click();
    await page.getByTestId('account-switcher').click();
    const rows = page.getByTestId('switcher-menu').getByTestId('switcher-row');
    await rows.nth(1).waitFor();
    assert.equal(await onTop(rows.nth(1)), true);
    await saveScreenshot(page, 'account-switcher-menu-browser');
    const other = (await rows.nth(0).locator('svg.text-accent').count()) ? rows.nth(1) : rows.nth(0);
    const name = (await other.locator('span span').first().textContent()).trim();
    await other.click();
    await page.getByTestId('switch-confirm').getByRole('button', { name: 'Confirm & Switch Context' }).click();
    await page.waitForFunction((n) => document.querySelector('[data-testid=switcher-label]')?.textContent === n, name);
    await page.close();
  });

  it('brings a hidden agent panel back with the command palette when Ctrl+K is pressed', async () => {
    const opened = await open({ storage: { 'orbeline.panels': JSON.stringify({ agent: false, account: true, market: true }), 'vorn:tour-autostarted': 'true' } });
    await opened.getByTestId('status-bar').waitFor();
    assert.equal(await opened.locator('[data-panel=agent]').count(), 0);
    await opened.keyboard.press('Control+k');
    await opened.locator('[data-panel=agent] [data-command-palette]').waitFor();
    await saveScreenshot(opened, 'palette-from-hidden-agent');
    await opened.close();
  });

  it('uses tabs on a 600-pixel window', async () => {
    // The newcomer's tour comes by itself a moment after sign-in and covers the tabs; it is not what this is about.
    const page = await open({ viewport: { width: 600, height: 900 }, storage: { 'vorn:tour-autostarted': 'true' } });
    await page.getByRole('button', { name: 'Portfolio' }).click();
    await page.getByText('Portfolio & Risk (Paper)').waitFor();
    assert.equal(await page.getByTestId('status-bar').count(), 0);
    assert.equal(await page.locator('[data-panel]').count(), 0);
    await page.getByRole('button', { name: 'Agent', exact: true }).click();
    await page.getByText('Agent Chat').waitFor();
    await saveScreenshot(page, 'mobile-tabs');
    await page.close();
  });
});
