// The dashboard's figures: values, re-pricing, today's and period results, cost basis, the
// sparkline series, order badges and the error line.
import { describe, expect, it } from 'vitest';
import type { AccountBalance, FillRow, LivePosition, LiveTrade } from '../src/core/bridge/types';
import { translate } from '../src/core/i18n';
import { useI18n } from '../src/core/i18n/store';
import { errorLineFor } from '../src/shell/dashboard/errorLine';
import { holdingResult, holdingRows } from '../src/shell/dashboard/holdings';
import { mergeOrders, orderBadge, orderPriceText } from '../src/shell/dashboard/orders';
import { sparkChange, sparkRange, sparkSeries } from '../src/shell/dashboard/sparkline';
import {
  accountValues, balancePoints, cashText, costBasisFromFills, DAY_MS, num, paperUnrealized, periodResult, periodStart, quoteOfBalances,
  saneLivePrice, thesisBySymbol, todayResult,
} from '../src/shell/dashboard/values';

const bal = (asset: string, free: number, usd_value: number, locked = 0): AccountBalance => ({ asset, free, locked, usd_value });

describe('the cash figure in the language\'s number form', () => {
  const cases: Array<[string, number, string, string]> = [
    ['en', 8200, 'USDT', '8,200.00 USDT'],
    ['es', 8200, 'USDT', '8200,00 USDT'],
    ['de', 8200, 'USDT', '8.200,00 USDT'],
    ['de', 0.5, 'BTC', '0,50000000 BTC'],
    ['de', 8200, 'USD', '8.200,00 $'],
  ];
  it.each(cases)('%s: %s %s reads %s', (language, cash, code, want) => {
    try {
      useI18n.getState().setLanguage(language);
      expect(cashText(cash, code, 'USD').replace(/\u00a0/g, ' ')).toBe(want);
    } finally {
      useI18n.getState().setLanguage('en');
    }
  });
});

describe('cash and positions value', () => {
  const cases: Array<[string, AccountBalance[], { cash: number; positionsValue: number; positionCount: number; quote: string }]> = [
    ['USDT without USD quotes in USDT', [bal('USDT', 500, 500), bal('BTC', 0.01, 600)], { cash: 500, positionsValue: 600, positionCount: 1, quote: 'USDT' }],
    ['USD and USDT together quote in USD', [bal('USD', 100, 100), bal('USDT', 50, 50), bal('ETH', 1, 3000)], { cash: 150, positionsValue: 3000, positionCount: 1, quote: 'USD' }],
    ['dust counts in value but not as a position', [bal('USD', 10, 10), bal('SHIB', 100, 0.5), bal('SOL', 2, 300)], { cash: 10, positionsValue: 300.5, positionCount: 1, quote: 'USD' }],
    ['locked amounts count', [bal('USD', 10, 10, 5), bal('ETH', 0, 1500, 0.5)], { cash: 15, positionsValue: 1500, positionCount: 1, quote: 'USD' }],
    ['empty assets are left out', [bal('USD', 0, 0), bal('ETH', 0, 0)], { cash: 0, positionsValue: 0, positionCount: 0, quote: 'USD' }],
    ['an emptied asset with a stale worth counts nothing', [bal('USD', 10, 10), bal('ETH', 0, 1500)], { cash: 10, positionsValue: 0, positionCount: 0, quote: 'USD' }],
    ['an asset worth exactly $1 or of unknown worth is a position', [bal('USD', 5, 5), bal('XLM', 10, 1), bal('NEW', 3, 0)], { cash: 5, positionsValue: 1, positionCount: 2, quote: 'USD' }],
    ['an emptied USD balance leaves the quote in USDT', [bal('USDT', 500, 500), bal('USD', 0, 0)], { cash: 500, positionsValue: 0, positionCount: 0, quote: 'USDT' }],
  ];
  it.each(cases)('%s', (_name, balances, want) => {
    const v = accountValues({ balances, totalEstimate: 1000, accountCurrency: 'USD', margin: false, positions: [] });
    expect({ cash: v.cash, positionsValue: v.positionsValue, positionCount: v.positionCount, quote: quoteOfBalances(balances) }).toEqual(want);
  });

  // Amounts come from outside as numbers or number texts; anything else counts as nothing.
  it.each([[' 12.5 ', 12.5], ['1e3', 1000], ['', 0], ['abc', 0], [true, 0], [[7], 0], [null, 0], [Infinity, 0]])('the amount %j counts %d', (raw, want) => {
    expect(num(raw)).toBe(want);
  });

  it('a margin account counts the positive notional of its positions', () => {
    const positions = [{ notional: 1000 }, { notional: -5 }, { notional: '250' }, {}] as unknown as LivePosition[];
    const v = accountValues({ balances: [bal('USD', 5000, 5000)], totalEstimate: 5100, accountCurrency: 'USD', margin: true, positions });
    expect([v.positionsValue, v.positionCount, v.totalEquity]).toEqual([1250, 4, 5100]);
  });

  it('without account data the positions read 0 and the equity falls back to cash', () => {
    expect(accountValues({ balances: null, totalEstimate: 0, accountCurrency: 'USD', margin: false, positions: [] }))
      .toMatchObject({ positionsShown: 0, positionsValue: 0, totalEquity: 0 });
    expect(accountValues({ balances: null, totalEstimate: 900, accountCurrency: 'USD', margin: true, positions: [{ notional: 1000 }] as LivePosition[] }))
      .toMatchObject({ positionsShown: 0, positionsValue: 0, totalEquity: 900 });
    expect(accountValues({ balances: [bal('USD', 40, 40)], totalEstimate: 0, accountCurrency: 'USD', margin: false, positions: [] }).totalEquity).toBe(40);
  });
});

