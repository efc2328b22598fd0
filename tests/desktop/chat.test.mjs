// The chat in the real program as `make run` starts it, signed in on the local stand-ins, on the
// local road (the program starts the fake agent server itself): a streamed Markdown reply, an
// order approved on its card, a permission request of a stopped turn refused, and Stop ending a
// turn while it streams.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { buttonNamed, reloadPage, saveScreenshot, startProgram, throughFirstRun, until } from './harness.mjs';

const REPLY = [
  '## Market check', '',
  'BTC is **up** on the day.', '',
  '| Asset | Price |', '|---|---|', '| BTC | 90,000 |', '| ETH | 3,100 |', '',
  '- [x] checked the book',
].join('\n');
const ORDER = { exchange: 'binance', symbol: 'BTC/USDT', side: 'buy', qty: 0.01, price: 90000, type: 'limit' };
const SLOW = 'slow-1';

// What the local agent server answers, by the words of the user's message.
const AGENT = {
  replies: [
    { match: 'market check', steps: [{ say: REPLY, chunks: 12 }] },
    {
      match: 'small BTC order',
      steps: [
        {
          tool: 'place_order', server: 'broker', arguments: ORDER, result: { ok: true },
          during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow the agent to run tool "place_order"?' } }],
        },
        { say: 'Order placed.' },
      ],
    },
    {
      match: 'watch ETH',
      steps: [
        { notify: 'item/started', params: { itemId: SLOW, item: { id: SLOW, type: 'agentMessage', text: '' } } },
        { notify: 'item/agentMessage/delta', params: { itemId: SLOW, delta: 'Scanning the order book ' } },
        { waitFor: 'turn/interrupt' },
        { notify: 'item/agentMessage/delta', params: { itemId: SLOW, delta: 'LATE WORDS' } },
        { noCompletion: true },
      ],
    },
    { match: 'Anything else', steps: [{ say: 'Nothing else for now.' }] },
    {
      // The agent asks for more just as the user's Stop reaches it: the request names the stopped turn.
      match: 'read the news',
      steps: [
        { notify: 'item/started', params: { itemId: 'news-1', item: { id: 'news-1', type: 'agentMessage', text: '' } } },
        { notify: 'item/agentMessage/delta', params: { itemId: 'news-1', delta: 'Opening the feeds ' } },
        { waitFor: 'turn/interrupt' },
        { request: 'item/permissions/requestApproval', params: { permissions: { network: true }, reason: 'fetch news' } },
        { noCompletion: true },
      ],
    },
  ],
};

describe('the chat in the program on the local stand-ins', () => {
  let dir, demo, program, recordFile;
  // The server rewrites its record after every frame: a read may meet it half written.
  const frames = () => until(() => {
    try {
      return existsSync(recordFile) ? JSON.parse(readFileSync(recordFile, 'utf8')).frames : [];
    } catch {
      return null;
    }
  });
  const agentRowText = () => program.session.executeScript(
    'return [...document.querySelectorAll("[data-agent-row]")].map((row) => row.textContent).join("\\n");');
  const send = async (text) => {
    const box = await until(async () => (await program.session.findElements(By.css('textarea[data-composer]')))[0]);
    await box.sendKeys(text, Key.ENTER);
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-chat-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    // The agent server reads its scenario when the program starts it.
    writeFileSync(join(dir, 'agent.json'), JSON.stringify(AGENT));
    recordFile = join(dir, 'agent-record.json');
    program = await startProgram({ env: { ...demo.vars, FAKE_AGENT_RECORD: recordFile }, home: demo.home });
    await throughFirstRun(program.session, '[data-testid=sign-in-screen] button');
    // The local road, chosen before sign-in (the page reads the choice when it starts): the first
    // message goes out while the program restarts the agent server for the user just signed in.
    await reloadPage(program.session, 'localStorage.setItem("orbeline.cloud-agent", "off");');
    await throughFirstRun(program.session, '[data-testid=sign-in-screen] button', 120000);
    // A screen may draw itself again between finding a button and the click.
    const clickWhenShown = (name, ms) => until(async () => (await buttonNamed(program, name))?.click().then(() => true, () => false), ms);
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

  test('a reply streams in from the local agent server and shows as Markdown', async () => {
    await send('Give me a market check');
    await until(() => program.session.executeScript('return !!document.querySelector("[data-agent-row] table")'));
    await until(async () => (await agentRowText()).includes('checked the book'));
    assert.equal(await program.session.executeScript('return document.querySelector("[data-agent-row] strong")?.textContent'), 'up');
    assert.doesNotMatch(await agentRowText(), /\|---\|/);
    // The turn went to the server this program started.
    assert.ok((await frames()).some((f) => f?.method === 'turn/start' && JSON.stringify(f.params?.input).includes('Give me a market check')));
    await until(async () => (await buttonNamed(program, 'Stop')) === null);
    await saveScreenshot(program.session, 'desktop-chat-reply');
  });

  test('an order waits on its card until Approve is clicked', async () => {
    await send('Place a small BTC order');
    const card = await until(async () => (await program.session.findElements(By.css('[data-approval-card]')))[0]);
    await until(async () => (await card.getText()).includes('BTC/USDT'));
    // Nothing is answered before the click.
    assert.equal((await frames()).some((f) => f?.result?.action !== undefined), false);
    await saveScreenshot(program.session, 'desktop-chat-approval');
    const approve = await until(async () => (await card.findElements(By.xpath('.//button[normalize-space(.)="Approve"]')))[0]);
    await approve.click();
    await until(async () => (await agentRowText()).includes('Order placed.'));
    assert.deepEqual((await frames()).filter((f) => f?.result?.action !== undefined).map((f) => f.result), [{ action: 'accept', content: null }]);
    assert.equal((await program.session.findElements(By.css('[data-approval-card]'))).length, 0);
  });

  test('a permission request of the turn the user stopped is refused, never shown to be granted', async () => {
    await send('Please read the news');
    await until(async () => (await agentRowText()).includes('Opening the feeds'));
    await (await until(() => buttonNamed(program, 'Stop'))).click();
    // Read either way: refused at once, or put on the screen to be granted.
    const prompt = () => program.session.findElements(By.css('[data-permission-prompt]'));
    await until(async () => (await frames()).some((f) => f?.result?.permissions !== undefined) || (await prompt()).length > 0);
    const refusal = (await frames()).find((f) => f?.result?.permissions !== undefined);
    assert.deepEqual(refusal?.result.permissions, {});
    assert.equal((await prompt()).length, 0);
  });

  test('Stop ends a streaming turn and what arrives after is not shown', async () => {
    const interrupts = async () => (await frames()).filter((f) => f?.method === 'turn/interrupt').length;
    const before = await interrupts();
    await send('Please watch ETH');
    await until(async () => (await agentRowText()).includes('Scanning the order book'));
    await (await until(() => buttonNamed(program, 'Stop'))).click();
    await until(() => program.session.executeScript(
      'return [...document.querySelectorAll("[data-system-row]")].some((row) => row.textContent.includes("Interrupted"));'));
    await until(async () => (await interrupts()) > before);
    await saveScreenshot(program.session, 'desktop-chat-stopped');
    // The late words were sent before the next reply on the same socket.
    await send('Anything else?');
    await until(async () => (await agentRowText()).includes('Nothing else for now.'));
    assert.doesNotMatch(await agentRowText(), /LATE WORDS/);
  });
});
