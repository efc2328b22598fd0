// The account panel of the program as `make run` starts it: the demo paper account fills from
// /live, a pushed snapshot changes its equity, and an action of the Sentinel pushed on /live
// raises exactly one desktop notification. Beside it the market tools as a user walks them: the
// paper fills in the market panel with a note saved on one, the weekly journal, the screener from
// the command palette, and market and share cards in the chat, a picture saved to Downloads.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { DEMO_USER, demoBackendScenario } from '../fakes/demoScenario.mjs';
import { browserOpener, buttonNamed, saveScreenshot, sql, startProgram, startSessionBus, until, visibleText, withAgentFrames } from './harness.mjs';

const here = new URL('.', import.meta.url).pathname;
// The demo paper account's /live key (exchange, mode and its account id).
const KEY = 'binance#testnet#demo-paper';

// Monday 00:00 UTC of the week of `ms`, as a date.
function mondayOf(ms) {
  const day = new Date(ms);
  const midnight = Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate());
  return new Date(midnight - ((day.getUTCDay() + 6) % 7) * 86_400_000).toISOString().slice(0, 10);
}

// What the agent answers to a request for market tools: two market cards, then a paper order
// that fills and its close, each with its share card.
const ORDER_AT = 1_765_800_000_000;
const MARKET_REPLY = {
  match: 'market tools',
  steps: [
    { tool: 'fear_greed_index', server: 'market', arguments: {}, result: { value: 64, classification: 'Greed', timestamp: '2026-12-15T00:00:00Z' } },
    {
      tool: 'get_recent_trades', server: 'market', arguments: { symbol: 'BTC/USDT' },
      result: [{ price: 90_010, qty: 0.12, side: 'buy', timestamp_ms: Date.now() - 60_000 }, { price: 90_000, qty: 0.3, side: 'sell', timestamp_ms: Date.now() - 240_000 }],
    },
    {
      tool: 'place_order', server: 'broker', arguments: { exchange: 'binance', symbol: 'BTC/USDT', side: 'buy', qty: 0.01, type: 'market', sl: 88_000, tp: 95_000 },
      result: { filled: true, symbol: 'BTC/USDT', side: 'buy', price: 90_000, qty: 0.01, exchange: 'binance', paper_mode: true, timestamp_ms: ORDER_AT },
    },
    {
      tool: 'place_order', server: 'broker', arguments: { exchange: 'binance', symbol: 'BTC/USDT', side: 'sell', qty: 0.01, type: 'market' },
      result: { filled: true, symbol: 'BTC/USDT', side: 'sell', price: 91_800, qty: 0.01, exchange: 'binance', paper_mode: true, timestamp_ms: ORDER_AT + 5_400_000 },
    },
    { say: 'Bought 0.01 BTC on paper, then closed it at 91,800.' },
  ],
};
const ORDER_PICTURE = `orbeline-BTC-USDT-buy-${ORDER_AT}.png`;

