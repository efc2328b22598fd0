// What the Sentinel's screen sections and conversation view work out from a record: the feed, the
// bots, tick rules, watched markets, levels, alerts, schedules, the stream and memory notes.
import { describe, expect, it } from 'vitest';
import { readSentinelRecord, type SentinelRecord } from '../src/sentinel/record';
import { sentinelFeed, shownCoin } from '../src/sentinel/screen/feed';
import { botCoin, botFigures, gridLines, gridNext, lastFiring, listedBots, listedRules, readFiring, ruleWindow } from '../src/sentinel/screen/bots';
import { translate } from '../src/core/i18n';
import { alertNote } from '../src/sentinel/screen/SchedulesSection';
import { addSamples, alertViews, candleLabel, marketLevels, measureLevel, scheduleViews, watchedMarkets, watchRow } from '../src/sentinel/screen/watch';
import { buildStream, newNoticeMemory, noticeChanges } from '../src/sentinel/chat/stream';
import { groupNotes, keptNotes, noteLines, readNotes } from '../src/sentinel/chat/notes';
import { pickSentinelEquity } from '../src/sentinel/liveEquity';

const T0 = Date.parse('2026-03-02T10:00:00Z');
const iso = (ms: number) => new Date(ms).toISOString();
const record = (extra: Record<string, unknown> = {}): SentinelRecord =>
  readSentinelRecord({ exchange: 'binance', state: 'watching', armedAt: iso(T0), runStartedAt: iso(T0), ...extra })!;

describe('the shown coin', () => {
  it.each([
    ['BTC/USDT', 'BTC'], ['BTCUSDT', 'BTC'], ['ETHUSDC', 'ETH'], ['EURUSD', 'EURUSD'], ['EUR/USD', 'EURUSD'],
    ['XAUUSD.m', 'XAUUSD'], ['XAUUSDm', 'XAUUSD'], ['GBPUSD#', 'GBPUSD'], ['AAPL', 'AAPL'], ['SOL/USDT:USDT', 'SOL'],
  ])('%s shows as %s', (symbol, coin) => expect(shownCoin(symbol)).toBe(coin));
});

describe('the feed', () => {
  const trade = (extra: Record<string, unknown>) => ({ symbol: 'BTC/USDT', entry: 100, qty: 2, openedAt: T0 + 10_000, closedAt: T0 + 70_000, ...extra });
  it('lists hunter trades with their words, and a result of exactly 0 as won', () => {
    const feed = sentinelFeed(record({ hunter: { results: [
      trade({ exit: 110, pnl: 20, why: 'target' }),
      trade({ symbol: 'ETH/USDT', pnl: 0, why: 'trail', closedAt: T0 + 80_000 }),
      trade({ symbol: 'SOL/USDT', exit: 90, pnl: -20, why: 'time', closedAt: T0 + 90_000 }),
      trade({ symbol: 'XRP/USDT', exit: 95, pnl: -10, why: 'stopped', closedAt: T0 + 95_000 }),
    ] } }), []);
    const closes = feed.filter((e) => e.kind !== 'buy');
    expect(closes.map((e) => [e.coin, e.kind, e.detail])).toEqual([
      ['XRP', 'lost', { type: 'stopped', price: 95 }],
      ['SOL', 'lost', { type: 'timeUp', price: 90, secs: 80 }],
      ['ETH', 'won', { type: 'text', text: '' }],
      ['BTC', 'won', { type: 'targetHit', price: 110, secs: 60 }],
    ]);
    expect(feed.filter((e) => e.kind === 'buy').every((e) => e.amount === 200)).toBe(true);
  });

  it('leaves out an action near a hunter trade of the same coin and never lists "kept safe"', () => {
    const r = record({ hunter: { positions: [{ symbol: 'BTC/USDT', entry: 100, qty: 1, openedAt: T0 + 1_000 }] } });
    const feed = sentinelFeed(r, [
      { timestamp: iso(T0 + 60_000), type: 'action', title: 'Bought BTC/USDT', symbol: 'BTC/USDT', side: 'buy' },
      { timestamp: iso(T0 + 200_000), type: 'action', title: 'Sold ETH/USDT', symbol: 'ETH/USDT', pnlUsd: 4 },
      { timestamp: iso(T0 + 210_000), type: 'action', title: 'Moved 5 USD to Kept safe', pnlUsd: 5 },
      { timestamp: iso(T0 + 220_000), type: 'action', title: 'Bought SOL', symbol: 'SOL/USDT' },
      { timestamp: iso(T0 - 60_000), type: 'action', title: 'Sold ADA', symbol: 'ADA/USDT', pnlUsd: -3 },
    ]);
    expect(feed.map((e) => [e.kind, e.coin])).toEqual([['buy', 'SOL'], ['won', 'ETH'], ['buy', 'BTC']]);
    expect(feed.at(-1)!.open).toEqual({ symbol: 'BTC/USDT', qty: 1, entry: 100 });
  });

  it('lists kept-safe moves and plan changes, undoable when they have a before', () => {
    const feed = sentinelFeed(record({
      keptSafe: { amount: 5, moves: [{ at: iso(T0 + 5_000), amount: 5 }] },
      tradingPlanHistory: [{ at: iso(T0 + 6_000), said: 'Only BTC', by: 'user', before: {}, changes: [{ key: 'markets', from: null, to: ['BTC'] }] }],
    }), [], 1);
    expect(feed).toEqual([expect.objectContaining({ kind: 'plan', undoAt: iso(T0 + 6_000), amount: null })]);
  });
});

