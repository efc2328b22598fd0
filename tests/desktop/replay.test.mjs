// Bar replay in the program as `make run` starts it, in a desktop session whose locale is C.UTF-8,
// as on many a bare Debian machine (the web view then reports the language "C"): the replay chart
// draws its candles and keeps drawing them as it plays, on the default date and timeframe and on 4h.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { buttonNamed, saveScreenshot, startProgram, until, visibleText } from './harness.mjs';

// Pixels of the replay chart in the theme's up and down candle colours.
const CANDLE_PIXELS = `
  const style = getComputedStyle(document.documentElement);
  const colours = ['--pos-rgb', '--neg-rgb'].map((v) => style.getPropertyValue(v).trim().split(/\\s+/).map(Number));
  let count = 0;
  for (const canvas of document.querySelectorAll('[data-testid="replay-chart"] canvas')) {
    const ctx = canvas.getContext('2d');
    if (!ctx || !canvas.width || !canvas.height) continue;
    const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 200 && colours.some(([r, g, b]) => Math.abs(data[i] - r) < 10 && Math.abs(data[i + 1] - g) < 10 && Math.abs(data[i + 2] - b) < 10)) count++;
    }
  }
  return count;`;

describe('bar replay on the local stand-ins, in the C.UTF-8 locale', () => {
  let dir, demo, program;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-replay-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    program = await startProgram({ env: { ...demo.vars, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: '' }, home: demo.home, windowManager: true });
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const s = () => program.session;
  const candlePixels = () => s().executeScript(CANDLE_PIXELS);
  const cursor = async () => Number(await s().executeScript('return document.querySelector("[data-testid=replay-chart]")?.getAttribute("data-cursor") ?? -1'));
  const click = async (selector) => (await until(async () => (await s().findElements(By.css(selector)))[0])).click();

  test('signs in and expands the chart', async () => {
    await until(() => visibleText(program, '[data-testid=language-chooser]'));
    await click('[data-testid=language-chooser] [data-language=en]');
    await click('[data-testid=language-chooser] [role=dialog] > button');
    await (await until(() => buttonNamed(program, 'Sign in'))).click();
    await (await until(() => buttonNamed(program, 'Got it, continue'), 120000)).click();
    await (await until(() => buttonNamed(program, 'Skip tutorial'))).click();
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
    const expand = await until(() => s().executeScript('return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Expand Chart") ?? null'));
    await expand.click();
    await until(() => s().executeScript('return document.querySelector("[data-testid=replay-button]")'));
  });

  test('a replay from the default date draws its candles, before and while it plays', async () => {
    await click('[data-testid=replay-button]');
    await click('[data-testid=replay-start]');
    await until(async () => (await candlePixels()) > 500, 120000);
    await saveScreenshot(s(), 'replay-default-date');
    const start = await cursor();
    await click('[data-testid=replay-speed-10]');
    await click('[data-testid=replay-play]');
    await until(async () => (await cursor()) >= start + 5);
    await click('[data-testid=replay-play]');
    assert.ok(await candlePixels() > 500, 'the candles stay drawn while playing');
    await click('[data-testid=replay-exit]');
    await until(async () => (await cursor()) === -1);
  });

  test('on 4h the replay draws its candles too', async () => {
    await (await until(() => buttonNamed(program, '4h'))).click();
    await click('[data-testid=replay-button]');
    await click('[data-testid=replay-start]');
    await until(async () => (await candlePixels()) > 500, 120000);
    const session = await s().executeScript('return document.querySelector("[data-testid=replay-badge]").textContent');
    assert.match(session, /BTC\/USD · 4h/);
    await saveScreenshot(s(), 'replay-4h');
  });
});