describe('the account panel and the market tools on the local stand-ins', () => {
  let dir, demo, program, bus, fakeNotify, fileManager, opener;
  const notes = () => {
    const file = join(dir, 'notes.jsonl');
    return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  };
  const backend = (path, body) =>
    fetch(`${demo.backend}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
  const push = (message, channel) => backend('/__fake/live/push', channel ? { channel, message } : { message });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orbeline-dashboard-'));
    bus = await startSessionBus();
    fakeNotify = spawn('/usr/bin/python3', [join(here, '../fakes/notifications.py'), join(dir, 'notes.jsonl')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    fileManager = spawn('/usr/bin/python3', [join(here, '../fakes/file_manager.py'), join(dir, 'shown.jsonl')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await Promise.all([fakeNotify, fileManager].map((p) => new Promise((resolve) => p.stdout.once('data', resolve))));
    // The browser stand-in hands every page but the sign-in service's to the next xdg-open on the
    // PATH: a recording one.
    opener = browserOpener();
    demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI, baseEnv: { ...process.env, ...opener.env } });
    mkdirSync(join(demo.home, '.config'), { recursive: true });
    writeFileSync(join(demo.home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    program = await startProgram({ env: { ...demo.vars, DBUS_SESSION_BUS_ADDRESS: bus.address }, home: demo.home });
  });
  after(async () => {
    await program?.stop();
    demo?.stop();
    fakeNotify?.kill();
    fileManager?.kill();
    bus?.stop();
    opener?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });
  const css = (sel) => program.session.findElements(By.css(sel)).then((l) => l[0] ?? null);
  const requests = async () => (await backend('/__fake/requests')).filter((r) => r.kind === 'http');
  const text = (sel) => program.session.executeScript(
    'return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length > 0).map((e) => e.textContent);', sel);
  const pressKey = (key) => program.session.actions().sendKeys(key).perform();
  const closeDialogs = () => until(async () => {
    if (!(await css('[role=dialog]'))) return true;
    await pressKey(Key.ESCAPE);
    return false;
  });

  test('the demo paper account fills from /live', async () => {
    // A first start: the language chooser, the gate's sign-in screen, then the risk welcome and the
    // tour, each answered as a newcomer would.
    await until(() => visibleText(program, '[data-testid=language-chooser]'));
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [data-language=en]'))).click();
    await (await program.session.findElement(By.css('[data-testid=language-chooser] [role=dialog] > button'))).click();
    await until(async () => (await visibleText(program, '[data-testid=language-chooser]')) === null);
    await (await until(() => buttonNamed(program, 'Sign in'))).click();
    await (await until(() => buttonNamed(program, 'Got it, continue'), 120000)).click();
    await (await until(() => buttonNamed(program, 'Skip tutorial'))).click();
    await until(async () => (await buttonNamed(program, 'Skip tutorial')) === null);
    // The demo account becomes the active one (the header's switcher, when nothing chose it yet).
    const css = (sel) => program.session.findElements(By.css(sel)).then((l) => l[0] ?? null);
    await until(() => css('[data-testid=account-switcher-root]'), 120000);
    if (!(await css('[data-testid=equity-value]')) && !(await css('[data-testid=account-dashboard]'))) {
      await (await css('[data-testid=account-switcher]')).click();
      await (await until(() => css('[data-testid=switcher-row]'))).click();
      await (await until(() => buttonNamed(program, 'Confirm & Switch Context'))).click();
    }
    // The socket carries the account: its channels are held by the open panel.
    await until(async () => (await backend('/__fake/live/sockets')).some((s) => s.open && s.subscribed.includes(`account:${KEY}`)), 120000)
      .catch(async (e) => {
        await saveScreenshot(program.session, 'desktop-dashboard-failed');
        throw e;
      });
    const equity = await until(() => visibleText(program, '[data-testid=equity-value]'), 120000);
    // 10,000 as the snapshot says, give or take the re-pricing of the BTC held (at most 5 % of it).
    assert.match(equity, /^\$(9,9\d\d|10,0\d\d)\.\d\d$/);
    await saveScreenshot(program.session, 'desktop-dashboard');
  });

  test('on a fresh start "All fills" holds every trade of the account, held or not: the BTC buy, the ETH round trip, the SOL buy', async () => {
    // Only BTC is held and nothing was filled here yet: ETH and SOL are known from the account's
    // trades alone.
    const all = await until(() => css('[data-testid=market-panel] button[title="Open full fills history"]:not([disabled])'), 120000);
    await until(async () => (await visibleText(program, '[data-testid=market-panel] [data-testid=history-count]')) === '4', 120000)
      .catch(async (e) => {
        await saveScreenshot(program.session, 'desktop-all-fills-failed');
        throw new Error(`${e.message}; the panel counts ${await visibleText(program, '[data-testid=market-panel] [data-testid=history-count]')}`);
      });
    await all.click();
    const dialog = await until(async () => {
      const shown = await visibleText(program, '[role=dialog]');
      return shown?.includes('All fills') && shown;
    });
    assert.match(dialog, /4 total · 3 buy · 1 sell/);
    const rows = await program.session.executeScript(
      'return [...document.querySelectorAll("[role=dialog] tbody tr")].map((r) => [...r.cells].slice(0, 3).map((c) => c.textContent).join(" "));');
    assert.deepEqual(rows, ['BUY SOL/USDT 4', 'SELL ETH/USDT 0.5', 'BUY ETH/USDT 0.5', 'BUY BTC/USDT 0.02']);
    await saveScreenshot(program.session, 'desktop-all-fills');
    await closeDialogs();
  });

  test('a snapshot pushed on /live changes the equity shown', async () => {
    await push({ type: 'account', exchangeKey: KEY, full: false, data: { total_usd: 12345.67 } }, `account:${KEY}`);
    const equity = await until(async () => {
      const text = await visibleText(program, '[data-testid=equity-value]');
      return text && /^\$12,[2-4]\d\d\.\d\d$/.test(text) ? text : null;
    });
    assert.ok(equity);
    await saveScreenshot(program.session, 'desktop-dashboard-pushed');
  });

  test('a Sentinel action pushed on /live gives exactly one notification', async () => {
    const old = { timestamp: '2026-12-14T08:00:00Z', title: 'Watching BTC', type: 'scan' };
    const scenario = demoBackendScenario();
    await backend('/__fake/scenario', {
      ...scenario,
      sentinel: { sentinel: { exchange: 'binance', state: 'watching', cashMode: 'test' }, activity: [old] },
    });
    // The first activity list the page sees only sets the mark (kept per user: the key carries the user's suffix).
    await until(() => program.session.executeScript(
      'return Object.keys(localStorage).some((k) => k.startsWith("orbeline_sentinel_notified_through.") && localStorage.getItem(k) === arguments[0])',
      old.timestamp), 120000);

    const action = { timestamp: new Date().toISOString(), title: 'Closed BTC', detail: 'Took profit at the upper band. More to come.', type: 'action', pnlUsd: 12.4 };
    await push({ type: 'sentinel_activity', exchange: 'binance', data: action });
    await push({ type: 'sentinel_activity', exchange: 'binance', data: action });
    const later = { timestamp: new Date(Date.now() + 1000).toISOString(), title: 'Risk warning', type: 'note', severity: 'warning' };
    await push({ type: 'sentinel_activity', exchange: 'binance', data: later });
    await until(() => notes().some((n) => n.body.startsWith('Risk warning')));
    const closed = notes().filter((n) => n.body.startsWith('Closed BTC'));
    assert.deepEqual(closed.map((n) => [n.summary, n.body]), [['Didizaza Duvizeze · Binance paper (demo)', 'Closed BTC. Took profit at the upper band.']]);
  });
  test('the market panel lists the paper fills; a fill\'s detail saves a note', async () => {
    // A paper fill the shell keeps in the profile's state.db, written there as another process would.
    const db = join(demo.home, '.orbeline', 'profiles', DEMO_USER.sub, 'state.db');
    await until(() => existsSync(db) && sql(db, 'SELECT count(*) FROM fills'), 120000);
    sql(db, `INSERT INTO fills (exchange, symbol, side, qty, price, fee_usd, timestamp_ms, paper_mode) VALUES ('binance', 'DOGE/USDT', 'buy', 1500, 0.16, 0.1, ${Date.now() - 3_600_000}, 1)`);
    // The newest first: the local fill, then the paper account's trades.
    const rows = await until(async () => {
      const seen = await text('[data-testid=market-panel] [data-testid=fill-row]');
      return seen.length > 1 && seen[0].includes('DOGE/USDT') && seen.slice(1).some((r) => r.includes('BTC/USDT')) && seen;
    });
    // The venue's trades of the paper account come after it: every one the panel was given, so the
    // held coin's too, whichever symbols the shell asked for on each poll.
    assert.match(rows[0], /^BUY.*DOGE\/USDT.*1500 @/);
    assert.ok(rows.slice(1).some((r) => /^BUY.*BTC\/USDT.*0\.02 @ \$88,400\.00/.test(r)), rows.join(' | '));
    await saveScreenshot(program.session, 'desktop-market-panel');

    await (await css('[data-testid=market-panel] [data-testid=fill-row]')).click();
    const input = await until(() => css('[data-testid=fill-detail] [data-testid=note-input]'));
    assert.match(await visibleText(program, '[role=dialog]'), /DOGE\/USDT/);
    await input.sendKeys('Bought the dip too early.', Key.ENTER);
    assert.equal(await until(() => visibleText(program, '[data-testid=saved-note]')), 'Bought the dip too early.');
    const posted = (await requests()).filter((r) => r.method === 'POST' && r.path === '/me/trade-notes').map((r) => r.body);
    assert.deepEqual(posted.map(({ fill_ts: _, ...b }) => b), [
      { symbol: 'DOGE/USDT', reason: 'Bought the dip too early.', exchange: 'binance', testnet: true, account_id: 'demo-paper', side: 'buy' },
    ]);
    await saveScreenshot(program.session, 'desktop-fill-detail');
    await closeDialogs();
  });

  test('the journal opens from the panel and moves between weeks by the arrow keys', async () => {
    const asked = async () => (await requests()).filter((r) => r.path === '/me/journal/week').map((r) => new URL(r.target, 'http://x').searchParams);
    await (await until(() => css('[data-testid=market-panel] [data-testid=open-journal]'))).click();
    await until(() => visibleText(program, '[data-testid=journal-report]'));
    const thisWeek = await visibleText(program, '[data-testid=journal-range]');
    assert.match(await visibleText(program, '[data-testid=journal-trades]'), /ETH\/USDT/);
    // This week is asked without a week, for the active account.
    const first = (await asked()).at(-1);
    assert.equal(first.get('week'), null);
    assert.equal(first.get('account'), 'binance|demo-paper|paper');
    await saveScreenshot(program.session, 'desktop-journal');

    await pressKey(Key.ARROW_LEFT);
    const lastWeek = mondayOf(Date.now() - 7 * 86_400_000);
    await until(async () => (await asked()).some((q) => q.get('week') === lastWeek));
    await until(() => visibleText(program, '[data-testid=journal-empty]'));
    assert.notEqual(await visibleText(program, '[data-testid=journal-range]'), thisWeek);
    await saveScreenshot(program.session, 'desktop-journal-last-week');
    await pressKey(Key.ARROW_RIGHT);
    await until(async () => (await visibleText(program, '[data-testid=journal-range]')) === thisWeek && visibleText(program, '[data-testid=journal-report]'));
    await closeDialogs();
  });

  test('the screener opens from the command palette; a pin moves its row up; a row opens the market stage', async () => {
    await program.session.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await (await until(() => css('[data-command-palette] [data-command=open-screener]'))).click();
    const symbols = () => text('[data-testid=screener-row] td:nth-child(2)');
    await until(async () => (await symbols()).length === 4);
    assert.deepEqual(await symbols(), ['SOL/USDT', 'AVAX/USDT', 'DOT/USDT', 'LINK/USDT']);
    const scan = (await requests()).filter((r) => r.method === 'POST' && r.path === '/screener/scan').at(-1);
    assert.deepEqual([scan.body.exchange, scan.body.testnet, scan.body.accountId], ['binance', true, 'demo-paper']);

    const pin = await program.session.executeScript(
      'return [...document.querySelectorAll("[data-testid=screener-row]")].find((r) => r.textContent.includes("LINK/USDT")).querySelector("button");');
    await pin.click();
    await until(async () => (await symbols())[0] === 'LINK/USDT');
    await saveScreenshot(program.session, 'desktop-screener');

    await (await until(() => buttonNamed(program, 'Heatmap'))).click();
    const tiles = await until(async () => {
      const seen = await text('[data-testid=heat-tile]');
      return seen.length === 10 && seen;
    });
    assert.ok(tiles.some((t) => t.includes('BTC')), tiles.join(' | '));
    await saveScreenshot(program.session, 'desktop-heatmap');

    await (await until(() => buttonNamed(program, 'Screener'))).click();
    const sol = await until(() => program.session.executeScript(
      'return [...document.querySelectorAll("[data-testid=screener-row] td:nth-child(2)")].find((r) => r.textContent === "SOL/USDT") ?? null;'));
    await sol.click();
    // The stage opens as the user's (no agent's lead line) on the row's market.
    await until(async () => (await text('[data-testid=market-stage] [data-testid=symbol-button]')).some((s) => s.includes('SOL')));
    assert.equal(await css('[data-testid=market-stage] [data-testid=stage-lead]'), null);
    assert.equal(await css('[data-testid=screener-overlay]'), null);
    await saveScreenshot(program.session, 'desktop-screener-stage');
    await (await css('[data-testid=stage-close]')).click();
    await until(async () => (await css('[data-testid=market-stage]')) === null);
  });

  test('market and share cards in the chat: Save puts the picture into Downloads under a free name, X opens its share page', async () => {
    await closeDialogs();
    // Another picture already has the name the order's picture asks for.
    const downloads = join(demo.home, 'Downloads');
    mkdirSync(downloads, { recursive: true });
    writeFileSync(join(downloads, ORDER_PICTURE), 'an earlier picture');
    const scenario = demoBackendScenario();
    await backend('/__fake/scenario', { ...scenario, agent: { ...scenario.agent, replies: [MARKET_REPLY] } });

    const box = await until(() => css('textarea[data-composer]'));
    await box.sendKeys('Show me the market tools', Key.ENTER);
    await until(() => visibleText(program, '[data-testid=card-feargreed]'), 120000).catch(async (e) => {
      throw await withAgentFrames(e, demo.backend);
    });
    assert.match(await visibleText(program, '[data-testid=card-trades]'), /BTC\/USDT/);
    const cards = await until(async () => {
      const found = await program.session.findElements(By.css('[data-testid=share-card]'));
      return found.length === 2 && found;
    });
    await until(async () => (await text('[data-agent-row]')).join('\n').includes('closed it at 91,800'));
    // Both pictures are drawn: the order's and the closed trade's.
    const drawn = (card) => program.session.executeScript(
      `const c = arguments[0].querySelector('canvas');
       return c.width === 1200 && c.getContext('2d').getImageData(600, 330, 1, 1).data[3] === 255;`, card);
    await until(async () => (await drawn(cards[0])) && drawn(cards[1]));
    // The user scrolls the chat up to a card (a wheel on its list), as a person does: a move of the
    // list that is not theirs leaves it following the conversation's end.
    // Done when the card is in view and the list no longer follows (its jump-to-end button shows),
    // or the card sits at the list's end.
    const reveal = (card) => until(() => program.session.executeAsyncScript(
      `const [card, done] = arguments;
       const list = card.closest('[data-chat-list]');
       list.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: -100 }));
       card.scrollIntoView({ block: 'center' });
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const a = card.getBoundingClientRect(), b = list.getBoundingClientRect();
         const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < 30;
         done(a.top >= b.top - 1 && a.bottom <= b.bottom + 1 && (atEnd || document.querySelector('[data-jump-bottom]') !== null));
       }));`, card));
    await reveal(cards[0]);
    await saveScreenshot(program.session, 'desktop-market-cards');
    await reveal(cards[1]);
    await saveScreenshot(program.session, 'desktop-share-closed');
    await reveal(cards[0]);

    // The order's card.
    await (await cards[0].findElement(By.css('[data-testid=share-save]'))).click();
    const saved = join(downloads, ORDER_PICTURE.replace(/\.png$/, '-2.png'));
    await until(() => existsSync(saved));
    await until(async () => (await cards[0].getText()).includes('Saved to Downloads'));
    assert.equal(readFileSync(join(downloads, ORDER_PICTURE), 'utf8'), 'an earlier picture');
    const png = readFileSync(saved);
    // PNG, drawn at twice the 600 × 330 picture.
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1200, 660]);
    assert.deepEqual(readdirSync(downloads).sort(), [ORDER_PICTURE, ORDER_PICTURE.replace(/\.png$/, '-2.png')].sort());
    const shown = await until(() => {
      const file = join(dir, 'shown.jsonl');
      return existsSync(file) && readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    });
    assert.deepEqual(shown, [{ method: 'ShowItems', uris: [`file://${realpathSync(saved)}`] }]);

    await (await cards[0].findElement(By.css('[data-network=x]'))).click();
    const page = await until(() => opener.opened().trim().split('\n').find((l) => l.startsWith('https://')));
    const url = new URL(page);
    assert.equal(`${url.origin}${url.pathname}`, 'https://twitter.com/intent/tweet');
    assert.match(url.searchParams.get('text'), /BTC\/USDT/);
    // The picture is the same: it keeps its file and is not saved a third time.
    await until(() => visibleText(program, '[data-testid=share-hint]'));
    assert.equal(readdirSync(downloads).length, 2);
  });
});
