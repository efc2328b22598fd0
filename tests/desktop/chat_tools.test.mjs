// The chat's empty screen, command palette and dictation in the real program on the local
// stand-ins, under a window manager with real X pointer and key events (xdotool): the welcome
// screen fills the composer, Ctrl+K toggles the palette, a real press on the palette button opens
// it and a click on an entry runs it; the microphone is WebKit's stand-in device, its ticket comes
// through the shell and its frames reach the fake transcriber.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startStandIns } from '../../scripts/demo.mjs';
import { demoBackendScenario } from '../fakes/demoScenario.mjs';
import { buttonNamed, clickAt, present, saveScreenshot, startProgram, target, throughFirstRun, typeText, until, windowOf, xdotool } from './harness.mjs';

const DICTATION = {
  connections: [{ events: [{ at: 3, type: 'interim', text: 'buy one' }, { at: 6, type: 'final', text: 'buy one bitcoin' }], stopText: 'at market' }],
};

describe('the chat\'s welcome screen, palette and dictation under a window manager', () => {
  let dir, demo, program, id;
  const composerText = () => program.session.executeScript('return document.querySelector("textarea[data-composer]")?.value ?? null;');
  const css = (selector, text = null) => until(() => target(program, selector, text));
  const requests = async () => (await fetch(`${demo.backend}/__fake/requests`)).json();

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-chat-tools-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    const scenario = demoBackendScenario();
    scenario.settings = { ...scenario.settings, features: { ...scenario.settings?.features, voice_transcription: { enabled: true } } };
    scenario.dictation = DICTATION;
    await fetch(`${demo.backend}/__fake/scenario`, { method: 'POST', body: JSON.stringify(scenario) });
    program = await startProgram({ env: demo.vars, home: demo.home, windowManager: true });
    id = await windowOf(program);
    await throughFirstRun(program.session, '[data-testid=sign-in-screen] button');
    // A screen may draw itself again between finding a button and the click.
    const clickWhenShown = (name, ms) => until(async () => (await buttonNamed(program, name))?.click().then(() => true, () => false), ms);
    await clickWhenShown('Sign in');
    await clickWhenShown('Got it, continue', 120000);
    await clickWhenShown('Skip tutorial');
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
  });
  // Each case starts with nothing open over the chat and an empty composer.
  beforeEach(async () => {
    await until(async () => {
      if (!(await present(program, '[role=dialog], [role=menu], [data-command-palette]'))) return true;
      xdotool(program.display, 'key', 'Escape');
      return false;
    });
    await program.session.executeScript(
      `const box = document.querySelector('textarea[data-composer]');
       const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
       set.call(box, '');
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await until(async () => (await composerText()) === '');
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the welcome screen greets the signed-in user with four suggestions; a click puts one in the composer unsent', async () => {
    await until(() => present(program, '[data-welcome=account]'));
    const suggestions = await program.session.executeScript('return [...document.querySelectorAll("[data-welcome] [data-suggestion]")].map((b) => b.textContent);');
    assert.equal(suggestions.length, 4, suggestions.join(' | '));
    assert.ok(await target(program, '[data-welcome] h2', 'Ready when you are.'));
    await saveScreenshot(program.session, 'desktop-chat-welcome');
    clickAt(program, id, await css('[data-welcome] [data-suggestion]', suggestions[0]));
    await until(async () => (await composerText()) === suggestions[0]);
    assert.equal(await present(program, '[data-agent-row], [data-user-row]'), false, 'nothing was sent');
  });

  test('Ctrl+K opens and closes the palette, in the composer too', async () => {
    clickAt(program, id, await css('textarea[data-composer]'));
    await until(() => program.session.executeScript('return document.activeElement?.matches("textarea[data-composer]");'));
    xdotool(program.display, 'key', 'ctrl+k');
    await until(() => present(program, '[data-command-palette] [data-command]'));
    await until(() => program.session.executeScript('return !!document.activeElement?.closest("[data-command-palette]");'));
    await saveScreenshot(program.session, 'desktop-chat-palette');
    xdotool(program.display, 'key', 'ctrl+k');
    await until(async () => !(await present(program, '[data-command-palette]')));
    assert.equal(await composerText(), '', 'the shortcut typed nothing');
  });

  test('a real press on the palette button opens it; typing filters and a click on an entry fills the composer', async () => {
    clickAt(program, id, await css('[data-palette-button]'));
    await until(() => program.session.executeScript('return !!document.activeElement?.closest("[data-command-palette]");'));
    await typeText(program, 'loss');
    await until(async () => (await program.session.executeScript(
      'return [...document.querySelectorAll("[data-command-palette] [data-command]")].map((r) => r.dataset.command).join();')) === 'pnl,risk');
    await saveScreenshot(program.session, 'desktop-chat-palette-loss');
    clickAt(program, id, await css('[data-command-palette] [data-command=pnl]'));
    await until(async () => !(await present(program, '[data-command-palette]')));
    await until(async () => (await composerText()) === 'Summarise my P&L: today, this week, and all time.');
  });

  test('dictation: WebKit\'s stand-in microphone streams frames to the transcriber on a ticket fetched through the shell', async () => {
    clickAt(program, id, await css('[data-mic=idle]'));
    clickAt(program, id, await css('[data-voice-disclosure] button', 'Allow & record'));
    await until(() => present(program, '[data-mic=recording]'));
    await until(async () => (await composerText()) === 'buy one bitcoin');
    await saveScreenshot(program.session, 'desktop-chat-dictation');
    clickAt(program, id, await css('[data-mic=recording]'));
    await until(() => present(program, '[data-mic=idle]'));
    assert.equal(await composerText(), 'buy one bitcoin at market');
    assert.equal(await present(program, '[data-dictation-message]'), false, 'no error or notice');

    const log = await requests();
    // The shell asked for the ticket with the user's sign-in; the socket spoke with the page's language.
    const tickets = log.filter((r) => r.kind === 'http' && r.path === '/dictation/ticket');
    assert.equal(tickets.length, 1);
    assert.match(tickets[0].headers.authorization ?? '', /^Bearer \S+/);
    const opened = log.filter((r) => r.kind === 'ws-open' && r.path === '/dictation');
    assert.equal(opened.length, 1);
    assert.match(opened[0].headers['sec-websocket-protocol'] ?? '', /^bearer, \S+$/);
    const messages = log.filter((r) => r.kind === 'ws-message' && r.path === '/dictation' && r.message?.type).map((r) => r.message);
    assert.deepEqual(messages, [{ type: 'start', lang: 'en' }, { type: 'stop' }]);
    const frames = log.filter((r) => r.kind === 'dictation-frame');
    assert.ok(frames.length >= 6 && frames.every((f) => f.bytes === 3200), JSON.stringify(frames.map((f) => f.bytes)));
    // The stand-in device plays a tone: the frames carry sound, not silence.
    assert.ok(new Set(frames.map((f) => f.sha1)).size > 1, 'the frames differ');
  });
});