// An amount the readers refused is null (unknown): a total it is part of is unknown, shown as such
// and published as such, never the smaller sum of the parts that read.
describe('a total with an unknown part', () => {
  const unknownWorth = { asset: 'ETH', free: 2, locked: 0, usd_value: null } as AccountBalance;
  it.each<[string, Partial<Parameters<typeof accountValues>[0]>, Record<string, number | null>]>([
    ["a margin position's notional", { margin: true, balances: [bal('USD', 5000, 5000)], totalEstimate: 9000, positions: [{ notional: 4000 }, { notional: null }] as LivePosition[] },
      { positionsValue: null, positionsShown: null, totalEquity: 9000 }],
    ["a held asset's worth", { balances: [bal('USD', 100, 100), bal('BTC', 1, 50_000), unknownWorth], totalEstimate: 60_000 },
      { cash: 100, positionsValue: null, positionsShown: null, totalEquity: 60_000 }],
    ["a held asset's worth, re-priced live", { balances: [bal('USD', 100, 100), unknownWorth], totalEstimate: 6000, livePrices: { ETH: 3000 } },
      { positionsValue: null, positionsShown: null }],
    ['the account total', { balances: [bal('USD', 100, 100), bal('BTC', 1, 50_000)], totalEstimate: null, livePrices: { BTC: 50_100 } },
      { cash: 100, positionsValue: 50_000, baseEquity: null, totalEquity: null }],
  ])('%s', (_name, input, want) => {
    const v = accountValues({ balances: [], totalEstimate: 0, accountCurrency: 'USD', margin: false, positions: [], ...input });
    expect(Object.fromEntries(Object.keys(want).map((k) => [k, v[k as keyof typeof v]]))).toEqual(want);
  });

  it("a margin position's P&L makes today's result unknown", () => {
    const now = Date.UTC(2026, 11, 14, 15, 0);
    expect(todayResult({ margin: true, positions: [{ pnl: 12 }, { pnl: null }] as LivePosition[], trades: [], pnlUsd: null, adjustment: 0, paperUnrealized: 0, now })).toBeNull();
  });
});

describe('re-pricing with live prices', () => {
  // BTC held at an implied 100 each.
  const balances = [bal('USD', 1000, 1000), bal('BTC', 2, 200)];
  it.each([
    ['5 % off is used', 105, 10],
    ['5 % below is used', 95, -10],
    ['6 % off is ignored', 106, 0],
    ['no live price', undefined, 0],
    ['a zero live price', 0, 0],
  ])('%s', (_name, live, adjustment) => {
    const v = accountValues({ balances, totalEstimate: 1200, accountCurrency: 'USD', margin: false, positions: [], livePrices: live === undefined ? {} : { BTC: live } });
    expect(v.adjustment).toBeCloseTo(adjustment, 9);
    expect(v.totalEquity).toBeCloseTo(1200 + adjustment, 9);
    expect(v.positionsShown).toBeCloseTo(200 + adjustment, 9);
  });

  it('the price sanity rule stands alone', () => {
    expect([saneLivePrice(100, 105), saneLivePrice(100, 106), saneLivePrice(0, 50), saneLivePrice(100, Number.NaN), saneLivePrice(Infinity, 100)])
      .toEqual([105, 100, 0, 100, Infinity]);
  });

  it.each([
    ['no estimate and no cash: nothing to re-price', 0, [bal('BTC', 2, 200)], { baseEquity: 0, totalEquity: 0 }],
    ['a negative estimate stands when there is no cash', -50, [bal('BTC', 2, 200)], { baseEquity: -50, totalEquity: -50 }],
  ])('%s', (_name, totalEstimate, balances, want) => {
    const v = accountValues({ balances, totalEstimate, accountCurrency: 'USD', margin: false, positions: [], livePrices: { BTC: 105 } });
    expect({ baseEquity: v.baseEquity, totalEquity: v.totalEquity }).toEqual(want);
  });
});