describe('bots', () => {
  const now = T0;
  it('orders running, paused, stopped, newer first, and hides a stopped bot 4 days old', () => {
    const bots = listedBots([
      { id: 'a', symbol: 'BTC/USDT', status: 'stopped', createdAt: iso(now - 4 * 86_400_000) },
      { id: 'b', symbol: 'BTC/USDT', status: 'stopped', createdAt: iso(now - 2 * 86_400_000) },
      { id: 'c', symbol: 'BTC/USDT', status: 'paused', createdAt: iso(now - 1_000) },
      { id: 'd', symbol: 'BTC/USDT', status: 'running', createdAt: iso(now - 5_000) },
      { id: 'e', symbol: 'BTC/USDT', status: 'running', createdAt: iso(now - 1_000) },
      { symbol: 'no id' },
    ], now);
    expect(bots.map((b) => b.id)).toEqual(['e', 'd', 'c', 'b']);
  });

  it('works out its figures', () => {
    expect(botFigures({ cost: 100, per: 2, realized: 5 }, 60)).toEqual({ price: 60, moneyIn: 100, worth: 120, profit: 25, profitPct: 25 });
    expect(botFigures({ cost: 100, held: 2, price: 40 }, null)).toMatchObject({ price: 40, worth: 80, profit: -20 });
    expect(botFigures({ cost: 0, held: 2 }, null)).toMatchObject({ price: null, worth: 0, profit: 0, profitPct: null });
  });

  it('places a grid of 100 to 200 in 5 lines and buys next at 150 with the price at 160', () => {
    const grid = { lower: 100, upper: 200, lines: 5 };
    expect(gridLines(grid)).toEqual([100, 125, 150, 175, 200]);
    expect(gridNext({ grid, cells: [] }, 160)).toEqual({ buy: 150, sell: null });
    expect(gridNext({ grid, cells: [false, true, true] }, 160)).toEqual({ buy: 100, sell: 150 });
    expect(gridNext({ grid, cells: [] }, 90)).toEqual({ buy: null, sell: null });
    expect(gridLines({ lower: 1, upper: 2, lines: 0.4 })).toEqual([1, 2]);
  });

  it('works out the next buy and sell of a grid of 200,001 lines from its range', () => {
    const grid = { lower: 100, upper: 200, lines: 200_001 };
    const cells: boolean[] = [];
    cells[99_999] = true;
    cells[40_000] = true;
    const next = gridNext({ grid, cells }, 150);
    // 150 is the line at 100,000; the one under it is held, so the one under that.
    expect(next.buy).toBeCloseTo(149.999, 9);
    expect(next.sell).toBeCloseTo(120.0005, 9);
    expect(gridNext({ grid, cells: [] }, 1e9).buy).toBeCloseTo(199.9995, 9);
    const lines = gridLines(grid);
    expect(lines).toHaveLength(100);
    expect([lines[0], lines.at(-1)]).toEqual([100, 200]);
  });

  it.each([['BTC/USDT', 'BTC'], ['ETHUSDT', 'ETH'], ['SOLUSDC', 'SOL'], ['XAUUSD:CFD', 'XAUUSD']])('shows %s as %s', (s, c) => expect(botCoin(s)).toBe(c));
});

