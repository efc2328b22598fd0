import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// A venue catalogue with malformed entries, served by the fake backend: the help centre, the
// exchanges dialog and the connect wizard show what is readable and keep working, also on the next
// start, which begins from the stored copy.
describe('a malformed venue catalogue in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;

  before(async () => {
    backend = await startFakeBackend();
  });
  after(() => backend?.close());

  let nested = 'bottom';
  for (let i = 0; i < 900; i += 1) nested = { inner: nested };
  const CATALOG = {
    ok: true,
    version: 1,
    exchanges: [
      {
        id: 'okx', name: 12, brokerExamples: { list: ['x'] }, extra: nested,
        guide: { paper: { intro: 42, steps: [null, { kind: 'info', title: 'Readable remote step' }, 'x', { title: { html: '<b>' } }] } },
      },
      { id: 'bybit', hidden: 'no', comingSoon: [], live: { url: 5, hint: 'Remote Bybit hint' }, guide: { live: { steps: 'none' } } },
      null,
      { name: 'an entry without an id' },
      'text',
    ],
  };

  async function open(fixture, apiBase) {
    const page = await served.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(String(err)));
    await page.addInitScript((base) => {
      window.__ORBELINE_CONFIG__ = { apiBase: base };
      localStorage.setItem('orbeline.auth-token', 'browser-token');
    }, apiBase);
    await page.goto(`${served.url}/?fixture=${fixture}`);
    return { page, errors };
  }

  it('the help centre shows the readable guide, now and on the next start from the stored copy', async () => {
    backend.scenario({ exchanges: { catalog: CATALOG } });
    const { page, errors } = await open('help', backend.url);
    await page.evaluate(() => localStorage.removeItem('orbeline.exchange-catalog.v1'));
    const dialog = page.getByRole('dialog', { name: 'Help' });
    await dialog.getByRole('button', { name: /Connecting an exchange/ }).first().click();
    const okx = dialog.locator('[data-venue="okx"]');
    await okx.getByRole('button', { name: /OKX/ }).click();
    await okx.getByText('Readable remote step').waitFor();
    await saveScreenshot(page, 'malformed-catalog-help');

    // The next start: the backend is down, the stored copy is all there is.
    backend.scenario({ exchanges: { catalogStatus: 503 } });
    await page.reload();
    const again = page.getByRole('dialog', { name: 'Help' });
    await again.getByRole('button', { name: /Connecting an exchange/ }).first().click();
    await again.locator('[data-venue="okx"]').getByRole('button', { name: /OKX/ }).click();
    await again.locator('[data-venue="okx"]').getByText('Readable remote step').waitFor();
    assert.equal(await page.getByText(/failed to render/).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('the exchanges dialog and the wizard lay the readable members over the local venues', async () => {
    backend.scenario({ exchanges: { supported: ['okx', 'bybit', 'binance'], catalog: CATALOG } });
    const { page, errors } = await open('exchanges', backend.url);
    await page.waitForFunction(() => window.harnessConnect !== undefined);
    await page.evaluate(() => {
      localStorage.removeItem('orbeline.exchange-catalog.v1');
      window.harnessConnect.signIn('ana@example.com');
      window.harnessConnect.open();
    });
    const modal = page.getByRole('dialog', { name: 'Exchanges & Brokers' });
    await modal.getByRole('button', { name: 'Connect your first account' }).click();
    const wizard = page.getByRole('dialog', { name: 'Connect Exchange & Broker' });
    await wizard.getByText('Step 1: Select Exchange & Environment').waitFor();
    // The name of the wrong type gave way to the local one.
    await wizard.locator('[data-venue="okx"]').getByText('OKX').waitFor();
    await wizard.locator('[data-venue="okx"]').click();
    await wizard.getByRole('button', { name: 'Continue with OKX' }).click();
    const form = page.getByRole('dialog', { name: 'Connect OKX' });
    await form.getByText('Readable remote step').waitFor();
    await form.getByLabel('API Key').waitFor();
    await saveScreenshot(page, 'malformed-catalog-wizard');
    assert.equal(await page.getByText(/failed to render/).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
