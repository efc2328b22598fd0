// The exchanges dialog in the real program: signed in against the fake backend program, the page
// opens the dialog on `vorn:open-exchanges`, and an account connected through the wizard goes to the
// backend through the shell's command with the user's session, never with the page's own token.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { inPage, runLogs, startSignedInProgram, until } from './harness.mjs';

const SECRET = 'SECRET-MARK-d41e-secret';

describe('the exchanges dialog in the real program', () => {
  let run;
  const session = () => run.program.session;
  // The dialog is driven from inside the page: the first-run screens of a new profile may lie above
  // it, and they are not what this test is about.
  const act = async (body, ...args) => {
    const reply = await until(async () => {
      const r = await inPage(session(), body, ...args);
      return r.ok && r.v ? r : null;
    });
    return reply.v;
  };
  const click = (text, selector = 'button') =>
    act(`const b = [...document.querySelectorAll(a[1])].find((x) => x.textContent.trim() === a[0] && !x.disabled);
         if (!b) return false; b.click(); return true;`, text, selector);
  const clickCss = (css) => act('const b = document.querySelector(a[0]); if (!b || b.disabled) return false; b.click(); return true;', css);
  const typeInto = (label, text) =>
    act(`const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === a[0]);
         const input = l && document.getElementById(l.htmlFor);
         if (!input) return false;
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, a[1]);
         input.dispatchEvent(new Event('input', { bubbles: true }));
         return true;`, label, text);

  before(async () => {
    run = await startSignedInProgram({
      scenario: { exchanges: { supported: ['binance', 'okx', 'kraken'] } },
    });
  });
  after(async () => {
    await run?.stop();
  });

  test('connects a paper account through the wizard', async () => {
    // Asked again until the dialog is up: a request made before the page listens for it is lost.
    await act(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Connect your first account' && !x.disabled);
               if (!b) { document.dispatchEvent(new Event('vorn:open-exchanges')); return false; }
               b.click(); return true;`);
    await clickCss('[data-venue="binance"]');
    await click('Continue with Binance');
    await typeInto('API Key', 'desk-key');
    await typeInto('API Secret', SECRET);
    await click('Connect Paper');
    await act('return !!document.querySelector(\'[data-account="binance:paper:acct-1"]\');');

    const requests = (await run.fake.requests()).filter((r) => r.kind === 'http');
    const connect = requests.find((r) => r.method === 'POST' && r.path === '/exchanges/connect');
    assert.deepEqual(connect.body, { exchange: 'binance', api_key: 'desk-key', api_secret: SECRET, testnet: true, scopes: ['read', 'trade'] });
    assert.equal(connect.headers.authorization, 'Bearer at-SECRET');
    const limits = requests.find((r) => r.method === 'POST' && r.path === '/state/risk-settings');
    assert.deepEqual(limits.body, {
      exchange_rules: { 'binance:demo:acct-1': { daily_loss_usd: 200, max_exposure_usd: 1000, max_single_trade_usd: 100, currency: 'USD' } },
    });
    // The new account is the active one, in the shell's trading configuration too.
    const config = await until(async () => {
      const reply = await inPage(session(), "return await window.__ORBELINE_BRIDGE__.invoke('trading_config', {});");
      return reply.ok && reply.v.active_exchange === 'binance' ? reply.v : null;
    });
    assert.equal(config.active_exchange, 'binance');
    // The secret stays out of the page's storage and the run logs.
    const stored = await inPage(session(), 'return JSON.stringify({ ...localStorage });');
    assert.equal(stored.v.includes(SECRET), false);
    assert.equal(runLogs(run.program).includes(SECRET), false);
  });
});
