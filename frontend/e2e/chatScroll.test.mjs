// The chat list while an answer streams, at the smallest window: it follows the answer only while
// the user is at the bottom, and Escape on a dialog closes the dialog without stopping the answer.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { PRODUCT_DIR, openNewcomer, saveScreenshot, servedBrowser, until } from './support.mjs';

const USER = { email: 'ada@example.com', name: 'Ada Lovelace', language_set: true, language: 'en' };
const PAPER = { exchange: 'okx', testnet: true, accountId: 'p1', name: 'OKX Paper', balances: [{ asset: 'USDT', free: 1200, locked: 0, usd_value: 1200 }] };
const SCENARIO = { account: { user: USER }, exchanges: { accounts: [PAPER] } };
const FEEDBACK_SENT = { 'orbeline:feedback-prompt': JSON.stringify({ completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: 1 }) };

const started = (id) => ({ notify: 'item/started', params: { itemId: id, item: { id, type: 'agentMessage', text: '' } } });
const delta = (id, text) => ({ notify: 'item/agentMessage/delta', params: { itemId: id, delta: text } });
const completed = (id, text) => ({ notify: 'item/completed', params: { itemId: id, item: { id, type: 'agentMessage', text } } });
const lines = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `Line ${from + i} of the market story.`).join('\n\n') + '\n\n';

describe('the chat list while an answer streams', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend, markets;

  before(async () => {
    backend = await startFakeBackend({ scenario: SCENARIO });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  const scenario = async (agent) => {
    await fetch(`${backend.url}/__fake/reset`, { method: 'POST' });
    await fetch(`${backend.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ ...SCENARIO, agent }) });
  };
  const agentFrames = async () => (await (await fetch(`${backend.url}/__fake/requests`)).json())
    .filter((r) => r.kind === 'ws-message' && r.path === '/agent').map((r) => r.message);
  // Lets the agent's next held step go; the fake holds it as soon as it sent what came before.
  const release = () => until(async () => (await (await fetch(`${backend.url}/__fake/release`, { method: 'POST' })).json()).released > 0, 'a held step');

  // The agent's socket is opened for the active account. At start it may open before the account
  // list has come in, and is then opened again for the paper account: a message sent meanwhile is
  // cut with the first socket. So the page is used once the agent is ready for that account.
  const agentReadyForPaper = async () => {
    const log = await (await fetch(`${backend.url}/__fake/requests`)).json();
    const opened = log.findLastIndex((r) => r.kind === 'ws-open' && r.path === '/agent');
    return opened >= 0 && log[opened].query.account_id === PAPER.accountId
      && log.slice(opened).some((r) => r.kind === 'ws-message' && r.path === '/agent' && r.message?.method === 'initialized');
  };
  async function open() {
    const page = await openNewcomer(served, backend.url, markets.url, FEEDBACK_SENT);
    await page.setViewportSize({ width: 1100, height: 700 });
    await until(agentReadyForPaper, 'the agent ready for the paper account');
    return page;
  }
  async function send(page, text) {
    const box = page.locator('textarea[data-composer]');
    await box.fill(text);
    await box.press('Enter');
  }
  const list = (page) => page.locator('[data-chat-list]');
  const position = (page) => list(page).evaluate((el) => ({ top: el.scrollTop, left: el.scrollHeight - el.clientHeight - el.scrollTop }));
  // Two frames: the view scrolls on the frame after a change.
  const frames = (page) => page.evaluate(() => new Promise((go) => requestAnimationFrame(() => requestAnimationFrame(go))));
  const settled = async (page) => {
    let last = -1;
    return until(async () => {
      const { top } = await position(page);
      const same = top === last;
      last = top;
      return same;
    }, 'the list at rest');
  };

  it('stays where the user scrolled to, and follows again once back at the bottom', async () => {
    const id = 'story';
    const parts = [lines(1, 60)];
    for (let k = 1; k <= 6; k += 1) parts.push(`Chunk ${k} arrives.\n\n${lines(100 * k, 100 * k + 4)}`);
    const steps = [started(id), delta(id, parts[0])];
    for (const part of parts.slice(1)) steps.push({ hold: true }, delta(id, part));
    steps.push(completed(id, parts.join('')));
    await scenario({ turns: [steps] });
    const page = await open();
    await send(page, 'Tell me the long story');
    await list(page).getByText('Line 60 of the market story.').waitFor();
    await until(async () => (await position(page)).left < 30, 'the list at the bottom');

    const box = await list(page).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -1200);
    await until(async () => (await position(page)).left > 600, 'the list scrolled up');
    await settled(page);
    const left = await position(page);
    // The question scrolled out of sight shows as a pill above the list, never over a message.
    const pill = await page.locator('[data-sticky-user]').boundingBox();
    const shown = await list(page).boundingBox();
    assert.ok(pill.y + pill.height <= shown.y + 1, `the "you" pill covers the list (${pill.y + pill.height} > ${shown.y})`);

    for (let k = 1; k <= 4; k += 1) {
      await release();
      await list(page).getByText(`Chunk ${k} arrives.`).waitFor({ state: 'attached' });
      await frames(page);
      assert.equal((await position(page)).top, left.top, `the list moved after chunk ${k}`);
    }
    await saveScreenshot(page, 'chat-scrolled-up-while-streaming');

    await page.mouse.wheel(0, 100_000);
    await until(async () => (await position(page)).left < 30, 'the list back at the bottom');
    await settled(page);
    for (let k = 5; k <= 6; k += 1) {
      await release();
      await list(page).getByText(`Chunk ${k} arrives.`).waitFor();
      await until(async () => (await position(page)).left < 30, `the list following chunk ${k}`);
    }
    await page.close();
  });

  it('closes the tool-result dialog on Escape while the answer goes on', async () => {
    const id = 'answer';
    await scenario({
      turns: [[
        { tool: 'get_quote', server: 'market-data', arguments: { symbol: 'BTC/USD' }, result: { symbol: 'BTC/USD', price: 97000 } },
        started(id), delta(id, 'First half of the answer. '), { hold: true }, delta(id, 'Second half arrives.'),
        completed(id, 'First half of the answer. Second half arrives.'),
      ]],
    });
    const page = await open();
    await send(page, 'Quote BTC');
    await page.getByText('First half of the answer.').waitFor();
    await page.getByTitle('Click to view full result').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Tool call result').waitFor();
    await saveScreenshot(page, 'chat-tool-result-while-streaming');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await release();
    await page.getByText('Second half arrives.').waitFor();
    assert.ok(!(await agentFrames()).some((m) => m?.method === 'turn/interrupt'), 'Escape stopped the answer');
    assert.equal(await page.locator('[data-system-row]', { hasText: 'Interrupted' }).count(), 0);
    await page.close();
  });
});