describe('tick rules', () => {
  it('lists only rules with an id, a symbol and a move', () => {
    const rules = listedRules([{ id: 'r1', symbol: 'BTCUSDT', movePct: -2, windowSec: 0 }, { id: 'r2', symbol: 'X', movePct: 0 }, { symbol: 'Y', movePct: 1 }]);
    expect(rules).toEqual([expect.objectContaining({ id: 'r1', side: 'buy', windowSec: 1, stopPct: 0 })]);
  });

  it.each([[30, 's', '30'], [90, 'min', '1.5'], [5_400, 'h', '1.5'], [3_600, 'h', '1']])('writes a %i s window as %s', (sec, unit, n) => {
    expect(ruleWindow(sec)).toEqual({ unit, n });
  });

  it.each([
    ['Opened long at 64123.1234567', { kind: 'opened', price: '64123.123457' }],
    ['opened a trade', { kind: 'opened', price: null }],
    ['Closed at +1.234% after 3m', { kind: 'closed', pct: '+1.23%' }],
    ['closed -0.5 %', { kind: 'closed', pct: '-0.5%' }],
    ['Closed by hand', { kind: 'closed', pct: null }],
    ['Not placed: margin', { kind: 'refused' }],
    ['refused by exchange', { kind: 'refused' }],
    ['Skipped', { kind: 'skipped' }],
    ['whatever', null],
  ])('reads the outcome %j', (outcome, firing) => expect(readFiring(outcome)).toEqual(firing));

  it('takes the newest recognised firing of the rule', () => {
    const state = { fired: [
      { ruleId: 'r1', outcome: 'opened at 5', at: iso(T0) },
      { ruleId: 'r1', outcome: '???', at: iso(T0 + 2_000) },
      { ruleId: 'r2', outcome: 'skipped', at: iso(T0 + 3_000) },
    ] };
    expect(lastFiring(state, 'r1')).toEqual({ firing: { kind: 'opened', price: '5' }, at: T0 });
    expect(lastFiring(state, 'r3')).toBeNull();
  });
});