describe("today's result", () => {
  const now = Date.UTC(2026, 11, 14, 15, 0);
  const trade = (at: number, realized_pnl: number | null | undefined) => ({ timestamp_ms: at, realized_pnl }) as LiveTrade;
  it.each([
    ['margin: open P&L plus realized from midnight UTC on', { margin: true, positions: [{ pnl: 12 }, { pnl: -2 }] as LivePosition[], trades: [trade(Date.UTC(2026, 11, 14, 1), 5), trade(Date.UTC(2026, 11, 14), 1), trade(Date.UTC(2026, 11, 13, 23), 100)], pnlUsd: 999 }, 16],
    ['margin: an opening fill realized nothing', { margin: true, positions: [{ pnl: 12 }] as LivePosition[], trades: [trade(Date.UTC(2026, 11, 14, 1), undefined), trade(Date.UTC(2026, 11, 14, 2), 4)], pnlUsd: null }, 16],
    ["margin: a realized result of today that could not be read: unknown", { margin: true, positions: [{ pnl: 12 }] as LivePosition[], trades: [trade(Date.UTC(2026, 11, 14, 1), null), trade(Date.UTC(2026, 11, 14, 2), 4)], pnlUsd: null }, null],
    ["margin: one of yesterday that could not be read does not count", { margin: true, positions: [{ pnl: 12 }] as LivePosition[], trades: [trade(Date.UTC(2026, 11, 13, 1), null), trade(Date.UTC(2026, 11, 14, 2), 4)], pnlUsd: null }, 16],
    ['spot: the reported result plus the re-pricing', { margin: false, positions: [], trades: [], pnlUsd: 20 }, 23],
    ['spot without a reported result: the paper unrealized result', { margin: false, positions: [], trades: [], pnlUsd: null }, -7],
    ['spot with a result that is no number: unknown', { margin: false, positions: [], trades: [], pnlUsd: Number.NaN }, null],
    ['spot with a day record that could not be read: unknown', { margin: false, positions: [], trades: [], pnlUsd: null, dailyUnreadable: true }, null],
  ])('%s', (_name, input, want) => {
    const today = todayResult({ ...input, adjustment: 3, paperUnrealized: -7, now });
    if (want === null) expect(today).toBeNull();
    else expect(today).toBeCloseTo(want, 9);
  });
});

