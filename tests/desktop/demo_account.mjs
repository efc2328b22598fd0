// `make run`'s stand-ins after the demo's own flows, in one language: a buy asked in the chat and
// approved, a Sentinel turned on that trades and is turned off keeping what it holds, an Auto Mode
// run started and halted. Then every screen that tells of the account is read as the user reads it,
// and each figure is compared with the others to the cent: the dashboard's Total equity and Today,
// the trade history and the detail of its fills, the weekly journal (its week, its day strip, its
// closed trades) and the Sentinel's end report.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startStandIns } from '../../scripts/demo.mjs';
import { DEMO_PRICES } from '../fakes/demoScenario.mjs';
import { invoke, saveScreenshot, sizeWindow, startProgram, until, windowOf } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const DAY_MS = 86_400_000;

// What a newcomer types in each language, and the locale its figures are written in.
const SAID = {
  en: {
    locale: 'en-US',
    buy: 'Buy 0.002 BTC',
    sentinel: 'Turn on the Sentinel for my paper account',
    autoMode: "Set up an Auto Mode run while I'm away",
  },
  de: {
    locale: 'de-DE',
    buy: 'Kaufe 0,002 BTC',
    sentinel: 'Schalte den Sentinel für mein Papierkonto ein',
    autoMode: 'Richte einen Auto Mode Lauf ein, während ich weg bin',
  },
};

/** The figure in `text` (the first one), read in `locale`'s separators; null when it holds none. */
export function figureIn(text, locale) {
  const parts = new Intl.NumberFormat(locale).formatToParts(12345.6);
  const group = parts.find((p) => p.type === 'group')?.value ?? ',';
  const decimal = parts.find((p) => p.type === 'decimal')?.value ?? '.';
  const plain = String(text ?? '').replace(/[\u200e\u200f\u2066-\u2069\u061c]/g, '').replace(/\u00a0|\u202f/g, ' ');
  const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`([-−]?)\\D{0,3}?(\\d(?:[\\d${escape(group)}]*\\d)?(?:${escape(decimal)}\\d+)?)`).exec(plain);
  if (!m) return null;
  const value = Number(m[2].split(group).join('').replace(decimal, '.'));
  return m[1] ? -value : value;
}

const cents = (v) => Math.round(v * 100);