describe('watched markets', () => {
  const row = (m: Record<string, unknown>, paused = false) => watchRow({ symbol: 'BTC/USDT', closes: [100, 0, 101], ...m }, null, [], paused, T0);
  it.each([
    [{ state: 'waiting', near: 0.97 }, 95, 'wait_chop'],
    [{ state: 'waiting', near: 0.42, wait: 'small_move' }, 42, 'wait_small'],
    [{ state: 'ready' }, 100, 'ready'],
    [{ state: 'waiting', near: 0.5, wait: 'against_trend' }, null, 'wait_against'],
    [{ state: 'waiting', near: 0.5, wait: 'long_only' }, null, 'wait_long_only'],
    [{ state: 'holding', side: -1 }, null, 'holding_short'],
    [{ state: 'closed', opensAt: iso(T0 + 60_000) }, null, 'closed_opens'],
    [{ state: 'blocked', block: { why: 'history' } }, null, 'history'],
    [{ state: 'blocked', block: { why: 'odd' } }, null, 'edge'],
  ])('%j has the bar %s and the words %s', (m, near, key) => {
    const r = row(m);
    expect([r.near, r.explain?.key]).toEqual([near, key]);
  });

  it('writes the max-trade block with and without a need', () => {
    const block = { why: 'too_big', limit: 'max_trade', amount: 12.345, currency: 'USD', cap: 10 };
    expect(row({ state: 'blocked', block: { ...block, need: 13 } }).explain).toEqual({ key: 'max_trade', vars: { amount: '12.35 USD', cap: '10 USD', need: '13 USD' } });
    expect(row({ state: 'blocked', block }).explain).toEqual({ key: 'big_amount', vars: { amount: '12.35 USD' } });
    expect(row({ state: 'blocked', block: { why: 'too_big' } }).explain).toEqual({ key: 'big' });
    expect(row({ state: 'blocked', block: { why: 'too_big', limit: 'cash' } }).explain).toEqual({ key: 'cash' });
  });

  it('reads Paused while paused, except holding, closed and blocked rows', () => {
    expect([row({ state: 'waiting', near: 0.5 }, true)].map((r) => [r.shownState, r.near, r.explain])).toEqual([['paused', null, null]]);
    expect(row({ state: 'holding' }, true).shownState).toBe('holding');
    expect(row({ state: 'blocked' }, true).shownState).toBe('blocked');
  });

  it('draws its line from closes until it has 3 samples, and has no change when blocked', () => {
    expect(watchRow({ symbol: 'X', closes: [1, 2] }, 3, [2.5], false, T0)).toMatchObject({ price: 3, line: [1, 2, 2.5, 3], change: 0.5 });
    expect(watchRow({ symbol: 'X', closes: [1, 2] }, null, [2, 3, 4], false, T0)).toMatchObject({ price: 4, line: [2, 3, 4] });
    expect(watchRow({ symbol: 'X', state: 'blocked', closes: [1, 2] }, 3, [], false, T0).change).toBeNull();
  });

  it.each([[86_400 * 2, '2d'], [30, '30s'], [300, '5m'], [90, '1.5m'], [5_400, '1.5h'], [3_600, '1h']])('names a %i s candle %s', (s, label) => {
    expect(candleLabel(s)).toBe(label);
  });

  it('keeps at most 180 samples a symbol', () => {
    let samples: Record<string, number[]> = {};
    for (let i = 1; i <= 200; i += 1) samples = addSamples(samples, { A: i, B: null });
    expect([samples.A!.length, samples.A![0], samples.B]).toEqual([180, 21, []]);
  });
});

describe('levels, alerts and schedules', () => {
  it.each([
    [100.2, true, false],
    [101.5, false, false],
    [105, false, false],
  ])('a level at %s with the price at 100 is near: %s', (level, near) => {
    expect(measureLevel('above', level, 100).near).toBe(near);
  });

  it('fills 0.2 % near, 1.5 % half, 5 % at 0.04, reached full and no price empty', () => {
    expect(measureLevel('above', 101.5, 100).fill).toBeCloseTo(0.5);
    expect(measureLevel('above', 105, 100).fill).toBe(0.04);
    expect(measureLevel('above', 100.2, 100).fill).toBeGreaterThan(0.9);
    expect(measureLevel('below', 101, 100)).toMatchObject({ reached: true, fill: 1 });
    expect(measureLevel('above', 101, null)).toEqual({ side: 'above', level: 101, dist: null, reached: false, near: false, fill: 0 });
  });

  it('lists open alerts by distance, then alerts fired within the hour, newest first', () => {
    const r = {
      alerts: [
        { id: 'far', symbol: 'BTC/USDT', side: 'above', level: 110 },
        { id: 'close', symbol: 'XAUUSD', side: 'below', level: 99, fromPrice: 100 },
        { id: 'zero', symbol: 'ETH', side: 'above', level: 0 },
      ],
      firedAlerts: [
        { id: 'f1', symbol: 'BTC', side: 'above', level: 1, firedAt: iso(T0 - 30 * 60_000) },
        { id: 'f2', symbol: 'BTC', side: 'above', level: 1, firedAt: iso(T0 - 2 * 3_600_000) },
        { id: 'f3', symbol: 'BTC', side: 'above', level: 1, firedAt: iso(T0 - 60_000) },
      ],
    };
    const views = alertViews(r, (s) => (s === 'BTC/USDT' ? 100 : null), T0);
    expect(views.map((v) => [v.id, v.coin, v.fired])).toEqual([['close', 'Gold', false], ['far', 'BTC', false], ['f3', 'BTC', true], ['f1', 'BTC', true]]);
  });

  it('says how far an alert is from the current price, and "at level" once the price is past it', () => {
    const r = record({ alerts: [
      { id: 'up', symbol: 'BTC/USDT', side: 'above', level: 61_000, fromPrice: 60_000 },
      { id: 'down', symbol: 'BTC/USDT', side: 'below', level: 88_000, fromPrice: 89_000 },
    ] });
    const notes = (price: number) => Object.fromEntries(alertViews(r, () => price, T0).map((a) => [a.id, alertNote(a, translate)]));
    expect(notes(60_000)).toEqual({ up: '1.67% away', down: 'at level' });
    expect(notes(90_000)).toEqual({ up: 'at level', down: '2.22% away' });
  });

  it('gives a market its alerts, then its other levels, and lists the watched markets once each', () => {
    const r = {
      watchList: ['BTC/USDT', 'BTCUSDT', 'ETH/USDT'],
      alerts: [{ id: 'a', symbol: 'BTC/USDT', side: 'above', level: 105 }],
      watchLevels: [{ symbol: 'BTC', side: 'above', level: 105 }, { symbol: 'BTC', side: 'below', level: 99 }, { symbol: 'SOL', side: 'below', level: 9 }],
    };
    expect(marketLevels(r, 'BTC', 100).map((l) => [l.side, l.level, !!l.alert])).toEqual([['below', 99, false], ['above', 105, true]]);
    expect(watchedMarkets(r, [{ symbol: 'ADA/USDT' }, { symbol: 'ETH' }]).map((m) => m.coin)).toEqual(['BTC', 'ETH', 'SOL', 'ADA']);
  });

  it('fills a schedule gauge by the share of its period passed', () => {
    const views = scheduleViews({ schedules: [
      { id: 's1', what: 'gold', everyMinutes: 60, nextAt: iso(T0 + 15 * 60_000) },
      { id: 's2', what: 'late', everyMinutes: 10, nextAt: iso(T0 - 1_000) },
      { id: 's3', what: 'odd', everyMinutes: 10, nextAt: iso(T0 + 60 * 60_000) },
      { id: 's4', what: 'none', everyMinutes: 0 },
    ] }, T0);
    expect(views.map((v) => [v.id, v.passed])).toEqual([['s1', 0.75], ['s2', 1], ['s3', 0]]);
  });
});

