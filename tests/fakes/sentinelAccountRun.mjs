// A Sentinel run of the fake backend that trades the paper account itself (scenario "sentinel":
// {"account": true}), as the demo shows it: every order goes through the account's paper fills,
// inside its per-order and exposure limits, at the markets' prices, and lands in its trade history
// with a note of why, filed as the Sentinel's; the equity it reports is the account's, valued at
// the markets' prices of that moment; what it lists happened in this run.
//
// The run, one step at a time:
//   arming        the start is the account's equity; a DCA bot on SOL, a grid on ETH, price alerts
//                 and a schedule are set up at the markets' prices; nothing is set aside yet
//   a step        with nothing held, and two steps after its last sale, the hunter buys BTC for
//                 about 90 % of the per-order limit when the exposure limit leaves room
//                 (otherwise it says why it did not); its plan says one coin of that size
//   a step        once it held the BTC for the plan's longest hold ("holdMinutes" of the
//                 scenario's "sentinel", 1 by default), it sells it ("time")
//   step 2        the DCA bot buys SOL for its amount, once an hour after that
//   turn off      what the hunter holds is sold ("stopped"), unless the user keeps it
// Profit is set aside (a quarter of it) only after a sale that made one. Counts, results and the
// scoreboard are those of the closed and open trades listed.

import { fill, inEveryLanguage, textsFor } from './demoTexts.mjs';

const cents = (v) => Math.round(v * 100) / 100;
const round8 = (v) => Math.round(v * 1e8) / 1e8;

// The markets the run watches, by their USDT pair.
const WATCHED = ['BTC', 'ETH', 'SOL', 'XRP', 'ADA', 'DOGE', 'AVAX'];
const DCA_AMOUNT = 20;
const HOUR = 3_600_000;

/** Two significant digits of `money / price`, never more than `money`'s worth. */
function sized(money, price) {
  const raw = money / price;
  const step = 10 ** (Math.floor(Math.log10(raw)) - 1);
  return round8(Math.floor(raw / step) * step);
}