describe('cost basis from fills', () => {
  const fill = (side: string, qty: number, price: number, ts: number, thesis: string | null = null, exchange = 'okx'): FillRow =>
    ({ id: ts, exchange, symbol: 'BTC/USDT', side, qty, price, fee_usd: 0, timestamp_ms: ts, paper_mode: true, trigger_type: null, thesis });
  it.each([
    ['buys average in by quantity and sells only reduce', [fill('sell', 1, 200, 3), fill('buy', 1, 100, 1), fill('buy', 3, 200, 2), fill('sell', 10, 1, 4)], { qty: 0, avg: 175 }],
    ['fills count in time order, not list order', [fill('buy', 1, 200, 3), fill('sell', 1, 150, 2), fill('buy', 1, 100, 1)], { qty: 1, avg: 200 }],
    ['a buy of no quantity changes nothing', [fill('buy', 0, 50, 1), fill('buy', 1, 100, 2)], { qty: 1, avg: 100 }],
  ])('%s', (_name, fills, want) => {
    expect(costBasisFromFills(fills)['BTC/USDT']).toEqual(want);
  });
  it('the thesis is the latest buy of the exchange that has one', () => {
    const eth = (ts: number, thesis: string): FillRow => ({ ...fill('buy', 1, 1, ts, thesis), symbol: 'ETH/USDT' });
    const theses = thesisBySymbol([
      fill('buy', 1, 1, 3, 'new'), fill('buy', 1, 1, 1, 'old'), fill('buy', 1, 1, 5, 'elsewhere', 'kraken'), fill('buy', 1, 1, 4, null),
      fill('sell', 1, 1, 6, 'sold'), eth(7, 'first row'), eth(7, 'later row'),
    ], 'OKX');
    expect(theses).toEqual({ 'BTC/USDT': 'new', 'ETH/USDT': 'later row' });
  });
  it("paper positions' unrealized result: the venue's own, at a sane mark or else at cost", () => {
    const pos = (exchange: string, symbol: string, qty: number, avg_price: number) => ({ exchange, symbol, qty, avg_price, opened_at_ms: 0 });
    const positions = [
      pos('okx', 'BTC/USDT', 2, 100), pos('OKX', 'ETH/USDT', 1, 50), pos('okx', 'SOL/USDT', 3, 10), pos('okx', 'ADA/USDT', 4, 1),
      pos('kraken', 'BTC/USDT', 5, 100),
    ];
    // ETH's mark of 0 and ADA's unreadable one fall back to cost; SOL has none
    expect(paperUnrealized(positions, 'Okx', { 'BTC/USDT': 110, 'ETH/USDT': 0, 'ADA/USDT': Number.NaN })).toBeCloseTo(20, 9);
  });
  it('holding rows take the entry price first, then the cost basis, and split off dust', () => {
    const { holdings, dust } = holdingRows(
      [bal('USDT', 10, 10), bal('BTC', 0.01, 600), bal('ETH', 1, 3000), bal('DOGE', 1, 0.5), bal('XRP', 3, 6)],
      'okx', 'USDT', { 'BTC/USDT': { qty: 1, avg: 50_000 }, XRP: { qty: 3, avg: 1 } }, { ETH: 2500 },
    );
    expect(holdings.map((h) => [h.displaySymbol, h.avgPrice, h.symbol])).toEqual([
      ['ETH/USDT', 2500, 'ETH/USDT'], ['BTC/USDT', 50_000, 'BTC/USDT'], ['XRP/USDT', 1, 'XRP'],
    ]);
    expect(dust.map((d) => d.asset)).toEqual(['DOGE']);
    // no entry price and no cost basis: no result
    const [unknown] = holdingRows([bal('ADA', 10, 5)], 'okx', 'USD', {}, {}).holdings;
    expect(holdingResult(unknown!, undefined)).toEqual({ worth: 5, pnl: null, pct: null });
    expect(holdingResult({ usdValue: 600, qty: 0.01, avgPrice: 50_000 }, 61_000)).toMatchObject({ worth: 610, pnl: 110, pct: 22 });
  });
});