export function describeAccountAgrees(language) {
  const said = SAID[language];
  const dictionary = JSON.parse(readFileSync(join(here, `../../frontend/src/core/i18n/${language}.json`), 'utf8'));
  const t = (key) => {
    assert.ok(typeof dictionary[key] === 'string', `${language}.json has no ${key}`);
    return dictionary[key];
  };
  const figure = (text) => figureIn(text, said.locale);

  describe(`the demo's account, read in ${language} after its flows`, () => {
    let dir, demo, program;
    const ticks = { BTCUSDT: DEMO_PRICES.BTC + 36.45, SOLUSDT: DEMO_PRICES.SOL + 0.29 };
    const backend = (path, body) => fetch(`${demo.backend}${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    const markets = (path, body) => fetch(`${demo.markets}${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    const page = (script, ...args) => program.session.executeScript(script, ...args);
    const press = (text, within = 'body') => page(
      `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1] && x.getClientRects().length > 0 && !x.disabled);
       if (b) b.click();
       return !!b;`, within, text);
    const shownText = (selector) => page('const el = document.querySelector(arguments[0]); return el && el.getClientRects().length > 0 ? el.innerText : null;', selector);
    const trades = async () => (await invoke(program, 'api_get', { path: '/exchanges/binance/trades?testnet=true&accountId=demo-paper' })).v.trades;
    const sentinel = () => fetch(`${demo.backend}/__fake/sentinel`).then((r) => r.json());
    const noFeedbackQuestion = () => page(
      `const dialog = document.querySelector('[data-testid=feedback-stars]')?.closest('[role=dialog]');
       const cancel = dialog && [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
       if (cancel) cancel.click();`, t('app.cancel'));
    const send = (text) => until(async () => {
      const [box] = await program.session.findElements(By.css('textarea[data-composer]'));
      if (!box) return false;
      await box.sendKeys(text, Key.ENTER);
      return true;
    });
    // Total equity and Today as the dashboard shows them now, read together and twice alike (the
    // figures animate towards a new value).
    const dashboard = () => until(async () => {
      const read = () => page(`const text = (id) => document.querySelector('[data-testid=' + id + ']')?.textContent ?? null;
        return [text('equity-value'), text('today-value')];`);
      const [a, b] = [await read(), await read()];
      if (!a[0] || !a[1] || a[0] !== b[0] || a[1] !== b[1]) return null;
      const [equity, today] = a.map(figure);
      return equity !== null && today !== null ? { equity, today, shown: a } : null;
    });
    // Each comparison that fails is kept with both sides; all are judged at the end.
    const disagreements = [];
    const agree = (what, a, b) => {
      if (cents(a) !== cents(b)) disagreements.push(`${what}: ${a} ≠ ${b}`);
    };
    let dayStart;
    let sentinelEnd = null;
    let armedAt = Infinity;

    before(async () => {
      dir = mkdtempSync(join(tmpdir(), `orbeline-demo-account-${language}-`));
      demo = await startStandIns({ dir, gui: process.env.ORBELINE_GUI });
      program = await startProgram({ env: demo.vars, home: demo.home, windowManager: true });
      await sizeWindow(program, await windowOf(program), 1600, 1000, 'return window.innerWidth === 1600;');
    });
    after(async () => {
      await program?.stop();
      demo?.stop();
      if (dir) rmSync(dir, { recursive: true, force: true });
    });

    test('the newcomer chooses the language and signs in', async () => {
      await until(() => page('const b = document.querySelector("[data-testid=language-chooser] [data-language=" + arguments[0] + "]"); if (b) b.click(); return !!b;', language));
      await until(() => page('const b = document.querySelector("[data-testid=language-chooser] [role=dialog] > button"); if (b) b.click(); return !!b;'));
      await until(() => press(t('account.sign_in')));
      await until(() => press(t('risk.got_it_continue')), 120000);
      await until(() => press(t('tour.skip_tutorial')));
      await until(async () => !(await press(t('tour.skip_tutorial'))));
      const first = await dashboard();
      // What the day started at: Total equity less Today's result. Every trade after this moves
      // both alike.
      dayStart = first.equity - first.today;
    });

    test('a buy asked in the chat and approved fills', async () => {
      const before = (await trades()).length;
      await send(said.buy);
      await until(() => press(t('approval.approve')), 120000);
      await until(async () => (await trades()).length === before + 1, 120000);
    });

    test('a Sentinel turned on trades, and is turned off keeping what it holds', async () => {
      await noFeedbackQuestion();
      armedAt = Date.now();
      await send(said.sentinel);
      await until(() => page('const b = document.querySelector("[data-testid=sentinel-proposal-arm]"); if (!b || b.disabled) return false; b.click(); return true;'), 120000);
      await until(async () => (await sentinel()).record?.state);
      await until(async () => {
        const { record } = await backend('/__fake/sentinel/step', {});
        return record.hunter.results.length >= 1 && record.bots.find((b) => b.kind === 'dca').buys >= 1;
      }, 180000);
      // The prices hold still from here on: each screen reads the same market.
      await markets('/__fake/streams', { venue: 'binance', rate: 0 });
      for (const [symbol, price] of [['btcusdt', ticks.BTCUSDT], ['solusdt', ticks.SOLUSDT]]) await markets('/__fake/streams/push', { venue: 'binance', symbol, price });
      await until(async () => {
        const heard = await fetch(`${demo.backend}/__fake/prices?venue=binance&pairs=BTCUSDT,SOLUSDT`).then((r) => r.json());
        return heard.BTCUSDT === ticks.BTCUSDT && heard.SOLUSDT === ticks.SOLUSDT;
      });
      // It holds BTC again (bought three steps after its sale) when it is turned off.
      await until(async () => (await backend('/__fake/sentinel/step', {})).record.hunter.positions.length > 0);
      await until(() => page('return !!document.querySelector("[data-testid=sentinel-live-screen]");'), 120000);
      await noFeedbackQuestion();
      await until(() => press(t('sentinel.turn_off'), '[data-testid=sentinel-live-screen]'));
      await until(() => press(t('sentinel.turn_off_keep')));
      await until(async () => (await sentinel()).record === null);
      assert.deepEqual((await sentinel()).turnedOff, [{ exchange: 'binance', keep: true, sold: false }]);
      const report = await until(() => shownText('[data-testid=sentinel-ended-view] [data-testid=sentinel-report]'), 120000);
      const [start, end] = (/([^\n→]*\d[^\n→]*)→([^\n]*)/.exec(report) ?? []).slice(1);
      assert.ok(end, `the report shows its start and end: ${report}`);
      const result = await page('return document.querySelector("[data-testid=sentinel-ended-view] [data-testid=sentinel-report] .font-mono.text-lg")?.textContent ?? null;');
      const figures = await page('return [...document.querySelectorAll("[data-testid=sentinel-ended-view] [data-testid=sentinel-report] dl dd")].map((x) => x.textContent);');
      sentinelEnd = { start, end, result, wonLost: figures[1] ?? '', best: figures[2] ?? '' };
      await saveScreenshot(program.session, `demo-account-${language}-sentinel-off`);
    });

    test('an Auto Mode run started and halted', async () => {
      await noFeedbackQuestion();
      await until(() => press(t('chat.new_chat')));
      await send(said.autoMode);
      await until(() => press(t('auto_mode.start_auto_mode'), '[data-testid=auto-proposal-card]'), 120000);
      await until(() => press(t('insomnia.halt'), '[data-testid=auto-run-banner][data-phase=running]'), 120000);
      await until(() => press(t('chat.yes_halt'), '[data-testid=auto-run-banner][data-phase=running]'));
      await until(() => shownText('[data-run-summary]'), 120000);
    });

    test('every screen tells of the same account to the cent', async () => {
      await noFeedbackQuestion();
      // Newest first, as the trade history lists them.
      const account = (await trades()).sort((a, b) => b.timestamp_ms - a.timestamp_ms);
      const now = Date.now();
      const weekStart = Date.UTC(new Date(now).getUTCFullYear(), new Date(now).getUTCMonth(), new Date(now).getUTCDate()) - ((new Date(now).getUTCDay() + 6) % 7) * DAY_MS;
      const today = Math.floor((now - weekStart) / DAY_MS);

      // The dashboard: Today moved with Total equity from the day's start.
      // Today is read again each minute: it has a minute to follow the last trade.
      let read = await dashboard();
      await until(async () => {
        read = await dashboard();
        return cents(read.equity - read.today) === cents(dayStart);
      }, 90000).catch(() => undefined);
      const { equity, today: todayResult, shown } = read;
      agree(`Total equity less Today (${shown.join(' / ')}) and the day's start`, equity - todayResult, dayStart);

      // The Sentinel's report, as it showed at turn-off: its end is the account's Total equity (the
      // prices held still since), its result the end less its start.
      agree(`the Sentinel's end (${sentinelEnd.end}) and Total equity (${shown[0]})`, figure(sentinelEnd.end), equity);
      agree(`the Sentinel's result (${sentinelEnd.result}) and its end less its start (${sentinelEnd.start})`, figure(sentinelEnd.result), figure(sentinelEnd.end) - figure(sentinelEnd.start));

      // The trade history: the account's trades, each as the account holds it.
      const rows = await until(async () => {
        const list = await page('return [...document.querySelectorAll("[data-testid=fill-row]")].map((r) => r.innerText.replace(/\\s+/g, " "));');
        return list.length >= Math.min(account.length, 3) ? list : null;
      });
      const count = figure(await shownText('[data-testid=history-count]'));
      agree('the trade history\'s count and the account\'s trades', count, account.length);
      // A row is the account's trade at its place; trades of the same moment may stand in either order.
      const shownRows = rows.map((row, i) => {
        const [qtyText, priceText] = row.split('@');
        assert.ok(priceText, `a row shows its quantity and price: ${row}`);
        const shown = { qty: figure(qtyText.replace(/^\D+/, '')), price: figure(priceText) };
        const alike = (tr) => row.includes(tr.symbol.replace(/USDT$/, '')) && cents(tr.qty * 1e6) === cents(shown.qty * 1e6) && cents(tr.price) === cents(shown.price);
        const trade = account.filter((tr) => tr.timestamp_ms === account[i].timestamp_ms).find(alike);
        if (!trade) disagreements.push(`row ${i} (${row}) and the account's trade ${i} (${account[i].symbol} ${account[i].side} ${account[i].qty} @ ${account[i].price})`);
        return { ...shown, trade: trade ?? account[i] };
      });

      // The detail of each fill shown: its figures are the row's.
      for (let i = 0; i < rows.length; i += 1) {
        await page('document.querySelectorAll("[data-testid=fill-row]")[arguments[0]].click();', i);
        const detail = await until(() => page(`const d = document.querySelector('[data-testid=fill-detail] dl');
          return d ? [...d.querySelectorAll('dd')].map((x) => x.textContent) : null;`));
        const { qty: rowQty, price: rowPrice, trade } = shownRows[i];
        if (trade.timestamp_ms >= armedAt && detail[4] !== t('journal.by_sentinel')) disagreements.push(`fill ${i}, the Sentinel's, is placed by ${detail[4]}`);
        const [qty, price, notional] = detail.map(figure);
        agree(`fill ${i} detail quantity (${detail[0]}) and its row's`, qty * 1e6, rowQty * 1e6);
        agree(`fill ${i} detail price (${detail[1]}) and its row's`, price, rowPrice);
        agree(`fill ${i} detail notional (${detail[2]}) and its quantity times its price`, notional, Math.round(rowQty * rowPrice * 100) / 100);
        await program.session.actions().sendKeys(Key.ESCAPE).perform();
        // The feedback question opens by itself a few seconds after the third turn ends, over
        // whatever dialog is open: Escape then closes it, the top dialog, and the detail stays.
        await until(async () => {
          await noFeedbackQuestion();
          if (!(await page('return !!document.querySelector("[data-testid=fill-detail]");'))) return true;
          await program.session.actions().sendKeys(Key.ESCAPE).perform();
          return false;
        });
      }

      // The journal: its closed trades are the account's sales of the week, day by day.
      await until(() => page('const b = document.querySelector("[data-testid=open-journal]"); if (b) b.click(); return !!b;'));
      await until(() => shownText('[data-testid=journal-trades]'), 60000);
      await saveScreenshot(program.session, `demo-account-${language}-journal`);
      const journal = await page(`
        const cells = [...document.querySelectorAll('[data-testid=journal-days] [data-day]')].map((c) => ({ day: Number(c.dataset.day), lines: [...c.children].map((x) => x.textContent) }));
        const rows = [...document.querySelectorAll('[data-testid=journal-trades] tbody tr')].filter((r) => r.children.length === 6).map((r) => [...r.children].map((x) => x.textContent));
        return { cells, rows, net: document.querySelector('[data-testid=journal-net]')?.firstChild?.textContent ?? null };`);
      const sales = account.filter((tr) => tr.side === 'sell' && tr.timestamp_ms >= weekStart);
      agree('the journal\'s closed trades and the week\'s sales in the trade history', journal.rows.length, sales.length);
      const results = journal.rows.map((r) => figure(r[5]));
      agree(`the journal's week (${journal.net}) and its trades' results`, figure(journal.net), results.reduce((s, v) => s + v, 0));
      const exits = journal.rows.map((r) => figure(r[3].split('→')[1])).sort((a, b) => a - b);
      const salePrices = sales.map((s) => s.price).sort((a, b) => a - b);
      exits.forEach((exit, i) => agree(`journal exit ${i} and the sale's price`, exit, salePrices[i] ?? NaN));
      // The Sentinel's closed trades in the journal are those its report counts.
      const ours = journal.rows.filter((r) => r[4] === t('journal.by_sentinel')).map((r) => figure(r[5]));
      const [won, lost] = sentinelEnd.wonLost.split('/').map(figure);
      agree(`the Sentinel's won (${sentinelEnd.wonLost}) and its winning trades in the journal`, won, ours.filter((v) => v > 0).length);
      agree(`the Sentinel's lost (${sentinelEnd.wonLost}) and its losing trades in the journal`, lost, ours.filter((v) => v < 0).length);
      if (figure(sentinelEnd.best) !== null) agree(`the Sentinel's best (${sentinelEnd.best}) and its best in the journal`, figure(sentinelEnd.best), Math.max(...ours));
      const cell = journal.cells.find((c) => c.day === today);
      const soldToday = sales.filter((s) => s.timestamp_ms >= weekStart + today * DAY_MS).length;
      agree(`today's cell in the journal (${cell?.lines.join(' | ')}) and today's sales`, figure(cell?.lines[2] ?? '') ?? 0, soldToday);
      await program.session.actions().sendKeys(Key.ESCAPE).perform();

      assert.deepEqual(disagreements, [], 'figures that disagree');
    });
  });
}
