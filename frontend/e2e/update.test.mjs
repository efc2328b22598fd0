import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HARNESS_DIR, saveScreenshot, servedBrowser } from './support.mjs';

// The header's update pill and its dialog with the real style sheet, in both themes.
describe('update pill and dialog in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);

  const pill = (page) => page.getByTitle('Orbeline 2.3.69 is available');
  const width = (locator) => locator.evaluate((el) => el.getBoundingClientRect().width);
  const show = (page, state, notes = 'long', level = 0, error = undefined) =>
    page.evaluate(([s, n, l, e]) => window.harness.update(s, n, l, e), [state, notes, level, error]);

  for (const theme of ['dark', 'light']) {
    it(`${theme}: the pill by state and icon only at the overflow level; the dialog with and without notes`, async () => {
      const page = await served.newPage();
      await page.emulateMedia({ colorScheme: theme });
      await page.goto(`${served.url}/?fixture=update`);
      const header = page.locator('#header');

      for (const [state, text] of [['available', 'Update 2.3.69'], ['downloading', 'Downloading...'], ['ready', 'Restart to update']]) {
        await show(page, state);
        assert.equal((await pill(page).innerText()).trim(), text);
        const full = await width(pill(page));
        await saveScreenshot(header, `update-pill-${state}-${theme}`);

        await show(page, state, 'long', 5);
        assert.equal((await pill(page).innerText()).trim(), '');
        assert.equal(await pill(page).locator('svg').count(), 1);
        assert.ok(await width(pill(page)) < full / 2, `${state}: the compact pill is much narrower`);
        await saveScreenshot(header, `update-pill-${state}-compact-${theme}`);
      }

      // Long notes: a 160 px box that scrolls, keeps line breaks, wraps long lines, holds no markup.
      await show(page, 'available');
      await pill(page).click();
      const dialog = page.getByRole('dialog');
      const box = dialog.getByTestId('update-notes');
      const seen = await box.evaluate((el) => ({
        height: el.clientHeight,
        scroll: el.scrollHeight,
        white: getComputedStyle(el).whiteSpace,
        markup: el.querySelectorAll('*').length,
        right: el.getBoundingClientRect().right,
        cardRight: el.closest('[role="dialog"]').getBoundingClientRect().right,
      }));
      assert.ok(seen.height <= 160 && seen.height > 100, `box height ${seen.height}`);
      assert.ok(seen.scroll > seen.height);
      assert.equal(seen.white, 'pre-wrap');
      assert.equal(seen.markup, 0);
      assert.ok(seen.right < seen.cardRight, 'long lines wrap inside the card');
      assert.match(await box.innerText(), /^Orbeline 2\.3\.69\n\n- Charts/);
      await dialog.getByRole('button', { name: 'Download and install' }).waitFor();
      await saveScreenshot(page, `update-dialog-notes-${theme}`);

      await show(page, 'downloading', 'none');
      assert.equal(await box.count(), 0);
      assert.equal((await dialog.getByRole('status').innerText()).trim(), 'Downloading update...');
      await saveScreenshot(page, `update-dialog-downloading-${theme}`);

      await show(page, 'ready', 'none');
      await dialog.getByRole('button', { name: 'Restart and install' }).waitFor();
      await saveScreenshot(page, `update-dialog-ready-${theme}`);

      await show(page, 'available', 'none');
      await dialog.getByRole('button', { name: 'Download and install' }).waitFor();
      await saveScreenshot(page, `update-dialog-plain-${theme}`);

      // A failed install keeps the dialog and the pill, with the error and a retry.
      await show(page, 'error', 'none', 0, 'update signature does not name version 2.3.69');
      assert.equal((await dialog.getByRole('alert').innerText()).trim(), 'update signature does not name version 2.3.69');
      await dialog.getByRole('button', { name: 'Retry' }).waitFor();
      assert.equal((await pill(page).innerText()).trim(), 'Update install failed');
      await saveScreenshot(page, `update-dialog-failed-${theme}`);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await page.close();
    });
  }
});