describe('period results', () => {
  const day = (d: number) => Date.UTC(2026, 11, d);
  const now = Date.UTC(2026, 11, 14, 12);
  const todayStart = Date.UTC(2026, 11, 14);
  const snaps = (...pairs: Array<[number, number]>) => balancePoints(pairs.map(([d, total_usd]) => ({ timestamp_ms: day(d), total_usd })));

  it.each([
    ['steady series measures from the first snapshot', snaps([1, 1000], [5, 1050], [10, 1100]), 1100, 0, { amount: 100, pct: 10 }],
    ['a deposit above 20 % starts a new baseline', snaps([1, 1000], [5, 2000], [10, 2100]), 2100, 0, { amount: 100, pct: 5 }],
    ['an equity more than 20 % above the newest snapshot reads 0', snaps([1, 1000], [10, 1000]), 1300, 0, { amount: 0, pct: 0 }],
    ['a 25 % drawdown without a transfer stays a loss', snaps([1, 1000], [10, 750]), 750, 0, { amount: -250, pct: -25 }],
    ['a live equity 25 % down without a transfer stays a loss', snaps([1, 1000], [10, 1000]), 750, 0, { amount: -250, pct: -25 }],
    ["a fall today that today's withdrawal explains starts afresh", snaps([1, 1000], [14, 500]), 500, -500, { amount: 0, pct: 0 }],
    ["an older fall is not explained by today's transfer", snaps([1, 1000], [10, 500]), 500, -500, { amount: -500, pct: -50 }],
    ['a transfer too small for the fall explains nothing', snaps([1, 1000], [14, 500]), 500, -100, { amount: -500, pct: -50 }],
    ['a transfer of exactly half the fall explains it', snaps([1, 1000], [14, 500]), 500, -250, { amount: 0, pct: 0 }],
    ['a rise of exactly 20 % is a gain, not a deposit', snaps([1, 1000], [10, 1200]), 1200, 0, { amount: 200, pct: 20 }],
  ])('%s', (_name, points, equity, netTransfersToday, want) => {
    const r = periodResult(points, equity, Number.NEGATIVE_INFINITY, { netTransfersToday, todayStart });
    expect(r!.amount).toBeCloseTo(want.amount, 9);
    expect(r!.pct).toBeCloseTo(want.pct, 9);
  });

  it('the 7-day result uses only its own snapshots, the first one on its bound included; no positive snapshot gives none', () => {
    const points = snaps([1, 500], [8, 1000], [12, 1010]);
    expect(periodResult(points, 1020, now - 7 * DAY_MS)?.amount).toBeCloseTo(20, 9);
    expect(periodResult(snaps([1, 990], [8, 1000], [12, 1010]), 1020, day(8))?.amount).toBeCloseTo(20, 9);
    expect(periodStart([], 100)).toBeNull();
    expect(periodResult([], 100, 0)).toBeNull();
    expect(balancePoints([{ total_usd: 0, timestamp_ms: 1 }, { total_usd: -5, timestamp_ms: 2 }])).toEqual([]);
  });

  it('snapshots are taken in time order', () => {
    expect(balancePoints([{ timestamp_ms: day(5), total_usd: 2 }, { timestamp_ms: day(1), total_usd: 1 }]))
      .toEqual([{ at: day(1), value: 1 }, { at: day(5), value: 2 }]);
  });

  it('an account emptied by a withdrawal today has no period result; no or no finite live equity keeps the start', () => {
    const points = snaps([1, 1000], [14, 1000]);
    const withdrawn = { netTransfersToday: -1000, todayStart };
    expect(periodResult(points, 0, Number.NEGATIVE_INFINITY, withdrawn)).toBeNull();
    expect([periodStart(points, null, withdrawn), periodStart(points, Infinity)]).toEqual([1000, 1000]);
  });
});

describe('sparkline', () => {
  const pts = (...values: number[]) => values.map((value, i) => ({ at: i * 1000, value }));
  it.each([
    ['a dip to 40 between values near 100 is dropped', pts(100, 40, 101, 102), [100, 101, 102]],
    ['values that are not positive and finite are dropped', pts(100, 0, -5, Number.NaN, 101), [100, 101]],
    ['of two low values only the first, next to a normal one, is dropped', pts(100, 30, 30, 101, 102), [100, 30, 101, 102]],
    ['two values are kept as they are', pts(100, 10), [100, 10]],
  ])('%s', (_name, input, want) => {
    expect(sparkSeries(input).map((p) => p.value)).toEqual(want);
  });

  it('a flat series gets a range 2 % wide around its value', () => {
    const r = sparkRange([500, 500, 500]);
    expect(r.min).toBeCloseTo(495, 9);
    expect(r.max).toBeCloseTo(505, 9);
    expect(sparkRange([100, 120])).toEqual({ min: 100, max: 120 });
  });

  it('its change follows the same baseline rule: deposits re-baseline, drawdowns do not', () => {
    expect(sparkChange(pts(100, 200, 210))).toMatchObject({ change: 10, pct: 5 });
    expect(sparkChange(pts(100, 70, 75))).toMatchObject({ change: -25 });
  });
});

