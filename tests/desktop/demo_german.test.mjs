// `make run`'s stand-ins as a German newcomer meets them in the smallest desktop window (1100x700)
// under a window manager: a buy and a sell asked of the agent in German come as cards of the side
// and quantity asked, and fill; Help's full guides open in the browser and the page is there; a
// Sentinel turned on from the chat trades the paper account inside its limits, its trades are in
// the account's history, its equity is the account's Total equity, and turned off it reports once;
// the chart with the agent's drawing, a replay, a halted run's summary and a fill's detail follow.
// No figure on these screens is written the American way.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { FAKE_MODELS } from '../fakes/accountState.mjs';
import { DEMO_PRICES } from '../fakes/demoScenario.mjs';
import { browserOpener, invoke, saveScreenshot, sizeWindow, startProgram, until, windowOf } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dictionary = JSON.parse(readFileSync(join(here, '../../frontend/src/core/i18n/de.json'), 'utf8'));
/** The German text of a key; a key the dictionary lacks fails the test at once. */
const de = (key) => {
  assert.ok(typeof dictionary[key] === 'string', `de.json has no ${key}`);
  return dictionary[key];
};

/**
 * The pieces of `text` written as figures are in American English: grouping commas, decimal points
 * (a point before one, two or four and more digits; three digits after a point are German
 * grouping), a dollar sign ahead of the amount, AM/PM clock times and English month names.
 */
