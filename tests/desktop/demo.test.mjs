// The program as `make run` starts it on the local stand-ins: a newcomer signs in through the fake
// sign-in service by pressing "Sign in", sees the demo paper account, halts trading from the
// keyboard (releasing asks first), and finds something behind every screen: a notice in the bell,
// feedback accepted, an alert webhook and a TradingView address, a paper order asked for in the chat
// and an approved alert that reach the account while an alert over the limit is refused, dictation's
// microphone, a MetaTrader account that connects and a key that is refused; the risk limit set
// survives a restart of the demo. The window runs under a real window manager, as on a desktop.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { DEMO_REFUSED_KEY } from '../fakes/demoScenario.mjs';
import { buttonNamed, inPage, invoke, saveScreenshot, startProgram, until, visibleText } from './harness.mjs';

describe('make run on the local stand-ins', () => {
  let dir, demo, program;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-demo-'));
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    program = await startProgram({ env: demo.vars, home: demo.home, windowManager: true });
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

  test('the bell holds the demo notices', async () => {
    await until(() => visibleText(program, '[data-testid=notices-count]'));
    await program.session.executeScript('document.querySelector("[data-testid=notices-count]").closest("button").click()');
    const list = await until(() => visibleText(program, '[role=dialog][aria-label=Activity]'));
    assert.match(list, /Welcome to the Orbeline demo/);
    await saveScreenshot(program.session, 'demo-notices');
    await program.session.executeScript('document.querySelector("[data-testid=notices-count]")?.closest("button")?.click()');
  });

  test('feedback is sent and thanked for', async () => {
    await (await until(() => buttonNamed(program, 'Feedback'))).click();
    const text = await until(async () => (await program.session.findElements(By.css('[role=dialog] textarea')))[0]);
    await text.sendKeys('The demo shows every screen.');
    await (await until(() => buttonNamed(program, 'Send feedback'))).click();
    await until(async () => (await visibleText(program, '[role=dialog]'))?.includes('Thanks for your feedback!'));
    await saveScreenshot(program.session, 'demo-feedback-sent');
    const kept = await (await fetch(`${demo.backend}/__fake/alerts`)).json();
    assert.equal(kept.feedback.at(-1).body, 'The demo shows every screen.');
    await (await until(() => buttonNamed(program, 'Close'))).click();
  });

  test('settings list the alert webhook and show the TradingView address', async () => {
    const openTab = (tab) => program.session.executeScript(
      'document.dispatchEvent(new CustomEvent("vorn:open-settings")); window.dispatchEvent(new CustomEvent("vorn:switch-settings-tab", { detail: arguments[0] }));', tab);
    await openTab('alerts');
    await until(() => program.session.executeScript(
      'return [...document.querySelectorAll("input")].some((i) => i.value === "https://alerts.example.com/orbeline")'));
    await saveScreenshot(program.session, 'demo-settings-alerts');
    await openTab('tradingview');
    // The address and the received alerts are read apart: either may show first.
    await until(async () => {
      const text = await visibleText(program, '[data-card=tradingview]');
      return text?.includes('/tv/demo-7f3a9c0e2b') && text.includes('Waiting for your approval');
    });
    await saveScreenshot(program.session, 'demo-settings-tradingview');
    await program.session.actions().sendKeys(Key.ESCAPE).perform();
  });

  // The quantity of the paper account's holding of `symbol` as the account panel writes it ("SOL", "BTC").
  const holdingText = (symbol) => program.session.executeScript(
    'const row = [...document.querySelectorAll("[data-testid=holding-row]")].find((r) => (r.dataset.symbol ?? "").startsWith(arguments[0])); return row ? row.querySelector("td:nth-child(2)").textContent.trim() : null;', symbol);

  test('an order asked for in the chat waits on its card and, approved, reaches the account', async () => {
    await until(async () => (await holdingText('BTC')) === '0.02');
    const box = await until(async () => (await program.session.findElements(By.css('textarea[data-composer]')))[0]);
    await box.sendKeys('Buy a little BTC on my paper account', Key.ENTER);
    // The card names the order; nothing is bought before Approve.
    const approve = await until(() => buttonNamed(program, 'Approve'), 120000);
    const card = await program.session.executeScript('return document.body.textContent');
    assert.match(card, /place_order/);
    assert.equal(await holdingText('BTC'), '0.02');
    await saveScreenshot(program.session, 'demo-chat-order-card');
    // Pressed again while the card still waits: a press that lands while the card is still being
    // laid out (a busy machine) is lost, and the card then waits for ever.
    let button = approve;
    await until(async () => {
      const rows = await program.session.executeScript('return [...document.querySelectorAll("[data-agent-row]")].map((row) => row.textContent).join("\\n")');
      if (rows.includes('Bought 0.002 BTC')) return true;
      button ??= await buttonNamed(program, 'Approve');
      await button?.click().catch(() => undefined);
      button = null;
      return false;
    }, 120000);
    await until(async () => (await holdingText('BTC')) === '0.022');
    const { trades } = (await invoke(program, 'api_get', { path: '/exchanges/binance/trades?testnet=true&accountId=demo-paper' })).v;
    assert.deepEqual([trades[0].symbol, trades[0].side, trades[0].qty], ['BTCUSDT', 'buy', 0.002]);
    await saveScreenshot(program.session, 'demo-chat-order-placed');
  });

  test('an approved TradingView alert reaches the account; one over the per-order limit is refused with the reason', async () => {
    await program.session.executeScript(
      'document.dispatchEvent(new CustomEvent("vorn:open-settings")); window.dispatchEvent(new CustomEvent("vorn:switch-settings-tab", { detail: "tradingview" }));');
    const decide = (id, name) => until(() => program.session.executeScript(
      'const card = document.querySelector(`[data-event="${arguments[0]}"]`); const b = card && [...card.querySelectorAll("button")].find((x) => x.textContent.trim() === arguments[1]); if (!b) return false; b.click(); return true;', id, name));
    await decide('demo-tv-3', 'Approve');
    await until(async () => (await visibleText(program, '[data-event=demo-tv-3]'))?.includes('Order placed'));
    await decide('demo-tv-2', 'Approve');
    const refused = await until(async () => {
      const text = await visibleText(program, '[data-event=demo-tv-2]');
      return text?.includes('Order not placed') ? text : null;
    });
    assert.match(refused, /over your \$250\.00 per-order limit/);
    await saveScreenshot(program.session, 'demo-tradingview-decided');
    await program.session.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => (await holdingText('SOL')) === '1');
    assert.equal(await holdingText('BTC'), '0.022', 'the refused alert bought nothing');
  });

  test("dictation's microphone is offered", async () => {
    const mic = await until(async () => (await program.session.findElements(By.css('[data-mic=idle]')))[0]);
    await saveScreenshot(program.session, 'demo-microphone');
    assert.ok(await mic.isDisplayed());
  });

  test('the demo key is refused with its reason, a MetaTrader login connects', async () => {
    const refused = await invoke(program, 'exchanges_connect', {
      payload: { exchange: 'bybit', connection_type: 'rest', api_key: DEMO_REFUSED_KEY, api_secret: 'secret', testnet: false, scopes: ['read', 'trade'] },
    });
    assert.equal(refused.ok, false);
    assert.match(refused.e, /^credentials_invalid: .*Invalid API-key/);
    const mt5 = await invoke(program, 'exchanges_connect', {
      payload: {
        exchange: 'mt5', connection_type: 'mt5_cloud', api_key: '5551234', api_secret: 'trading-password', passphrase: 'Demo-Server',
        testnet: true, scopes: ['read', 'trade'], accountName: 'Demo MT5', mt5_login: '5551234', mt5_password: 'trading-password', mt5_server: 'Demo-Server',
      },
    });
    assert.equal(mt5.ok, true, mt5.e);
    const listed = await invoke(program, 'exchanges_list');
    assert.ok(listed.v.exchanges.some((a) => a.exchange === 'mt5' && a.accountName === 'Demo MT5'));
  });

  test('a risk limit and a connection survive a restart of the demo', async () => {
    const rule = { daily_loss_usd: 150, max_single_trade_usd: 75, max_exposure_usd: 900 };
    const key = 'binance:paper:demo-paper';
    const saved = await invoke(program, 'api_post', { path: '/state/risk-settings', body: { exchange_rules: { [key]: rule } } });
    assert.equal(saved.ok, true, saved.e);
    await program.stop();
    demo.stop();

    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
    program = await startProgram({ env: demo.vars, home: demo.home, windowManager: true });
    const read = await until(async () => {
      const got = await invoke(program, 'api_get', { path: '/state/risk-settings' });
      return got.ok && got.v?.settings ? got.v.settings : null;
    });
    assert.deepEqual(read.exchange_rules[key], rule);
    const listed = await invoke(program, 'exchanges_list');
    assert.ok(listed.v.exchanges.some((a) => a.exchange === 'mt5' && a.accountName === 'Demo MT5'));
  });
});
