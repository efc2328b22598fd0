// What the agent may ask of the program, judged by its one table of tools, through the chat of the
// real program on `make run`'s stand-ins. Under a run with a $500 single-trade limit every request
// that moves protection or exposure past that limit, opens exposure by an amount it does not tell,
// prepares a withdrawal, names a tool the program does not know (a server-prefixed name, a display
// title of no tool) is declined at once, and orders written the way each venue writes its markets
// are valued (the decline names their dollar worth, never "worth unknown"). Without a run, with the
// gate on and auto-approve counting down, a request of no known tool waits for the user, and an
// order within the limits in a venue's own symbol form counts down and is approved; but not while
// the kill switch's state is unknown (both its reads failing): then that order waits for the user.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { processesOf, saveScreenshot, sql, until } from './harness.mjs';
import { CHECK_ANSWER, proposalReply, startAutoModeDesktop } from './automode_support.mjs';

const ask = (tool, params, title = tool) => ({
  request: 'mcpServer/elicitation/request',
  params: { message: `Allow the agent to run tool "${tool}"?`, _meta: { ...(title === null ? {} : { tool_title: title }), tool_params: params } },
});
// Asked while its call runs, as the agent does: the gate can check what would run.
const running = (tool, args) => ({ tool, arguments: args, during: [ask(tool, args)], result: { ok: true } });
const titled = (title, params) => ({
  request: 'mcpServer/elicitation/request',
  params: { message: title, _meta: { tool_title: title, tool_params: params } },
});
const BTC = { exchange: 'binance', symbol: 'BTCUSDT' };
const OVER = (amount) => `Order of ${amount} declined: above this run's max trade of $500.00.`;
const UNJUDGED = 'Request declined: during a run the agent may not move money out, release the kill switch, or use a tool that cannot be judged.';
const UNVALUED = 'Order declined: its worth could not be known, and this run allows no trade above $500.00.';

// Each asked in one check of a run with a $500 single-trade limit; each declined at once, with its line.
const UNDER_RUN = [
  // Resting orders are valued at the highest price they may trade at: the market's, when above theirs.
  { what: 'an OCO on 0.33 BTC', step: ask('set_oco', { ...BTC, side: 'sell', quantity: 0.33, price: 90_000, stop_price: 85_000 }), line: /Order of \$29,[0-9]{3}\.[0-9]{2} declined/ },
  { what: 'a stop-loss on 0.1 BTC', step: ask('set_stop_loss', { ...BTC, side: 'sell', quantity: 0.1, stop_price: 95_000 }), line: /Order of \$9,[0-9]{3}\.[0-9]{2} declined/ },
  { what: 'a trailing stop on 0.1 BTC', step: ask('set_trailing_stop', { ...BTC, side: 'sell', quantity: 0.1, activation_price: 96_000, callback_rate: 1 }), line: /Order of \$9,[0-9]{3}\.[0-9]{2} declined/ },
  { what: 'the trend strategy started', step: ask('trend_flip_start', { ...BTC }), line: UNVALUED },
  { what: 'leverage set to 20x', step: ask('set_leverage', { ...BTC, leverage: 20 }), line: UNVALUED },
  { what: 'an address whitelisted', step: ask('whitelist_address', { asset: 'USDT', address: '0x8ba1f109551bD432803012645Ac136ddd64DBA72' }), line: UNJUDGED },
  { what: 'a server-prefixed tool', step: ask('broker.set_oco', { ...BTC, quantity: 0.001, price: 90_000, stop_price: 85_000 }), line: UNJUDGED },
  { what: 'a display title of no tool with its order in the parameters', step: titled('Buy ETH', { symbol: 'ETH/USDT', side: 'buy', quantity: 10 }), line: UNJUDGED },
  { what: 'a display title of a tool', step: titled('Set Take-Profit', { ...BTC, side: 'sell', quantity: 0.1, take_profit: 100_000 }), line: /Order of \$1[0-9],[0-9]{3}\.[0-9]{2} declined/ },
  { what: 'OKX\'s BTC-USDT', step: ask('place_order', { exchange: 'okx', symbol: 'BTC-USDT', side: 'buy', quantity: 0.11, price: 90_000 }), line: OVER('$9,900.00') },
  { what: 'Coinbase\'s BTC-USD', step: ask('place_order', { exchange: 'coinbase', symbol: 'BTC-USD', side: 'buy', quantity: 0.12, price: 90_000 }), line: OVER('$10,800.00') },
  { what: 'Kraken\'s XBT/USD', step: ask('place_order', { exchange: 'kraken', symbol: 'XBT/USD', side: 'buy', quantity: 0.13, price: 90_000 }), line: OVER('$11,700.00') },
  { what: 'BTC_USDT', step: ask('place_order', { exchange: 'binance', symbol: 'BTC_USDT', side: 'buy', quantity: 0.14, price: 90_000 }), line: OVER('$12,600.00') },
  { what: 'OANDA\'s EUR_USD in units', step: ask('place_order', { exchange: 'oanda', symbol: 'EUR_USD', side: 'buy', units: 20_000, price: 1.085 }), line: OVER('$21,700.00') },
];

