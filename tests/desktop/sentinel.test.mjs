// The Sentinel's header control and arm dialog in the real window under a window manager, driven
// with real pointer events (xdotool): each click acts where it lands and never moves the window.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startStandIns } from '../../scripts/demo.mjs';
import { clickAt, geometry, saveScreenshot, startProgram, target, until, windowOf } from './harness.mjs';

const TRADE = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };

const attribute = (program, selector, name) =>
  program.session.executeScript('return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null;', selector, name);

describe('the Sentinel from the header under a window manager', () => {
  let dir, demo, program, id;
  const css = (selector, text = null) => until(() => target(program, selector, text));
  const record = () => fetch(`${demo.backend}/__fake/sentinel`).then((r) => r.json());
  // A real click at the page point `at`; the window stays where it was.
  const click = async (at) => {
    const before = clickAt(program, id, at);
    assert.deepEqual(geometry(program, id), before, 'the window did not move');
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-sentinel-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    program = await startProgram({ env: demo.vars, home: demo.home, windowManager: true });
    id = await windowOf(program);
    await click(await css('[data-testid=language-chooser] [data-language=en]'));
    await click(await css('[data-testid=language-chooser] [role=dialog] > button'));
    await click(await css('[data-testid=sign-in-screen] button', 'Sign in'));
    await click(await until(() => target(program, 'button', 'Got it, continue'), 120000));
    await click(await css('button', 'Skip tutorial'));
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('turns on to trade from the popover and the dialog, pauses, resumes and turns off from the panel', async () => {
    await click(await css('[data-testid=sentinel-header-button]'));
    await click(await css('[data-testid=sentinel-popover] button'));
    await click(await css('[data-testid=sentinel-mode-trade]'));
    await saveScreenshot(program.session, 'sentinel-dialog-real-pointer');
    await click(await css('[data-testid=sentinel-invoke]'));
    await until(async () => (await attribute(program, '[data-testid=sentinel-header-button]', 'data-state')) === 'on');
    assert.deepEqual((await record()).record.permissions, TRADE);

    await click(await css('[data-testid=sentinel-header-button]'));
    await click(await css('[data-testid=sentinel-status-panel] button', 'Pause'));
    await until(async () => (await record()).record?.state === 'paused');
    await click(await css('[data-testid=sentinel-status-panel] button', 'Resume'));
    await until(async () => (await record()).record?.state !== 'paused');
    await saveScreenshot(program.session, 'sentinel-panel-real-pointer');

    await click(await css('[data-testid=sentinel-status-panel] button', 'Turn off'));
    // Whatever the demo run holds by now: keep it. The question grows a line and other buttons when
    // a status says it now holds something, which can move the button between finding it and the
    // press landing; a press that met no button leaves the question open, so press again.
    const choice = async () => (await target(program, '[data-testid=sentinel-turn-off-choice] button', 'Keep and turn off'))
      ?? (await target(program, '[data-testid=sentinel-turn-off-choice] button', 'Turn off'));
    await click(await until(choice));
    await until(async () => {
      if ((await record()).record === null) return true;
      const again = await choice();
      if (again) await click(again);
      return false;
    });
    assert.equal((await record()).turnedOff.at(-1).keep, true);
    await until(async () => (await attribute(program, '[data-testid=sentinel-header-button]', 'data-state')) === 'off');
  });
});