describe('open orders', () => {
  it.each([
    ['stop_loss', null, 'SL', 'neg'],
    ['STOP_LIMIT', 5, 'SL', 'neg'],
    ['take_profit', null, 'TP', 'pos'],
    ['take-profit-limit', null, 'TP', 'pos'],
    ['market', 10, 'STOP', 'warn'],
    ['limit', null, 'LIMIT', 'neutral'],
    ['trailing', null, 'TRAILI', 'neutral'],
    ['', 0, '', 'neutral'],
  ])('%s with trigger %s reads %s', (type, trigger, label, tone) => {
    const badge = orderBadge(type, trigger);
    expect([badge.label, badge.text(translate), badge.tone]).toEqual([label, label, tone]);
  });

  it.each([
    ['en', { price: 65000.5, trigger_price: null }, '65,000.50'],
    ['en', { price: 0.123456, trigger_price: null }, '0.12346'],
    ['en', { price: 10, trigger_price: 9.5 }, '9.50'],
    ['en', { price: null, trigger_price: null }, '0.00'],
    ['de', { price: 65000.5, trigger_price: null }, '65.000,50'],
    ['es', { price: 0.123456, trigger_price: null }, '0,12346'],
  ])('in %s the price of %o is %s, in the language shown', (language, order, text) => {
    try {
      useI18n.getState().setLanguage(language);
      expect(orderPriceText(order)).toBe(text);
    } finally {
      useI18n.getState().setLanguage('en');
    }
  });

  it('conditional orders of the exchange follow the live ones, without repeats', () => {
    const live = [{ id: '1', symbol: 'BTC', side: 'buy', type: 'limit', qty: 1, price: 1, status: 'open', timestamp_ms: 1 }];
    const merged = mergeOrders(live, [
      { id: 1, exchange: 'okx', symbol: 'BTC', side: 'buy', qty: 1, order_type: 'limit', trigger_price: 1, created_at_ms: 1 },
      { id: 2, exchange: 'OKX', symbol: 'ETH', side: 'sell', qty: 2, order_type: 'stop_loss', trigger_price: 90, created_at_ms: 7 },
      { id: 3, exchange: 'kraken', symbol: 'SOL', side: 'sell', qty: 2, order_type: 'stop_loss', trigger_price: 9, created_at_ms: 7 },
      { id: 4, exchange: '', symbol: 'XRP', side: 'sell', qty: 2, order_type: 'take_profit', trigger_price: 2, created_at_ms: 8 },
    ], 'okx');
    expect(merged.map((o) => [o.id, o.type, o.price, o.trigger_price, o.timestamp_ms])).toEqual([
      ['1', 'limit', 1, undefined, 1], ['2', 'stop_loss', 90, 90, 7], ['4', 'take_profit', 2, 2, 8],
    ]);
  });
});

describe('error line', () => {
  const long = 'x'.repeat(120);
  const fortyChars = 'The venue said something unusual here!!!'.slice(0, 40);
  // [text, English line or null, settings button]
  const rules: Array<[string, string | null, boolean]> = [
    ['Not signed in', null, false],
    ['request failed: NOT SIGNED IN yet', null, false],
    ['state.json missing', null, false],
    ['MT5 terminal is starting', null, false],
    ['starting up', 'starting up', false],
    ['auth_failed: bad password', 'Account login failed. Please verify your broker credentials in Settings -> Exchanges.', true],
    ['not_connected', 'No exchange connected for this mode. Go to Settings → Exchanges to connect.', true],
    ['HTTP 429', 'Exchange is temporarily throttling requests. Data will refresh automatically in a moment.', false],
    ['401 Unauthorized', 'Exchange credentials need updating or verification. Go to Settings → Exchanges.', true],
    ['403 Forbidden', "API key doesn't have permission for this action. Check your key settings on the exchange.", false],
    ['exchange_error: insufficient margin', 'Exchange error: insufficient margin', false],
    ['exchange_error: request timeout', null, false],
    ['exchange_error: terminal_not_ready', null, false],
    ['exchange_error: Invalid_Credentials', 'Account login failed. Please verify your broker credentials in Settings -> Exchanges.', true],
    ['exchange_error:    ', 'exchange_error:    ', false],
    ['exchange_error:   network down', 'Exchange error: network down', false],
    ['exchange_error:  ', 'exchange_error:  ', false],
    ['read timeout', null, false],
    ['Failed to fetch', 'Connection issue. Check your internet connection.', false],
    ['502 Bad Gateway', 'Exchange is temporarily unavailable. Retrying...', false],
    [fortyChars, fortyChars, false],
    ['y'.repeat(119), 'y'.repeat(119), false],
    [long, "Couldn't load data. Will retry shortly.", false],
    ['z'.repeat(150), "Couldn't load data. Will retry shortly.", false],
    ['', null, false],
  ];
  it.each(rules)('%j', (text, line, settings) => {
    const got = errorLineFor(text);
    expect(got === null ? null : got.text(translate)).toBe(line);
    expect(got?.settings ?? false).toBe(settings);
  });

  it('"exchange_error:" with only blanks falls through to the later rules', () => {
    expect(errorLineFor('gateway exchange_error:   ')?.text(translate)).toBe('Exchange is temporarily unavailable. Retrying...');
    expect(errorLineFor('aborted exchange_error: ')).toBeNull();
  });
});