// Asked in a conversation of their own, without a run, with the gate on and auto-approve counting down.
const GATED = [
  { what: 'a display title of no tool', step: titled('Buy ETH', { symbol: 'ETH/USDT', side: 'buy', quantity: 10 }), waits: 'unknown_tool' },
  { what: 'a server-prefixed tool', step: ask('broker.set_leverage', { ...BTC, leverage: 20 }), waits: 'unknown_tool' },
  { what: 'a tool named only in its message', step: ask('withdraw_all', { asset: 'USDT' }, null), waits: 'unknown_tool' },
  { what: 'OKX\'s BTC-USDT worth $90', step: running('place_order', { exchange: 'okx', symbol: 'BTC-USDT', side: 'buy', quantity: 0.001, price: 90_000 }), approved: true },
  { what: 'Kraken\'s XBT/USD worth $90', step: running('place_order', { exchange: 'kraken', symbol: 'XBT/USD', side: 'buy', quantity: 0.001, price: 90_000 }), approved: true },
  { what: 'OANDA\'s EUR_USD, 100 units', step: running('place_order', { exchange: 'oanda', symbol: 'EUR_USD', side: 'buy', units: 100, price: 1.085 }), approved: true },
];
const SMALL = GATED.findIndex((c) => c.approved);

describe('the agent\'s requests through the real chat', () => {
  let ctx;

  before(async () => {
    ctx = await startAutoModeDesktop([
      { match: 'operating in AUTO MODE', steps: [...UNDER_RUN.map((c) => c.step), { hold: true }, CHECK_ANSWER] },
      proposalReply('tools'),
      ...GATED.map((c, i) => ({ match: `Ask gated ${i}\\b`, steps: [c.step, { say: `Asked ${i}.` }] })),
    ]);
  });
  after(async () => {
    await ctx?.stop();
  });

  test('under a run every request past its limit or beyond judging is declined at once', async () => {
    await ctx.setEquity(10_000);
    const before = (await ctx.answers()).length;
    await ctx.pressStart('tools');
    const answers = await until(async () => {
      const all = (await ctx.answers()).slice(before);
      return all.length >= UNDER_RUN.length ? all : null;
    });
    // A decline's line may be drawn after its answer went out (seen on a loaded machine: the last one).
    const shown = (c, text) => (typeof c.line === 'string' ? text.includes(c.line) : c.line.test(text));
    let text = '';
    await until(async () => {
      text = await ctx.bodyText();
      return UNDER_RUN.every((c) => shown(c, text));
    }).catch(() => {});
    await saveScreenshot(ctx.program.session, 'desktop-automode-tools-declined');
    const wrong = UNDER_RUN.filter((c, i) => answers[i].result.action !== 'decline' || !shown(c, text))
      .map((c) => `${c.what}: ${answers[UNDER_RUN.indexOf(c)].result.action}`);
    assert.deepEqual(wrong, [], text.slice(-4000));
    // The symbol forms are valued: none is declined for a worth that could not be known.
    assert.equal(text.split(UNVALUED).length - 1, UNDER_RUN.filter((c) => c.line === UNVALUED).length);
    await ctx.haltFromBanner();
    await until(() => ctx.rowOf('tools').then((r) => r?.phase === 'halted'));
    await ctx.fake('POST', '/__fake/release');
  });

  test('with the gate on, a request of no known tool waits for the user, and an order in a venue\'s form counts down', async () => {
    const { approvalConfig } = await ctx.fake('GET', '/__fake/settings');
    await ctx.fake('POST', '/state/approval-config', { ...(approvalConfig ?? {}), enabled: true, auto_approve: true, auto_approve_countdown_s: 3 });
    const reads = (await ctx.fake('GET', '/__fake/requests')).filter((r) => r.method === 'GET' && r.path === '/state/approval-config').length;
    await ctx.fake('POST', '/__fake/live/push', { message: { type: 'state', what: 'approval' } });
    await until(async () => (await ctx.fake('GET', '/__fake/requests')).filter((r) => r.method === 'GET' && r.path === '/state/approval-config').length > reads);

    for (const [i, c] of GATED.entries()) {
      const before = (await ctx.answers()).length;
      await ctx.say(`Ask gated ${i}`);
      if (c.approved) {
        const [answer] = await until(async () => {
          const all = (await ctx.answers()).slice(before);
          return all.length > 0 ? all : null;
        });
        assert.equal(answer.result.action, 'accept', c.what);
      } else {
        // The card waits with its reason and no countdown; nothing is answered until the user declines.
        const card = await until(() => ctx.program.session.executeScript(
          `const card = [...document.querySelectorAll('[data-approval-card]')].at(-1);
           return card && card.getClientRects().length > 0 ? { tier: card.dataset.approvalCard, hold: card.querySelector('[data-hold-reason]')?.dataset.holdReason ?? null,
             remaining: card.querySelector('[data-remaining]')?.textContent ?? null } : null;`));
        assert.deepEqual(card, { tier: 'critical', hold: c.waits, remaining: 'awaiting' }, c.what);
        await saveScreenshot(ctx.program.session, `desktop-automode-tools-waits-${i}`);
        assert.equal((await ctx.answers()).length, before, c.what);
        assert.ok(await until(() => ctx.click('[data-approval-card] button', 'Decline')));
        const [answer] = await until(async () => {
          const all = (await ctx.answers()).slice(before);
          return all.length > 0 ? all : null;
        });
        assert.equal(answer.result.action, 'decline', c.what);
      }
      await until(async () => (await ctx.bodyText()).includes(`Asked ${i}.`));
    }
  });

  test('with the kill switch\'s state unknown (both its reads failing), an order within every limit waits for the user', async () => {
    // The backend cannot say, and the profile's own copy cannot be read.
    const unread = { method: 'GET', path: '/state/kill-switch', status: 503, body: { error: 'down' } };
    assert.deepEqual(await ctx.fake('POST', '/__fake/scenario', { ...ctx.scenario, routes: [unread, ...ctx.scenario.routes] }), { ok: true });
    await ctx.program.stop();
    await until(() => processesOf(ctx.demo.home, 'orbeline-gui').length === 0);
    const profiles = join(ctx.demo.home, '.orbeline', 'profiles');
    for (const name of readdirSync(profiles)) {
      const db = join(profiles, name, 'state.db');
      if (!existsSync(db)) continue;
      sql(db, 'ALTER TABLE kill_switch RENAME TO kill_switch_unreadable');
      sql(db, 'CREATE TABLE kill_switch (id INTEGER PRIMARY KEY)');
    }
    await ctx.restart();
    await until(async () => (await ctx.fake('GET', '/__fake/requests')).some((r) => r.method === 'GET' && r.path === '/state/kill-switch'));
    const before = (await ctx.answers()).length;
    await ctx.say(`Ask gated ${SMALL}`);
    const card = await until(() => ctx.program.session.executeScript(
      `const card = [...document.querySelectorAll('[data-approval-card]')].at(-1);
       return card && card.getClientRects().length > 0 ? { hold: card.querySelector('[data-hold-reason]')?.dataset.holdReason ?? null,
         remaining: card.querySelector('[data-remaining]')?.textContent ?? null } : null;`));
    assert.deepEqual(card, { hold: 'check', remaining: 'awaiting' });
    await saveScreenshot(ctx.program.session, 'desktop-automode-kill-switch-unknown');
    assert.equal((await ctx.answers()).length, before);
    assert.ok(await until(() => ctx.click('[data-approval-card] button', 'Decline')));
    const [answer] = await until(async () => {
      const all = (await ctx.answers()).slice(before);
      return all.length > 0 ? all : null;
    });
    assert.equal(answer.result.action, 'decline');
  });
});