describe('the stream', () => {
  it('keeps the newest 79 of 100 entries and the thinking line', () => {
    const activity = Array.from({ length: 100 }, (_, i) => ({ timestamp: iso(T0 + i * 1_000), title: `note ${i}`, type: 'info' }));
    const r = record({ instruction: { at: iso(T0 + 200_000), text: 'go' } });
    const stream = buildStream(r, activity, [], [], T0 + 300_000);
    expect(stream).toHaveLength(80);
    expect(stream.at(-1)).toEqual({ kind: 'thinking', at: T0 + 200_002, step: '' });
    expect(stream.at(-2)).toMatchObject({ kind: 'you', text: 'go' });
    expect(stream[0]).toMatchObject({ kind: 'said', text: 'note 22' });
  });

  it('places a reply after its instruction, the pause last, and shows an asked plan change only as changes', () => {
    const r = record({
      state: 'paused', pausedReason: 'shield', pausedAt: iso(T0 + 1_000),
      instructionLog: [{ at: iso(T0 + 5_000), text: 'Only BTC', images: ['x'], files: 2 }],
      instructionReplies: [{ instructionAt: iso(T0 + 5_000), text: 'Done.' }],
    });
    const plan = { kind: 'plan' as const, coin: '', amount: null, at: T0 + 6_000, detail: { type: 'said' as const, text: 'Only BTC', by: 'user' } };
    const stream = buildStream(r, [{ timestamp: iso(T0 - 5_000), title: 'before the run' }], [plan], [], T0 + 10_000);
    expect(stream.map((e) => [e.kind, e.at - T0])).toEqual([['you', 5_000], ['reply', 5_001], ['plan', 6_003], ['paused', 5_002]]);
    expect(stream[0]).toMatchObject({ images: 1, files: 2 });
    expect(stream[2]).toMatchObject({ onlyChanges: true });
    expect(stream[3]).toMatchObject({ text: 'shield' });
  });

  it('notices scans and raised stops', () => {
    const plan = { tradingPlan: { hunt: { rise: 0.02 } } };
    let memory = newNoticeMemory('k');
    const scan = (at: number, risers: unknown[], marketDown = false) => record({ ...plan, hunter: { lastScan: { at: iso(at), looked: 40, risers, marketDown } } });
    memory = noticeChanges(memory, scan(T0, [{ symbol: 'SOL/USDT', rise: 0.005 }]), [], T0);
    memory = noticeChanges(memory, scan(T0 + 30_000, [{ symbol: 'SOL/USDT', rise: 0.006 }]), [], T0);
    memory = noticeChanges(memory, scan(T0 + 60_000, [{ symbol: 'ETH/USDT', rise: 0.015 }]), [], T0);
    memory = noticeChanges(memory, scan(T0 + 90_000, [], true), [], T0);
    expect(memory.lines.map((l) => (l.kind === 'scan' ? [l.coin, l.marketDown] : null))).toEqual([['SOL', false], ['ETH', false], ['', true]]);
    const hold = (stop: number) => [{ symbol: 'BTC/USDT', stop, entry: 100, trailing: true }];
    memory = noticeChanges(memory, record(), hold(95), T0);
    memory = noticeChanges(memory, record(), hold(101), T0 + 5_000);
    memory = noticeChanges(memory, record(), hold(101), T0 + 20_000);
    expect(memory.lines.filter((l) => l.kind === 'stop')).toEqual([{ kind: 'stop', at: T0 + 20_000, coin: 'BTC', price: 101, locked: true }]);
  });
});