function americanFigures(text) {
  // Names are not figures: "Gemini 3.8 Flash".
  const figures = FAKE_MODELS.reduce((rest, m) => rest.split(m.display).join(' '), text);
  const patterns = [
    /\$\d[\d,.]*/g,
    /(?<![\d.,])[1-9]\d{0,2}(?:,\d{3})+(?:\.\d+)?(?![\d,])/g,
    /(?<![\d.,])\d+\.(?:\d{1,2}|\d{4,})(?![\d.])/g,
    /\b\d{1,2}:\d{2}\s?(?:AM|PM)\b/g,
    /\b(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{1,2}\b/g,
  ];
  return [...new Set(patterns.flatMap((p) => figures.match(p) ?? []))];
}

/** The amount of a money figure written either way ("10.001,08 $", "$10,001.08"), in cents. */
function amountIn(text) {
  const bare = String(text).replace(/[^\d.,-]/g, '');
  const decimal = /[.,](\d{2})$/.exec(bare);
  const whole = (decimal ? bare.slice(0, -3) : bare).replace(/[.,]/g, '');
  return Number(whole) * 100 + (decimal ? Number(decimal[1]) : 0);
}

describe('make run in German at 1100x700', () => {
  let dir, demo, program, opener, id;
  // The prices the market holds still at from the Sentinel's end on, away from the demo's starting ones.
  const ticks = { BTCUSDT: DEMO_PRICES.BTC + 43.21, SOLUSDT: DEMO_PRICES.SOL + 0.37 };
  const backend = (path, body) => fetch(`${demo.backend}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
  const markets = (path, body) => fetch(`${demo.markets}${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
  const page = (script, ...args) => program.session.executeScript(script, ...args);
  // Clicks the first shown button whose text is `text` (inside `within` when given); false when none is shown.
  const press = (text, within = 'body') => page(
    `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1] && x.getClientRects().length > 0 && !x.disabled);
     if (b) b.click();
     return !!b;`, within, text);
  const shownText = (selector) => page('const el = document.querySelector(arguments[0]); return el && el.getClientRects().length > 0 ? el.innerText : null;', selector);
  const agentRows = () => page('return [...document.querySelectorAll("[data-agent-row]")].map((r) => r.innerText).join("\\n");');
  const trades = async () => (await invoke(program, 'api_get', { path: '/exchanges/binance/trades?testnet=true&accountId=demo-paper' })).v.trades;
  const account = async () => (await invoke(program, 'api_get', { path: '/exchanges/binance/account?testnet=true&accountId=demo-paper' })).v;
  const sentinel = () => fetch(`${demo.backend}/__fake/sentinel`).then((r) => r.json());
  // The feedback question comes up by itself once the newcomer has done a few things: answered
  // "Cancel", as a newcomer busy with something else would.
  const noFeedbackQuestion = () => page(
    `const dialog = document.querySelector('[data-testid=feedback-stars]')?.closest('[role=dialog]');
     const cancel = dialog && [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
     if (cancel) cancel.click();`, de('app.cancel'));
  // Every figure the window shows now, in German; the screenshot is taken first. What is written
  // the American way is judged at the end of the test (`figuresJudged`), so the steps after it
  // still run and the next test starts where this one should have ended.
  let american = [];
  const screen = async (name) => {
    await noFeedbackQuestion();
    await saveScreenshot(program.session, name);
    const text = await page('return document.body.innerText;');
    const found = americanFigures(text);
    if (found.length > 0) american.push(`${name}: ${found.join(' | ')}`);
    return text;
  };
  const figuresJudged = () => {
    const found = american;
    american = [];
    assert.deepEqual(found, [], 'figures written the American way');
  };
  // Typed into the composer shown now: one drawn again meanwhile (a new chat) is found again.
  const send = (text) => until(async () => {
    const [box] = await program.session.findElements(By.css('textarea[data-composer]'));
    if (!box) return false;
    await box.sendKeys(text, Key.ENTER);
    return true;
  });
  // The approval card of the order being asked, once it shows; its text.
  const card = () => until(async () => {
    const text = await page('const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === arguments[0] && x.getClientRects().length > 0); return b ? b.closest("div.flex.flex-col")?.innerText ?? null : null;', de('approval.approve'));
    return text || null;
  }, 120000);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-demo-de-'));
    // The browser stand-in hands every page but the sign-in service's to the next xdg-open on the
    // PATH: a recording one.
    opener = browserOpener();
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI, baseEnv: { ...process.env, ...opener.env } });
    program = await startProgram({ env: demo.vars, home: demo.home, windowManager: true });
    id = await windowOf(program);
    await sizeWindow(program, id, 1100, 700, 'return window.innerWidth === 1100 && window.innerHeight <= 700;');
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    opener?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the newcomer chooses German and signs in', async () => {
    await until(() => page('const b = document.querySelector("[data-testid=language-chooser] [data-language=de]"); if (b) b.click(); return !!b;'));
    await until(() => page('const b = document.querySelector("[data-testid=language-chooser] [role=dialog] > button"); if (b) b.click(); return !!b;'));
    await until(() => press(de('account.sign_in')));
    await until(() => press(de('risk.got_it_continue')), 120000);
    await until(() => press(de('tour.skip_tutorial')));
    await until(async () => !(await press(de('tour.skip_tutorial'))));
    await until(() => shownText('[data-testid=total-equity]'));
    await screen('demo-de-workstation');
    figuresJudged();
  });

  test('a buy and a sell asked in German come as cards of the side and quantity asked, and fill', async () => {
    const before = (await trades()).length;
    for (const [request, side, qty, shown] of [['Kaufe 0,001 BTC', 'buy', 0.001, '0,001'], ['Verkaufe 0,002 BTC', 'sell', 0.002, '0,002']]) {
      await send(request);
      const text = await card();
      assert.ok(text.includes(de(side === 'buy' ? 'fills.buy' : 'fills.sell')), `the card says ${side}: ${text}`);
      // The quantity asked, in whatever form: the form is judged with every other figure below.
      assert.match(text, new RegExp(`${shown.replace(',', '[,.]')}\\s*BTC`), `the card orders ${shown} BTC: ${text}`);
      assert.equal((await trades()).length, before + (side === 'buy' ? 0 : 1), 'nothing filled before the approval');
      await screen(`demo-de-${side}-card`);
      await until(() => press(de('approval.approve')));
      await until(async () => (await agentRows()).includes(`${shown} BTC zum Marktpreis auf deinem Papierkonto ${side === 'buy' ? 'gekauft' : 'verkauft'}`), 120000);
      const [last] = await trades();
      assert.deepEqual([last.symbol, last.side, last.qty], ['BTCUSDT', side, qty]);
    }
    await screen('demo-de-sold');
    figuresJudged();
  });

  test("Help's full guides open in the browser, and the guides page is there", async () => {
    await until(() => page('const b = [...document.querySelectorAll("button")].find((x) => x.title === arguments[0]); if (b) b.click(); return !!b;', de('footer.help_guides_title')));
    await until(() => press(de('help.full_guides_site')));
    // The note says the guides open in the browser; the browser was asked, and the page is there.
    await until(async () => (await page('return document.body.innerText;')).includes(de('help.guides_opened')));
    const url = await until(() => opener.opened().split('\n').find((line) => line.endsWith('/help')));
    assert.equal(url, `${demo.backend}/help`);
    const res = await fetch(url);
    assert.equal(res.status, 200);
    assert.match(await res.text(), /Orbeline guides/);
    await program.session.actions().sendKeys(Key.ESCAPE).perform();
  });

  test('a Sentinel turned on from the chat trades inside the limits, in the account\'s history and at its equity', async () => {
    const armedAt = Date.now();
    await send('Schalte den Sentinel für mein Papierkonto ein');
    await until(() => page('const b = document.querySelector("[data-testid=sentinel-proposal-arm]"); if (!b || b.disabled) return false; b.click(); return true;'), 120000);
    await until(async () => (await sentinel()).record?.state);
    // Its run goes on by the demo's clock; steps by hand bring the DCA bot's buy sooner, and the
    // sale once the BTC bought was held for the plan's minute.
    await until(async () => {
      const { record } = await backend('/__fake/sentinel/step', {});
      return record.hunter.results.length >= 1 && record.bots.find((b) => b.kind === 'dca').buys >= 1;
    }, 180000);

    // Its trades are the account's: inside the per-order limit, and the holdings inside the exposure limit.
    const own = (await trades()).filter((t) => t.timestamp_ms >= armedAt);
    for (const kind of ['BTCUSDT buy', 'BTCUSDT sell', 'SOLUSDT buy']) assert.ok(own.some((t) => `${t.symbol} ${t.side}` === kind), `${kind} in ${JSON.stringify(own)}`);
    for (const t of own) assert.ok(t.qty * t.price <= 250, `${t.symbol} ${t.side} of $${t.qty * t.price}`);
    const held = (await account()).balances.filter((b) => b.asset !== 'USDT').reduce((sum, b) => sum + b.usd_value, 0);
    assert.ok(held <= 2500, `holdings of $${held}`);

    await noFeedbackQuestion();
    // The prices hold still, away from the demo's starting ones: the chart, the dashboard, the
    // backend's fills and the Sentinel all read these ticks, and no other price.
    await markets('/__fake/streams', { venue: 'binance', rate: 0 });
    for (const [symbol, price] of [['btcusdt', ticks.BTCUSDT], ['solusdt', ticks.SOLUSDT]]) await markets('/__fake/streams/push', { venue: 'binance', symbol, price });
    await until(async () => {
      const heard = await fetch(`${demo.backend}/__fake/prices?venue=binance&pairs=BTCUSDT,SOLUSDT`).then((r) => r.json());
      return heard.BTCUSDT === ticks.BTCUSDT && heard.SOLUSDT === ticks.SOLUSDT;
    });
    await until(() => shownText('[data-testid=sentinel-live-screen]'), 120000);
    // Compared as amounts: how each is written is judged with every other figure.
    let seen = [];
    await until(async () => {
      const ours = await shownText('[data-testid=sentinel-equity]');
      const total = await page('return document.querySelector("[data-testid=total-equity]")?.textContent ?? null;');
      seen = [ours, total];
      return ours && total && amountIn(ours) === amountIn(total);
    }).catch((e) => {
      throw new Error(`the Sentinel's equity and the account's Total equity differ: ${JSON.stringify(seen)} (${e.message})`);
    });
    await until(async () => (await page('return document.querySelectorAll("[data-testid=sentinel-trade-row]").length;')) >= 2);
    const shown = await screen('demo-de-sentinel');
    assert.ok(!shown.includes(de('sentinel.feed_stopped')), 'nothing was sold at turn-off yet');

    // The account's own trade history lists them.
    await until(async () => (await page('return [...document.querySelectorAll("[data-testid=fill-row]")].filter((r) => r.textContent.includes("SOL")).length;')) >= 1);

    // Turned off from its screen while it holds BTC (bought again three steps after its sale):
    // what it held is sold, and it reports once.
    await until(async () => (await backend('/__fake/sentinel/step', {})).record.hunter.positions.length > 0);
    await noFeedbackQuestion();
    await until(() => press(de('sentinel.turn_off'), '[data-testid=sentinel-live-screen]'));
    await until(() => press(de('sentinel.turn_off_sell')));
    await until(async () => (await sentinel()).record === null);
    assert.deepEqual((await sentinel()).turnedOff, [{ exchange: 'binance', keep: false, sold: true }]);
    const [sale] = await trades();
    assert.deepEqual([sale.symbol, sale.side, sale.price], ['BTCUSDT', 'sell', ticks.BTCUSDT], 'sold at the price the chart shows');
    // Its report ends at the account's Total equity.
    await until(async () => {
      const ended = await shownText('[data-testid=sentinel-ended-view]');
      const total = await page('return document.querySelector("[data-testid=total-equity]")?.textContent ?? null;');
      seen = [ended, total];
      const end = /→\s*([^\n]+)/.exec(ended ?? '')?.[1];
      return end && total && amountIn(end) === amountIn(total);
    }).catch((e) => {
      throw new Error(`the report's end and the account's Total equity differ: ${JSON.stringify(seen)} (${e.message})`);
    });
    await screen('demo-de-sentinel-off');
    figuresJudged();
  });

  test("the chart with the agent's drawing, the replay, a halted run's summary and a fill's detail write every figure the German way", async () => {
    await noFeedbackQuestion();
    // The Sentinel's ended run holds the chat: a new chat for the agent.
    await until(() => press(de('chat.new_chat')));
    // The agent draws its levels on the chart: its answer and the chart beside it.
    await send('Zeichne Unterstützung und Widerstand auf BTC');
    // The answer is revealed over about a second: waited for whole, in German figures. The levels
    // are 3 % under and over the price the chart shows.
    const level = (k) => (Math.round(ticks.BTCUSDT * k * 100) / 100).toLocaleString('de-DE', { minimumFractionDigits: 2 }).replace('.', '\\.');
    const drawn = new RegExp(`Unterstützung bei ${level(0.97)}\\s\\$ und Widerstand bei ${level(1.03)}\\s\\$`);
    await until(async () => drawn.test(await agentRows()), 120000);
    await screen('demo-de-drawing');

    // A replay with a practice trade closed: its P&L and its markers. Each press is a pointer's, as
    // the user's is: the chart the agent opened becomes the user's and stays while they practise.
    const tap = (testid) => until(() => page(
      `const b = [...document.querySelectorAll('[data-testid=' + arguments[0] + ']')].find((x) => x.getClientRects().length > 0);
       if (!b || b.disabled) return false;
       b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
       b.click();
       return true;`, testid));
    await tap('replay-button');
    await tap('replay-start');
    await until(() => shownText('[data-testid=replay-pnl]'), 120000);
    const cursor = () => page('return Number(document.querySelector("[data-testid=replay-chart]")?.getAttribute("data-cursor") ?? -1);');
    await tap('replay-buy');
    const from = await cursor();
    await tap('replay-play');
    await until(async () => (await cursor()) >= from + 3, 120000);
    await tap('replay-play');
    await tap('replay-sell');
    await until(async () => /\d/.test((await shownText('[data-testid=replay-pnl]')) ?? ''));
    assert.doesNotMatch(await shownText('[data-testid=replay-pnl]'), /\d\.\d{2}%/, 'the practice P&L in German');
    await screen('demo-de-replay');
    await tap('replay-exit');

    // An Auto Mode run started and halted from its banner: its summary.
    await noFeedbackQuestion();
    await send('Richte einen Auto Mode Lauf ein, während ich weg bin');
    await until(() => press(de('auto_mode.start_auto_mode'), '[data-testid=auto-proposal-card]'), 120000);
    await until(() => press(de('insomnia.halt'), '[data-testid=auto-run-banner][data-phase=running]'), 120000);
    await until(() => press(de('chat.yes_halt'), '[data-testid=auto-run-banner][data-phase=running]'));
    const summary = await until(() => shownText('[data-run-summary]'), 120000);
    assert.doesNotMatch(summary, /\b\d+m \d+s\b|\d\.\d{2}%/, `the run summary in German: ${summary}`);
    await screen('demo-de-run-summary');

    // A fill of the trade history: its detail.
    await noFeedbackQuestion();
    await until(() => page('const r = document.querySelector("[data-testid=fill-row]"); if (r && r.getClientRects().length > 0) r.click(); return !!r;'), 120000);
    const detail = await until(() => shownText('[data-testid=fill-detail]'));
    assert.ok(detail.includes(de('fill.exchange')), detail);
    // The newest fill is the Sentinel's sale at turn-off: placed by it, not by the agent.
    assert.match(detail, new RegExp(`${de('journal.placed_by')}\\s+${de('journal.by_sentinel')}`), detail);
    await screen('demo-de-fill-detail');
    await program.session.actions().sendKeys(Key.ESCAPE).perform();
    figuresJudged();
  });
});
