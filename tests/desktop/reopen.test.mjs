// Conversations reopened from Recent in the real program as `make run` starts it, on the local road
// (the program starts the stand-in agent server itself): each shows what it held, however often the
// user goes back and forth.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { buttonNamed, reloadPage, saveScreenshot, startProgram, throughFirstRun, until } from './harness.mjs';

const AGENT = {
  replies: [
    { match: 'first conversation', steps: [{ tool: 'get_quote', server: 'market-data', arguments: { symbol: 'BTC/USDT' }, result: { last: 90000 } }, { say: 'Reply in the first.' }] },
    { match: 'second conversation', steps: [{ say: 'Reply in the second.' }] },
  ],
};

describe('conversations reopened in the program on the local stand-ins', () => {
  let dir, demo, program;
  const chatText = () => program.session.executeScript(
    'return [...document.querySelectorAll("[data-agent-row], [data-user-row]")].map((row) => row.textContent).join("\\n");');
  // The composer is drawn anew when a conversation opens: a box gone stale is looked up again, and
  // the message counts as sent once its row shows.
  const send = async (text) => {
    await until(async () => {
      const [box] = await program.session.findElements(By.css('textarea[data-composer]'));
      if (!box) return false;
      await box.sendKeys(text, Key.ENTER);
      return true;
    });
    await until(async () => (await chatText()).includes(text));
  };
  const clickWhenShown = (name, ms) => until(async () => (await buttonNamed(program, name))?.click().then(() => true, () => false), ms);
  const openRecent = (title) => until(() => program.session.executeScript(
    'const b = [...document.querySelectorAll("[data-recent] button")].find((x) => x.textContent.includes(arguments[0])); b?.click(); return !!b;', title));

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-reopen-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    writeFileSync(join(dir, 'agent.json'), JSON.stringify(AGENT));
    program = await startProgram({ env: demo.vars, home: demo.home });
    await throughFirstRun(program.session, '[data-testid=sign-in-screen] button');
    await reloadPage(program.session, 'localStorage.setItem("orbeline.cloud-agent", "off");');
    await throughFirstRun(program.session, '[data-testid=sign-in-screen] button', 120000);
    await clickWhenShown('Sign in');
    await clickWhenShown('Got it, continue', 120000);
    await clickWhenShown('Skip tutorial');
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('two conversations, each opened again twice, show their messages', async () => {
    await send('Open the first conversation');
    await until(async () => (await chatText()).includes('Reply in the first.'), 120000);
    await until(async () => (await buttonNamed(program, 'Stop')) === null);
    await clickWhenShown('New Chat');
    await send('Now the second conversation');
    await until(async () => (await chatText()).includes('Reply in the second.'), 120000);
    await until(async () => (await buttonNamed(program, 'Stop')) === null);

    for (const round of [1, 2]) {
      for (const [asked, answered] of [['Open the first conversation', 'Reply in the first.'], ['Now the second conversation', 'Reply in the second.']]) {
        await clickWhenShown('New Chat');
        await openRecent(asked);
        const shown = await until(async () => {
          const text = await chatText();
          return text.includes(answered) ? text : null;
        });
        assert.ok(shown.includes(asked), `round ${round}: the user's message of "${asked}"`);
        assert.equal(await program.session.executeScript('return document.body.textContent.includes("Say something to get started")'), false);
        if (round === 2) await saveScreenshot(program.session, `reopened-${answered.includes('first') ? 'first' : 'second'}`);
      }
    }
  });
});
