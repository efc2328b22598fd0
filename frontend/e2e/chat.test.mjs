// One conversation in the built page, on the cloud agent of the fake backend: a streamed Markdown
// answer, a tool line and its result, what the agent asks the user, Stop while streaming, and a
// dropped socket with its retry.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { HARNESS_DIR, PRODUCT_DIR, clickUncovered, openNewcomer, saveScreenshot, servedBrowser } from './support.mjs';

const USER = { email: 'ada@example.com', name: 'Ada Lovelace', language_set: true, language: 'en' };
const PAPER = { exchange: 'okx', testnet: true, accountId: 'p1', name: 'OKX Paper', balances: [{ asset: 'USDT', free: 1200, locked: 0, usd_value: 1200 }] };
const RISK = { exchange_rules: { 'okx:demo:p1': { daily_loss_usd: 500, max_single_trade_usd: 250, max_exposure_usd: 2500, currency: 'USD' } }, configured: true };
const SCENARIO = { account: { user: USER, riskSettings: RISK }, exchanges: { accounts: [PAPER] } };

const REPLY = [
  '## Market check', '',
  'BTC is **up**. See [the docs](https://example.com/docs).', '',
  '| Asset | Price |', '|---|---|', '| BTC | 97,000 |', '| ETH | 3,400 |', '',
  '![chart](PIXEL)', '',
  '- [x] checked the book', '- [ ] placed nothing',
].join('\n');

