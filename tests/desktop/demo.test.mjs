// The program as `make run` starts it on the local stand-ins: a newcomer signs in through the fake
// sign-in service by pressing "Sign in", sees the demo paper account, and halts trading from the
// keyboard (releasing asks first).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { buttonNamed, inPage, saveScreenshot, startProgram, until, visibleText } from './harness.mjs';

describe('make run on the local stand-ins', () => {
  let dir, demo, program;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-demo-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    program = await startProgram({ env: demo.vars, home: demo.home });
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a first start asks for the language, then offers to sign in', async () => {
    // The language chooser comes first on a machine that never chose one.
    await until(() => visibleText(program, '[data-testid=language-chooser]'));
    // It lies above the sign-in screen: the middle of the window is the chooser's.
    const onTop = await program.session.executeScript(
      'return !!document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest("[data-testid=language-chooser]")',
    );
    assert.equal(onTop, true);
    await saveScreenshot(program.session, 'demo-language-chooser');
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [data-language=en]'))).click();
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [role=dialog] > button'))).click();
    await until(async () => (await visibleText(program, '[data-testid=language-chooser]')) === null);
    await until(() => buttonNamed(program, 'Sign in'));
    await saveScreenshot(program.session, 'demo-sign-in');
  });

  test('"Sign in" signs the newcomer in through the fake service', async () => {
    const button = await until(() => buttonNamed(program, 'Sign in'));
    await button.click();
    await until(() => visibleText(program, '[data-testid=status-account]'), 120000);
    const signIn = await (await fetch(`${demo.backend}/__fake/sign-in`)).json();
    assert.equal(signIn.exchanged, 1);
    assert.equal(signIn.pages[0].path, '/login');
  });

  test('the risk welcome names the paper account and leads into the tour', async () => {
    const gotIt = await until(() => buttonNamed(program, 'Got it, continue'));
    await saveScreenshot(program.session, 'demo-risk-welcome');
    await gotIt.click();
    const skip = await until(() => buttonNamed(program, 'Skip tutorial'));
    await saveScreenshot(program.session, 'demo-tour-step');
    await skip.click();
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
  });

  test('header and status bar show the demo paper account', async () => {
    const account = await until(() => visibleText(program, '[data-testid=status-account]'));
    assert.match(account, /Binance/);
    const title = await program.session.executeScript('return document.querySelector("[data-testid=status-account]").title');
    assert.equal(title, 'Paper (demo): no real money');
    assert.equal(await program.session.executeScript('return !!document.querySelector("header")'), true);
    await saveScreenshot(program.session, 'demo-workstation');
  });

  test('Ctrl + Shift + K halts at once and asks before releasing', async () => {
    const keys = () => program.session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('k').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await keys();
    const note = await until(() => visibleText(program, '[data-testid=status-kill-switch]'));
    assert.match(note, /Kill switch: Halt via keyboard shortcut/);
    await saveScreenshot(program.session, 'demo-kill-switch-on');

    await keys();
    const resume = await until(() => buttonNamed(program, 'Resume All Trading'));
    assert.ok(await visibleText(program, '[data-testid=status-kill-switch]'), 'still halted while the question is open');
    await resume.click();
    await until(async () => (await visibleText(program, '[data-testid=status-kill-switch]')) === null);
    const state = await inPage(program.session, 'return await window.__ORBELINE_BRIDGE__.invoke("risk_kill_switch_status", {});');
    assert.equal(state.v.active, false);
  });
});