// keepNote(note): files a trade note as the service's journal does ({kind, origin, symbol, reason, ...}).
export function createAccountRun({ paper, getScenario, language = () => null, addActivity, keepNote = () => undefined }) {
  const holdMinutes = () => {
    const given = Number(getScenario()?.sentinel?.holdMinutes);
    return Number.isFinite(given) && given >= 0 ? given : 1;
  };
  let lastSaleStep = -Infinity;
  // Its texts are written in the user's language, as the Sentinel writes its own.
  const say = (key, values = {}) => fill(textsFor(language())[key], values);
  const account = () => paper.paperAccount();
  const priceOf = (base) => {
    const a = account();
    return a ? paper.marketPrice(a.exchange, `${base}USDT`) : null;
  };
  const tradesOn = (r) => {
    const a = account();
    return !!a && String(a.exchange).toLowerCase() === String(r.exchange).toLowerCase() && (!r.accountId || r.accountId === a.accountId);
  };

  /** An order at the market; a fill is filed with the text `reason` (in every language) as the Sentinel's own. */
  function order(r, symbol, side, qty, reason) {
    const a = account();
    const done = paper.fill({ exchange: a.exchange, testnet: true, accountId: a.accountId, symbol, side, qty });
    if (done.ok) {
      const { trade } = done;
      keepNote({
        kind: side === 'sell' ? 'close' : 'open', origin: 'sentinel', symbol, side, exchange: a.exchange, testnet: true,
        order_id: trade.order_id, fill_ts: trade.timestamp_ms, reason: textsFor('en')[reason], reasons: inEveryLanguage(reason),
      });
    }
    return done;
  }

  /** The account's equity at the markets' prices now: the total the dashboard shows at this moment. */
  function equity() {
    const a = account();
    return a ? cents(paper.revalue(a)) : 0;
  }

  /** Counters, scoreboard and equity from the trades listed and the account. */
  function settle(r) {
    const results = r.hunter.results;
    const wins = results.filter((x) => x.pnl > 0).length;
    const losses = results.filter((x) => x.pnl < 0).length;
    const evens = results.length - wins - losses;
    const realized = cents(results.reduce((sum, x) => sum + x.pnl, 0));
    const open = r.hunter.positions.length;
    Object.assign(r, {
      sessionTrades: results.length + open, sessionClosed: results.length, sessionWins: wins, sessionLosses: losses,
      sessionBreakEvens: evens, sessionPnlUsd: realized,
      scoreboard: { trades: results.length + open, open, closed: results.length, wins, losses, evens, noResult: 0, best: results.reduce((best, x) => Math.max(best, x.pnl), 0), realizedPnl: realized },
      currentEquityUsd: equity(),
      holdsPositions: open > 0,
    });
    r.peakEquityUsd = Math.max(r.peakEquityUsd ?? 0, r.currentEquityUsd);
    r.equityLine = [...(r.equityLine ?? []), [Date.now(), r.currentEquityUsd]].slice(-300);
  }

  function watching(r) {
    const held = new Set(r.hunter.positions.map((p) => p.symbol));
    return WATCHED.map((base) => {
      const symbol = `${base}/USDT`;
      const price = priceOf(base);
      if (!(price > 0)) return { symbol, state: 'blocked', block: { why: 'no_prices' }, closes: [] };
      const closes = [price, price, price];
      return held.has(symbol) ? { symbol, state: 'holding', side: 1, dir: 0, closes } : { symbol, state: 'waiting', dir: 0, near: 0, wait: 'small_move', closes };
    });
  }

  function arm(r) {
    lastSaleStep = -Infinity;
    const now = Date.now();
    const at = (ms) => new Date(now + ms).toISOString();
    const start = equity();
    const eth = priceOf('ETH') ?? 0;
    const btc = priceOf('BTC') ?? 0;
    const sol = priceOf('SOL') ?? 0;
    const limits = account() ? paper.limitsOf(account()) : { perOrder: 0, exposure: 0 };
    Object.assign(r, {
      startEquityUsd: start, currentEquityUsd: start, peakEquityUsd: start, equityLine: [[now, start]],
      keptSafe: { amount: 0, moves: [] },
      hunter: { positions: [], results: [], lastScan: { at: at(0), looked: 0, risers: [] } },
      // What it does, as its plan: one coin at a time, sized inside the per-order limit.
      tradingPlan: {
        ...(r.tradingPlan ?? {}),
        keep: { mode: 'profit', share: 0.25 },
        hunt: { maxOpen: 1, slotPct: start > 0 ? Math.floor((limits.perOrder * 0.9 / start) * 10_000) / 100 : 0, maxHoldMinutes: holdMinutes(), trail: 0.04, lockAt: 0.04, target: 0 },
      },
      bots: [
        { id: 'dca-sol', kind: 'dca', symbol: 'SOL/USDT', status: 'running', cost: 0, held: 0, price: sol, realized: 0, buys: 0, sells: 0, fills: [], createdAt: at(0), nextAt: at(0), dca: { amount: DCA_AMOUNT, every: { n: 1, unit: 'hour' } } },
        // Lines every 2 % around the price, each buying for less than the per-order limit.
        { id: 'grid-eth', kind: 'grid', symbol: 'ETH/USDT', status: 'running', cost: 0, held: 0, per: 0, price: eth, realized: 0, buys: 0, sells: 0, fills: [], createdAt: at(0), grid: { lower: cents(eth * 0.94), upper: cents(eth * 1.06), lines: 6, perLine: Math.min(50, limits.perOrder) }, cells: [false, false, false, false, false, false] },
      ],
      tickRules: [
        { id: 'rule-1', symbol: 'BTC/USDT', side: 'buy', movePct: -1.5, windowSec: 300, stopPct: 1, targetPct: 2 },
        { id: 'rule-2', symbol: 'ETH/USDT', side: 'sell', movePct: 2, windowSec: 45, stopPct: 1.5 },
      ],
      tickRuleState: { fired: [], positions: [] },
      watchRule: { lookback: 20, candleSec: 300, cleanPct: 60, longOnly: false, withTrend: true },
      // Its schedule is written in the user's language, as the Sentinel writes its texts.
      schedules: [{ id: 'sch-1', what: textsFor(language()).scheduleBtc, everyMinutes: 15, nextAt: at(15 * 60_000) }],
      alerts: [
        { id: 'al-1', symbol: 'BTC/USDT', side: 'above', level: cents(btc * 1.02), fromPrice: btc },
        { id: 'al-2', symbol: 'ETH/USDT', side: 'below', level: cents(eth * 0.98), fromPrice: eth },
      ],
      firedAlerts: [],
      watchList: ['BTC/USDT', 'ETH/USDT', 'SOL/USDT'],
      watchLevels: [{ symbol: 'BTC/USDT', side: 'below', level: cents(btc * 0.97) }],
      instructionReplies: [],
    });
    r.watching = watching(r);
    settle(r);
  }

  function buyBtc(r) {
    const a = account();
    const price = priceOf('BTC');
    if (!a || !(price > 0)) return;
    const limits = paper.limitsOf(a);
    const room = Math.min(limits.perOrder, limits.exposure - exposureNow()) * 0.9;
    const qty = room > 0 ? sized(room, price) : 0;
    if (!(qty > 0)) {
      addActivity({ type: 'note', title: say('runNoBuy', { symbol: 'BTC/USDT' }), detail: say('runNoRoom') });
      return;
    }
    const done = order(r, 'BTC/USDT', 'buy', qty, 'runBuyReason');
    if (!done.ok) {
      addActivity({ type: 'note', title: say('runNoBuy', { symbol: 'BTC/USDT' }), detail: done.detail });
      return;
    }
    const fill = done.trade;
    r.hunter.positions.push({ symbol: 'BTC/USDT', entry: fill.price, qty, fee: fill.fee, stop: cents(fill.price * 0.96), target: 0, peak: fill.price, price: fill.price, openedAt: fill.timestamp_ms });
    addActivity({ type: 'action', title: say('runBought', { symbol: 'BTC/USDT' }), detail: say('runBoughtDetail'), side: 'buy', symbol: 'BTC/USDT' });
    r.state = 'acting';
  }

  function exposureNow() {
    const a = account();
    return (a?.balances ?? []).filter((b) => !['USDT', 'USDC', 'USD'].includes(b.asset)).reduce((sum, b) => sum + Number(b.usd_value ?? 0), 0);
  }

  /** Sells a position at the market; false when the account refused. */
  function sell(r, p, why) {
    const done = order(r, p.symbol, 'sell', p.qty, why === 'stopped' ? 'runStopReason' : 'runTimeReason');
    if (!done.ok) {
      addActivity({ type: 'note', title: say('runNoSell', { symbol: p.symbol }), detail: done.detail });
      return false;
    }
    const exit = done.trade.price;
    const pnl = cents((exit - p.entry) * p.qty - (p.fee ?? 0) - done.trade.fee);
    r.hunter.positions = r.hunter.positions.filter((x) => x !== p);
    r.hunter.results = [...r.hunter.results, { symbol: p.symbol, entry: p.entry, exit, qty: p.qty, pnl, ret: cents((pnl / (p.entry * p.qty)) * 10_000) / 10_000, why, openedAt: p.openedAt, closedAt: done.trade.timestamp_ms }];
    addActivity({ type: 'action', title: say('runSold', { symbol: p.symbol }), detail: say(why === 'stopped' ? 'runSoldStop' : 'runSoldTime'), pnlUsd: pnl, side: 'sell', symbol: p.symbol });
    // A quarter of a profit is set aside for good; a loss sets nothing aside.
    if (pnl > 0) {
      const kept = cents(pnl * 0.25);
      r.keptSafe = { ...r.keptSafe, amount: cents((r.keptSafe?.amount ?? 0) + kept), moves: [...(r.keptSafe?.moves ?? []), { at: new Date().toISOString(), amount: kept }] };
    }
    return true;
  }

  function dca(r) {
    const bot = (r.bots ?? []).find((b) => b.id === 'dca-sol');
    if (!bot || bot.status !== 'running' || Date.parse(bot.nextAt) > Date.now()) return;
    const price = priceOf('SOL');
    if (!(price > 0)) return;
    const qty = round8(Math.floor((bot.dca.amount / price) * 1e6) / 1e6);
    const done = order(r, 'SOL/USDT', 'buy', qty, 'runDcaReason');
    if (!done.ok) {
      Object.assign(bot, { status: 'paused', reason: done.error === 'insufficient_balance' ? 'balance' : 'risk', reasonDetail: done.detail });
      return;
    }
    const money = cents(qty * done.trade.price);
    Object.assign(bot, {
      cost: cents(bot.cost + money), held: round8(bot.held + qty), price: done.trade.price, buys: bot.buys + 1,
      fills: [...bot.fills, { side: 'buy', money, price: done.trade.price, at: new Date(done.trade.timestamp_ms).toISOString() }],
      nextAt: new Date(done.trade.timestamp_ms + HOUR).toISOString(),
    });
  }

  function step(r, n) {
    const now = new Date().toISOString();
    const trading = tradesOn(r) && !r.permissions?.watchOnly && r.state !== 'paused';
    r.lastCheckAt = now;
    r.lastScanText = say('runScan', { n, count: WATCHED.length });
    r.hunter.lastScan = { at: now, looked: WATCHED.length, marketDown: false, risers: [] };
    if (r.instruction && !(r.instructionReplies ?? []).some((x) => x.instructionAt === r.instruction.at)) {
      r.instructionReplies = [...(r.instructionReplies ?? []), { instructionAt: r.instruction.at, at: now, text: say('runUnderstood', { text: r.instruction.text }) }];
      delete r.working;
    }
    if (trading) {
      const held = r.hunter.positions[0];
      if (!held && n - lastSaleStep >= 3) buyBtc(r);
      else if (held && Date.now() - held.openedAt >= holdMinutes() * 60_000) {
        if (sell(r, held, 'time')) lastSaleStep = n;
        r.state = 'watching';
      }
      if (n >= 2) dca(r);
    }
    for (const p of r.hunter.positions) {
      const base = p.symbol.split('/')[0];
      p.price = priceOf(base) ?? p.price;
      p.peak = Math.max(p.peak, p.price);
    }
    for (const bot of r.bots ?? []) bot.price = priceOf(bot.symbol.split('/')[0]) ?? bot.price;
    r.watching = watching(r);
    settle(r);
  }

  /** Sells what the hunter holds unless the user keeps it; the figures then are the last ones. */
  function turnOff(r, keep) {
    if (!keep) for (const p of [...r.hunter.positions]) sell(r, p, 'stopped');
    settle(r);
  }

  /** The account's holdings outside its cash, valued as the account values them, and its equity. */
  function holdings() {
    const a = account();
    const total = equity();
    const held = (a?.balances ?? []).filter((b) => !['USDT', 'USDC', 'USD'].includes(b.asset) && Number(b.total) > 0);
    return {
      // Each at the price its worth in the equity was taken at, so a screen moving it to a live price moves it from there.
      holdings: held.map((b) => ({ symbol: `${b.asset}/USDT`, qty: Number(b.total), price: priceOf(b.asset) ?? Number(b.usd_value) / Number(b.total) })),
      equity: total,
    };
  }

  return { arm, step, turnOff, holdings };
}