describe('the chat in a browser', () => {
  const served = servedBrowser(PRODUCT_DIR);
  let backend, markets, pixelHost;
  const pixelRequests = [];

  before(async () => {
    pixelHost = http.createServer((req, res) => {
      pixelRequests.push(req.url);
      res.writeHead(404).end();
    });
    await new Promise((ok) => pixelHost.listen(0, '127.0.0.1', ok));
    backend = await startFakeBackend({ scenario: SCENARIO });
    markets = await startFakeMarkets({ scenario: {} });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
    await new Promise((ok) => pixelHost.close(ok));
  });

  // Each test starts the agent's turns from the first.
  const scenario = async (agent) => {
    await fetch(`${backend.url}/__fake/reset`, { method: 'POST' });
    await fetch(`${backend.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ ...SCENARIO, agent }) });
  };
  const agentFrames = async () => (await (await fetch(`${backend.url}/__fake/requests`)).json())
    .filter((r) => r.kind === 'ws-message' && r.path === '/agent').map((r) => r.message);

  // As one who has sent feedback before: for a newcomer the feedback form opens by itself 2 s after
  // the third completed turn, over whatever a test with more turns clicks next.
  const FEEDBACK_SENT = { 'orbeline:feedback-prompt': JSON.stringify({ completedTurns: 0, lastPromptedAt: null, lastSubmittedAt: 1 }) };
  async function open() {
    return openNewcomer(served, backend.url, markets.url, FEEDBACK_SENT);
  }

  async function send(page, text) {
    const box = page.locator('textarea[data-composer]');
    await box.fill(text);
    await box.press('Enter');
  }

  it('streams a Markdown answer with a tool line, and never fetches the answer’s picture', async () => {
    const pixel = `http://127.0.0.1:${pixelHost.address().port}/pixel.png`;
    await scenario({
      turns: [[
        { tool: 'get_quote', server: 'market-data', arguments: { symbol: 'BTC/USD' }, result: { symbol: 'BTC/USD', price: 97000 } },
        { say: REPLY.replace('PIXEL', pixel), chunks: 12 },
      ]],
    });
    const page = await open();
    await saveScreenshot(page, 'chat-empty');
    await send(page, 'How is BTC doing?');
    const answer = page.locator('[data-agent-row]').last();
    await answer.locator('table').waitFor();
    await answer.getByText('placed nothing').waitFor();
    assert.equal(await answer.locator('img').count(), 0);
    await answer.getByText('chart', { exact: true }).waitFor();
    assert.deepEqual(pixelRequests, []);
    assert.equal(await answer.locator('a[href="https://example.com/docs"]').count(), 1);
    await saveScreenshot(page, 'chat-markdown-answer');

    await clickUncovered(page.locator('[data-tool-row]'));
    const dialog = page.getByRole('dialog');
    await dialog.getByText('"price":97000', { exact: false }).or(dialog.getByText('97000', { exact: false })).first().waitFor();
    await saveScreenshot(page, 'chat-tool-result');
    await clickUncovered(dialog.getByRole('button', { name: 'Close' }));
    const sent = (await agentFrames()).filter((m) => m?.method === 'turn/start');
    assert.equal(sent.length, 1);
    await page.close();
  });

  it('stops a streaming answer and ignores what arrives after', async () => {
    const started = { notify: 'item/started', params: { itemId: 'slow-1', item: { id: 'slow-1', type: 'agentMessage', text: '' } } };
    const delta = (text) => ({ notify: 'item/agentMessage/delta', params: { itemId: 'slow-1', delta: text } });
    await scenario({
      turns: [[started, delta('Scanning the order book '), { waitFor: 'turn/interrupt' }, delta('LATE WORDS'), { noCompletion: true }]],
    });
    const page = await open();
    await send(page, 'Watch ETH');
    await page.getByText('Scanning the order book').waitFor();
    await clickUncovered(page.getByRole('button', { name: 'Stop' }));
    await page.locator('[data-system-row]', { hasText: 'Interrupted' }).waitFor();
    const frames = await agentFrames();
    assert.ok(frames.some((m) => m?.method === 'turn/interrupt'));
    await saveScreenshot(page, 'chat-interrupted');
    assert.equal(await page.getByText('LATE WORDS').count(), 0);
    await page.close();
  });

  it('asks the user through the approval card, the question and the permission request', async () => {
    const order = { exchange: 'okx', symbol: 'BTC/USDT', side: 'buy', qty: 0.01, price: 90000, type: 'limit' };
    const asked = { request: 'mcpServer/elicitation/request', params: { message: 'Allow the agent to run tool "place_order"?' } };
    await scenario({
      turns: [
        [{ tool: 'place_order', arguments: order, during: [asked], result: { ok: true } }, { say: 'Order placed.' }],
        [{ tool: 'place_order', arguments: order, during: [asked], result: { ok: false } }, { say: 'Order dropped.' }],
        [{ request: 'item/tool/requestUserInput', params: { questions: [
          { id: 'size', header: 'Size', question: 'How much of the account?', options: [{ label: '1 %' }, { label: '2 %' }] },
        ] } }, { say: 'Two it is.' }],
        [{ request: 'item/permissions/requestApproval', params: { reason: 'Read the exchange news feed.', permissions: { network: true } } },
          { say: 'Skipped the feed.' }],
      ],
    });
    const answers = async () => (await agentFrames()).filter((m) => m && m.method === undefined && m.result !== undefined && m.id !== undefined
      && ('action' in m.result || 'answers' in m.result || 'permissions' in m.result)).map((m) => m.result);
    const page = await open();
    const card = page.locator('[data-approval-card]');

    await send(page, 'Buy a little BTC');
    await card.getByText('BTC/USDT · LIMIT').waitFor();
    await saveScreenshot(page, 'chat-approval-live');
    await clickUncovered(card.getByRole('button', { name: 'Approve' }));
    await page.getByText('Order placed.').waitFor();
    assert.equal(await card.count(), 0);

    await send(page, 'Buy a little more');
    await card.waitFor();
    await clickUncovered(card.getByRole('button', { name: 'Decline' }));
    await page.getByText('Order dropped.').waitFor();

    await send(page, 'Size it for me');
    const question = page.locator('[data-question-prompt]');
    await question.getByText('How much of the account?').waitFor();
    await clickUncovered(question.getByRole('button', { name: '2 %' }));
    await page.getByText('Two it is.').waitFor();
    await page.locator('[data-user-row]', { hasText: '2 %' }).waitFor();

    await send(page, 'Check the news');
    const permission = page.locator('[data-permission-prompt]');
    await permission.getByText('Read the exchange news feed.').waitFor();
    await clickUncovered(permission.getByRole('button', { name: 'Deny' }));
    await page.getByText('Skipped the feed.').waitFor();

    assert.deepEqual(await answers(), [
      { action: 'accept', content: null },
      { action: 'decline', content: null },
      { answers: { size: { answers: ['2 %'] } } },
      { permissions: {}, scope: 'turn' },
    ]);
    await page.close();
  });

  it('offers Retry Connection when the socket drops, and sends again', async () => {
    await scenario({ turns: [[{ drop: true }], [{ say: 'Back online.' }]] });
    const page = await open();
    await send(page, 'Are you there?');
    const retry = page.getByRole('button', { name: 'Retry Connection' });
    await retry.waitFor();
    await saveScreenshot(page, 'chat-connection-dropped');
    const back = page.getByText('Back online.');
    // The client reconnects on its own; a retry made before it has is refused and offered again.
    while (!(await back.isVisible())) {
      await clickUncovered(retry);
      await retry.or(back).first().waitFor();
    }
    await saveScreenshot(page, 'chat-reconnected');
    await page.close();
  });
});

describe('the agent’s waiting requests, drawn', () => {
  const served = servedBrowser(HARNESS_DIR);

  for (const what of ['approval', 'question', 'permission', 'banner', 'auto', 'proposal']) {
    it(`draws the ${what} state`, async () => {
      const page = await served.newPage();
      await page.setViewportSize({ width: 640, height: 700 });
      await page.goto(`${served.url}/?fixture=chat`);
      await page.waitForFunction(() => window.harnessChat !== undefined);
      await page.evaluate((w) => window.harnessChat.seed(w), what);
      const shown = {
        approval: '[data-approval-card]', question: '[data-question-prompt]', permission: '[data-permission-prompt]',
        banner: '[data-action-banner]', auto: '[data-mode-button="plan"]', proposal: '[data-approval-card]',
      }[what];
      await page.locator(shown).waitFor();
      if (what === 'proposal') await page.getByText('Grow the paper account 5% scalping BTC').first().waitFor();
      await saveScreenshot(page, `chat-${what}`);
      await page.close();
    });
  }
});