describe('memory notes', () => {
  const note = (tier: string, start: string, end: string, summary = '') => ({ tier, startTime: start, endTime: end, summary });
  it('drops a daily note inside a weekly one and groups the rest', () => {
    const now = Date.parse('2026-03-11T15:00:00');
    const notes = readNotes([
      note('weekly', '2026-03-02T00:00:00', '2026-03-09T00:00:00'),
      note('daily', '2026-03-04T00:00:00', '2026-03-05T00:00:00'),
      note('daily', '2026-03-10T00:00:00', '2026-03-11T00:00:00'),
      note('hourly', '2026-03-11T09:00:00', '2026-03-11T10:00:00'),
      note('daily', '2026-03-06T00:00:00', '2026-03-07T00:00:00'),
      note('hourly', 'bad', 'bad'),
    ]);
    expect(keptNotes(notes).map((n) => n.tier)).toEqual(['weekly', 'daily', 'hourly']);
    expect(groupNotes(notes, now).map((g) => [g.group, g.notes.length])).toEqual([['earlier', 1], ['yesterday', 1], ['today', 1]]);
  });

  it('reads notes through their schema: an unknown tier or a malformed member never passes', () => {
    const notes = readNotes([
      null,
      note('toString', '2026-03-10T00:00:00', '2026-03-11T00:00:00'),
      { tier: 'hourly', startTime: { at: 1 }, endTime: '2026-03-11T10:00:00' },
      { tier: 'daily', startTime: '2026-03-10T00:00:00', endTime: 5, summary: ['x'], keyEvents: 'bought' },
    ]);
    expect(notes).toEqual([{ tier: 'daily', start: Date.parse('2026-03-10T00:00:00'), end: Date.parse('2026-03-10T00:00:00'), summary: '', keyEvents: [] }]);
  });

  it('splits a note into lines at time stamps, never reading them as markup', () => {
    expect(noteLines('- [9:05] bought BTC [10:15:30 UTC] sold <b>it</b>\n\n• plain line')).toEqual([
      { time: '09:05', text: 'bought BTC' },
      { time: '10:15', text: 'sold <b>it</b>' },
      { time: null, text: 'plain line' },
    ]);
  });
});

describe('the equity of a Sentinel view', () => {
  const r = record({ currentEquityUsd: 900, startEquityUsd: 1_000, peakEquityUsd: 1_100 });
  it.each([
    [1_050, 1_200, 1_050],
    [null, 1_200, 1_200],
    [null, null, 900],
    [null, 0, 900],
  ])('snapshot %s, dashboard %s: %s', (snap, dash, equity) => {
    expect(pickSentinelEquity(snap, dash, r)).toMatchObject({ equity, start: 1_000, peak: Math.max(1_100, equity) });
  });
});
