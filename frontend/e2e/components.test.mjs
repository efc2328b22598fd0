import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { HARNESS_DIR, servedBrowser } from './support.mjs';

// Pieces of the front end mounted alone in the harness page, with the real style sheet.
describe('components in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);

  const open = async (query, setup) => {
    const page = await served.newPage();
    if (setup) await setup(page);
    await page.goto(`${served.url}/?${query}`);
    return page;
  };

  it('toasts close 4 s after their own push', async () => {
    const page = await served.pausedClockPage();
    await page.goto(`${served.url}/?fixture=toasts`);
    const titles = () => page.locator('[data-tone]').allTextContents();
    await page.evaluate(() => window.harness.toast('success', 'First'));
    await page.clock.runFor(1_000);
    await page.evaluate(() => window.harness.toast('error', 'Second', 'details'));
    await page.clock.runFor(2_999);
    assert.deepEqual(await titles(), ['First✕', 'Seconddetails✕']);
    await page.clock.runFor(1);
    assert.deepEqual(await titles(), ['Seconddetails✕']);
    await page.clock.runFor(999);
    assert.equal((await titles()).length, 1);
    await page.clock.runFor(1);
    assert.deepEqual(await titles(), []);
  });

  const box = (locator) => locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  });

  for (const [label, query, check] of [
    ['at the top edge it flips below and is clamped inside the right edge', 'side=top&top=2&right=2', (tip, target, view) => {
      assert.equal(tip.top, target.bottom + 6);
      assert.equal(tip.right, view.width - 8);
    }],
    ['at the bottom edge it flips above and is clamped inside the left edge', 'side=bottom&bottom=2&left=2', (tip, target) => {
      assert.equal(tip.bottom, target.top - 6);
      assert.equal(tip.left, 8);
    }],
    ['at the right edge a right-hand hint flips to the left', 'side=right&top=300&right=20', (tip, target) => {
      assert.equal(tip.right, target.left - 6);
    }],
    ['with room it stays on its side', 'side=left&top=300&left=600', (tip, target) => {
      assert.equal(tip.right, target.left - 6);
    }],
  ]) {
    it(`tooltip: ${label}`, async () => {
      const page = await open(`fixture=tooltip&${query}`);
      await page.locator('#target').hover();
      const tip = page.getByRole('tooltip');
      await tip.waitFor();
      // Placed again on the next frame with its measured size.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const view = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
      check(await box(tip), await box(page.locator('#target').locator('..')), view);
      await page.close();
    });
  }

  it('the themes switch the tokens, and the light theme darkens bright text but not backgrounds', async () => {
    const colours = async (scheme) => {
      const page = await open('fixture=contrast', (p) => p.emulateMedia({ colorScheme: scheme }));
      const seen = await page.evaluate(() => Object.fromEntries(['blue', 'blue-faded', 'orange-bg', 'muted', 'token'].map((id) => {
        const style = getComputedStyle(document.getElementById(id));
        return [id, { color: style.color, background: style.backgroundColor }];
      })));
      await page.close();
      return seen;
    };
    const dark = await colours('dark');
    const light = await colours('light');
    assert.equal(dark.token.color, 'rgb(34, 197, 94)');
    assert.equal(light.token.color, 'rgb(21, 128, 61)');
    assert.notEqual(light.blue.color, dark.blue.color);
    assert.notEqual(light['blue-faded'].color, dark['blue-faded'].color);
    assert.match(light['blue-faded'].color, / \/ 0\.5\)$/);
    assert.notEqual(light['orange-bg'].color, dark['orange-bg'].color);
    assert.equal(light['orange-bg'].background, dark['orange-bg'].background);
    assert.notEqual(light.muted.color, dark.muted.color);
  });

  const STOPPED = [
    'vorn-live-dot', 'vorn-busy-dot', 'vorn-busy-spin', 'vorn-gate-in', 'vorn-welcome-rise', 'vorn-welcome-orb',
    'vorn-aurora', 'vorn-grad-text', 'vorn-feed-scroll', 'vorn-risk-glow-text', 'vorn-risk-glow-bar',
    'vorn-risk-glow-col', 'vorn-feedback-pulse', 'vorn-god-pulse', 'vorn-god-zap', 'vorn-god-chip',
    'vorn-journal-in', 'vorn-roll-up', 'vorn-roll-down',
  ];
  const RUNNING = ['vorn-toast-in', 'vorn-overlay-in', 'animate-fade-in'];
  const FLASHES = ['vorn-tick-up', 'vorn-tick-down'];

  const animations = (page) => page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
    const style = getComputedStyle(document.getElementById(id));
    return [id, { name: style.animationName, duration: style.animationDuration, count: style.animationIterationCount, color: style.color }];
  })), [...STOPPED, ...RUNNING, ...FLASHES]);
  // A price flash is a colour held while it lasts, with or without the preference: no animation.
  const FLASH_COLOURS = {
    dark: { 'vorn-tick-up': 'rgb(52, 211, 153)', 'vorn-tick-down': 'rgb(251, 113, 133)' },
    light: { 'vorn-tick-up': 'rgb(5, 150, 105)', 'vorn-tick-down': 'rgb(225, 29, 72)' },
  };

  it('reduced motion stops the listed animations; price flashes still show their colour', async () => {
    const page = await open('fixture=motion', (p) => p.emulateMedia({ reducedMotion: 'reduce', colorScheme: 'dark' }));
    const seen = await animations(page);
    for (const cls of STOPPED) assert.equal(seen[cls].name, 'none', cls);
    for (const cls of RUNNING) assert.notEqual(seen[cls].name, 'none', cls);
    for (const cls of FLASHES) assert.deepEqual([seen[cls].name, seen[cls].color], ['none', FLASH_COLOURS.dark[cls]], cls);
    await page.close();
  });

  it('without the preference every listed animation runs, the status dot\'s pulse three times', async () => {
    const page = await open('fixture=motion', (p) => p.emulateMedia({ reducedMotion: 'no-preference', colorScheme: 'dark' }));
    const seen = await animations(page);
    for (const cls of [...STOPPED, ...RUNNING]) assert.notEqual(seen[cls].name, 'none', cls);
    assert.equal(seen['vorn-welcome-orb'].name, 'vorn-welcome-float');
    assert.equal(seen['vorn-grad-text'].name, 'vorn-grad-shift');
    assert.deepEqual([seen['vorn-live-dot'].name, seen['vorn-live-dot'].count], ['vorn-pulse', '3']);
    for (const cls of FLASHES) assert.deepEqual([seen[cls].name, seen[cls].color], ['none', FLASH_COLOURS.dark[cls]], cls);
    await page.close();
  });

  it('the light theme flashes prices in its darker colours', async () => {
    const page = await open('fixture=motion', (p) => p.emulateMedia({ colorScheme: 'light' }));
    const seen = await animations(page);
    for (const cls of FLASHES) assert.equal(seen[cls].color, FLASH_COLOURS.light[cls], cls);
    await page.close();
  });
});
