import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  canonicalChartKey, chartDataFromTool, basisKey, closedTradeFromTool, costBasisOf, formatToolResult, insightKeyLabel, insightsFromTool,
  orderCardFromTool, parseBacktestResult, seedCostBasis, toolToActivity, tradeSoundFor, type OrderCardItem, type OrderShare,
} from '../src/agent/toolResults';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { installFakeShell } from './support/fakeShell';

const json = (value: unknown) => JSON.stringify(value);

beforeEach(() => {
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true });
});

afterEach(() => {
  resetUserStores();
  vi.useRealTimers();
});

describe('busy texts', () => {
  it.each([
    ['market-data', 'get_quote', 'fetching price'],
    ['broker', 'place_order', 'placing order'],
    ['journal', 'attach_thesis', 'writing thesis'],
    ['broker', 'broker_god_mode_status', 'checking God State'],
    ['market-data', 'get_open_interest', 'fetching market data'],
    ['my-backtest-server', 'walk_forward', 'backtesting'],
    ['', 'scan_markets', 'scan markets'],
    ['', '', 'working'],
  ])('%s · %s: %s', (server, tool, text) => {
    expect(toolToActivity(server, tool)).toBe(text);
  });
});

describe('result summaries', () => {
  const positions = (n: number) => Array.from({ length: n }, (_, i) => ({ symbol: `C${i}`, qty: 1.234567, usd_value: 1500 }));
  it.each([
    ['a lone result with a symbol and last', json({ result: { symbol: 'BTC/USDT', last: 64000 } }), 'BTC/USDT · Last: $64,000'],
    ['five positions show three and the rest', json(positions(5)), 'C0 1.235 ≈$1,500, C1 1.235 ≈$1,500, C2 1.235 ≈$1,500 +2 more'],
    ['a position list priced by average', json([{ symbol: 'ETH/EUR', qty: 2, avg_price: 0.123456 }]), 'ETH/EUR 2 @ €0.1235'],
    ['an empty list', '[]', 'No results'],
    ['another list', json([1, 2, 3]), '3 items'],
    ['a risk check', json({ approved: false, notional_usd: 1200.5, reason: 'over the single-trade cap' }), '✗ Rejected · Notional: $1,200.5 · over the single-trade cap'],
    ['a daily result below zero', json({ daily_pnl: -12.5 }), 'Daily P&L: -$12.50'],
    ['the kill switch', json({ active: true, reason: 'manual' }), '🔴 Kill switch ACTIVE'],
    ['balances', json({ total_usd: 2500, connected: true, balances: [{ asset: 'USDT', total: 2000, usd_value: 2000 }, { asset: 'DOGE', total: 0 }] }), 'Total: $2,500 · USDT: $2,000'],
    ['bid and ask with a price', json({ bid: 1.0841, ask: 1.0843, price: 1.0842 }), 'Bid/Ask: 1.08/1.08 · Price: $1.08'],
    ['a small object is its JSON', json({ foo: 1 }), '{"foo":1}'],
    ['a large object its first names', json({ a: 'x'.repeat(40), b: 'y'.repeat(40), c: 1, d: 2, e: 3, f: 4 }), '{a, b, c, d, e, ...}'],
    ['plain text stays', 'done', 'done'],
    ['a JSON text stays', json('all good'), 'all good'],
    ['long text is cut', 'x'.repeat(150), `${'x'.repeat(97)}...`],
  ])('%s', (_case, text, summary) => {
    expect(formatToolResult(text)).toBe(summary);
  });
});

describe('market keys', () => {
  it.each([
    ['BTC/USDT', 'BTC'], ['BTC-USD', 'BTC'], ['eth_usdc', 'ETH'], ['BTCUSDT-PERP', 'BTC'], ['EUR/USD', 'EUR'], ['  ', ''], ['AAPL', 'AAPL'],
  ])('%s → %s', (symbol, key) => {
    expect(canonicalChartKey(symbol)).toBe(key);
  });
});

describe('chart-data cards', () => {
  it('reads candles in seconds and in milliseconds alike, as lists and as records', () => {
    const seconds = chartDataFromTool('get_candles', json([[1_700_000_000, 1, 2, 0.5, 1.5, 10], [null, 1, 1, 1, 1, 1]]), { symbol: 'BTC/USDT', timeframe: '1h' });
    const millis = chartDataFromTool('get_candles', json({ result: { candles: [{ time: 1_700_000_000_000, open: 1, high: 2, low: 0.5, close: 1.5 }] } }), { pair: 'BTC/USDT' });
    expect(seconds).toEqual({ kind: 'candles', symbol: 'BTC/USDT', tf: '1h', data: [{ timestamp_ms: 1_700_000_000_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 }] });
    expect(millis).toMatchObject({ kind: 'candles', symbol: 'BTC/USDT', data: [{ timestamp_ms: 1_700_000_000_000, close: 1.5, volume: 0 }] });
  });

  it.each<[string, string, unknown, unknown]>([
    ['get_orderbook', json({ symbol: 'BTC/USDT', bids: Array.from({ length: 30 }, (_, i) => [100 - i, 1]), asks: [[101, 2]], timestamp_ms: 5 }), {},
      { kind: 'orderbook', symbol: 'BTC/USDT', asks: [{ price: 101, qty: 2 }], timestamp_ms: 5 }],
    ['get_24h_stats', json({ symbol: 'ETH/USDT', last: 3000 }), {}, { kind: 'stats', data: [{ symbol: 'ETH/USDT', last: 3000, change_pct: 0, volume_24h: 0 }] }],
    ['get_recent_trades', json([{ price: 1, qty: 2, side: 'sell', timestamp_ms: 1_700_000_000_000 }, { price: 1, qty: 1, side: 'weird' }]), { symbol: 'X' },
      { kind: 'trades', symbol: 'X', data: [{ side: 'sell', cost: 0 }, { side: 'buy' }] }],
    ['indicators', json([{ symbol: 'BTC', indicators: [{ name: 'RSI', value: 55 }] }]), { timeframe: '4h' }, { kind: 'indicators', symbol: 'BTC', tf: '4h' }],
    ['fear_greed_index', json({ fear_greed_value: 22, label: 'Fear' }), {}, { kind: 'feargreed', value: 22, classification: 'Fear' }],
    ['get_funding_rates', json({ rates: [{ symbol: 'BTC', funding_rate: 0.0001, mark_price: 64000 }] }), {},
      { kind: 'funding', data: [{ symbol: 'BTC', funding_rate_pct: 0.01, index_price: 64000, next_funding_time_ms: null }] }],
    ['support_resistance', json({ symbol: 'BTC', pivot: 100, swing_highs: [{ price: 110 }, 'x', 120] }), {}, { kind: 'sr', data: { symbol: 'BTC', pivot: 100, swing_highs: [110, 120] } }],
    ['backtest', json({ result: { name: 'SMA', metrics: { return_pct: 12, sharpe: 'NaN' }, equity: [[1, 10000], [2, 11000]] } }), {},
      { kind: 'backtest', data: { name: 'SMA', returnPct: 12, sharpe: null, initialCapital: 10000, trades: 0, equity: [[1, 10000], [2, 11000]] } }],
  ])('%s', (tool, text, args, card) => {
    expect(chartDataFromTool(tool, text, args)).toMatchObject(card as object);
  });

  it.each([
    ['get_candles', '[]'], ['get_candles', json({ candles: [{ open: 1 }] })], ['get_orderbook', json({ bids: [] })], ['indicators', json({ indicators: [] })],
    ['support_resistance', json({ symbol: 'BTC' })], ['get_recent_trades', '[]'], ['get_candles', 'not json'], ['get_quote', json({ last: 1 })],
    ['fear_greed_index', json({ label: 'Fear' })], ['get_candles', json(null)],
  ])('%s with %s gives no card', (tool, text) => {
    expect(chartDataFromTool(tool, text, null)).toBeNull();
  });

  it('reads a backtest without metrics as empty figures', () => {
    expect(parseBacktestResult({ warnings: ['few_trades', 3] })).toMatchObject({ returnPct: null, trades: 0, windows: 0, warnings: ['few_trades'] });
    expect(parseBacktestResult('[1]')).toBeNull();
  });
});

describe('order cards', () => {
  const newCard = (tool: string, result: unknown, args: unknown = {}) => orderCardFromTool([], tool, json(result), args, 'order-1');

  it.each<[string, string, unknown, unknown, Partial<OrderShare> | null]>([
    ['a filled market buy with the stop in the arguments', 'place_order', { filled: true, symbol: 'BTC/USDT', side: 'buy', price: 100, exchange: 'binance' }, { sl: 90, tp: '120' },
      { symbol: 'BTC/USDT', side: 'buy', short: false, entry_price: 100, stop_price: 90, target_price: 120, order_type: 'market', paper_mode: true }],
    ['a resting limit order with an id', 'limit_order', { filled: false, order_id: 'o1', symbol: 'ETH/USDT', side: 'sell', limit_price: 3000 }, { stop_loss: 3100 },
      { order_type: 'limit', short: true, entry_price: 3000, stop_price: 3100 }],
    ['a market order not filled', 'place_order', { filled: false, order_id: 'o2', symbol: 'X', side: 'buy', price: 1 }, {}, null],
    ['an order that reduces a position', 'place_order', { filled: true, reduces_position: true, symbol: 'X', side: 'sell', price: 1 }, {}, null],
    ['no side', 'place_order', { filled: true, symbol: 'X', price: 1 }, {}, null],
    ['no price', 'place_order', { filled: true, symbol: 'X', side: 'buy' }, {}, null],
    ['a bracket order reads its entry and OCO legs', 'place_bracket_order',
      { entry: { filled: true, symbol: 'SOL/USDT', side: 'sell', average_price: 150 }, oco: { stop_loss_price: 160, take_profit_price: 130 } }, { sl: 1 },
      { symbol: 'SOL/USDT', short: true, entry_price: 150, stop_price: 160, target_price: 130 }],
    ['a bracket order whose entry did not fill', 'place_bracket_order', { entry: { filled: false } }, {}, null],
  ])('%s', (_case, tool, result, args, share) => {
    const card = newCard(tool, result, args);
    if (share === null) expect(card).toBeNull();
    else expect(card).toMatchObject({ kind: 'new', id: 'order-1', orderShare: share });
  });

  it('a later stop on the same market updates the newest order card instead of adding one', () => {
    const first = newCard('place_order', { filled: true, symbol: 'BTC/USDT', side: 'sell', price: 100 })!;
    const items: OrderCardItem[] = [
      { id: 'old', kind: 'order_placed', orderShare: { ...first.orderShare, entry_price: 50 } },
      { id: first.id, kind: 'order_placed', orderShare: first.orderShare },
      { id: 'other', kind: 'order_placed', orderShare: { ...first.orderShare, symbol: 'ETH/USDT' } },
    ];
    expect(orderCardFromTool(items, 'set_stop_loss', json({ success: true, symbol: 'btc-usdt', trigger_price: 110 }), {}, 'order-2'))
      .toEqual({ kind: 'update', id: first.id, orderShare: { ...first.orderShare, stop_price: 110, short: true } });
    expect(orderCardFromTool(items, 'set_oco', json({ result: { symbol: 'BTCUSDT', stop_loss_price: 90, take_profit_price: 80 } }), {}, 'x'))
      .toMatchObject({ id: first.id, orderShare: { stop_price: 90, target_price: 80, short: false } });
    expect(orderCardFromTool(items, 'set_take_profit', json({ success: false, symbol: 'BTC/USDT', trigger_price: 1 }), {}, 'x')).toBeNull();
    expect(orderCardFromTool(items, 'set_stop_loss', json({ reason: 'no position', symbol: 'BTC/USDT', trigger_price: 1 }), {}, 'x')).toBeNull();
    expect(orderCardFromTool([], 'set_stop_loss', json({ symbol: 'BTC/USDT', trigger_price: 1 }), {}, 'x')).toBeNull();
  });
});

describe('closed trades', () => {
  const fill = (side: string, price: number, qty: number, extra: object = {}) =>
    closedTradeFromTool('place_order', json({ filled: true, side, price, qty, exchange: 'binance', symbol: 'BTC/USDT', ...extra }), {});

  it('a long bought at 100 and closed at 110 for 2 makes 20, 10 %', () => {
    expect(fill('buy', 100, 2)).toBeNull();
    const card = closedTradeFromTool('close_position', json({ closed: true, price: 110, qty: 2, exchange: 'binance', symbol: 'BTC/USDT', currency: 'USDT' }), {});
    expect(card).toMatchObject({ side: 'buy', qty: 2, entry_price: 100, exit_price: 110, pnl_usd: 20, pnl_pct: 10, currency: 'USDT', paper_mode: true });
    expect(costBasisOf(basisKey('binance', 'BTC/USDT', '', true))).toBeUndefined();
  });

  it('a short closed by a buy gains when the price fell', () => {
    expect(fill('sell', 100, 1)).toBeNull();
    const card = closedTradeFromTool('close_position', json({ filled: true, side: 'buy', average_price: 90, filled_qty: 1, exchange: 'binance', symbol: 'BTC/USDT' }), {});
    expect(card).toMatchObject({ side: 'sell', pnl_usd: 10, pnl_pct: 10 });
  });

  it('a partial sell closes only what it sells, at the percentage of that part, and the rest stays', () => {
    fill('buy', 100, 4);
    expect(fill('sell', 110, 1)).toMatchObject({ qty: 1, pnl_usd: 10, pnl_pct: 10 });
    expect(costBasisOf(basisKey('binance', 'BTC/USDT', '', true))).toMatchObject({ price: 100, qty: 3 });
    expect(fill('sell', 90, 3)).toMatchObject({ qty: 3, pnl_usd: -30, pnl_pct: -10 });
    expect(costBasisOf(basisKey('binance', 'BTC/USDT', '', true))).toBeUndefined();
  });

  it('prices a sale only against a buy of the same account in the same mode', () => {
    expect(fill('buy', 30_000, 1, { paper_mode: true })).toBeNull();
    expect(fill('sell', 60_000, 1, { paper_mode: false })).toBeNull();
    expect(fill('buy', 100, 1, { paper_mode: false, account_id: 'main' })).toBeNull();
    expect(fill('sell', 150, 1, { paper_mode: false, account_id: 'second' })).toBeNull();
    expect(closedTradeFromTool('close_position', json({ closed: true, price: 120, qty: 1, exchange: 'binance', symbol: 'BTC/USDT', paper_mode: false, account_id: 'main' }), {}))
      .toMatchObject({ entry_price: 100, exit_price: 120, pnl_usd: 20, paper_mode: false });
    expect(fill('sell', 33_000, 1, { paper_mode: true })).toMatchObject({ entry_price: 30_000, pnl_pct: 10, paper_mode: true });
  });

  it.each([
    ['two buys at 30,000 and 40,000 closed by one sell of 2 at 50,000: 2 units against their average',
      [['buy', 30_000, 1], ['buy', 40_000, 1], ['sell', 50_000, 2]], [null, null, { qty: 2, entry_price: 35_000, pnl_usd: 30_000 }], undefined],
    ['two sells without a buy: a short of 2 at its average, no card for a basis nobody knows',
      [['sell', 60_000, 1], ['sell', 70_000, 1]], [null, null], { side: 'sell', qty: 2, price: 65_000 }],
    ['a sell beyond the long closes the long and opens a short of the rest at its price',
      [['buy', 100, 1], ['sell', 120, 3]], [null, { side: 'buy', qty: 1, pnl_usd: 20 }], { side: 'sell', qty: 2, price: 120 }],
    ['a position turned round twice: each closing part shared as the side it closed, none for a side never held',
      [['buy', 100, 1], ['sell', 120, 3], ['buy', 110, 2], ['sell', 115, 2]],
      [null, { side: 'buy', qty: 1, entry_price: 100, exit_price: 120, pnl_usd: 20 }, { side: 'sell', qty: 2, entry_price: 120, exit_price: 110, pnl_usd: 20 }, null],
      { side: 'sell', qty: 2, price: 115 }],
    ['a buy beyond the short covers it and opens a long of the rest',
      [['sell', 100, 1], ['buy', 90, 3]], [null, { side: 'sell', qty: 1, pnl_usd: 10 }], { side: 'buy', qty: 2, price: 90 }],
    ['a short grown by a second sell, covered in two buys',
      [['sell', 100, 1], ['sell', 80, 1], ['buy', 70, 1], ['buy', 100, 1]],
      [null, null, { side: 'sell', qty: 1, entry_price: 90, pnl_usd: 20 }, { side: 'sell', qty: 1, entry_price: 90, pnl_usd: -10 }], undefined],
  ] as const)('%s', (_case, fills, cards, left) => {
    fills.forEach(([side, price, qty], i) => {
      const card = fill(side, price, qty);
      if (cards[i] === null) expect(card).toBeNull();
      else expect(card).toMatchObject(cards[i]!);
    });
    const basis = costBasisOf(basisKey('binance', 'BTC/USDT', '', true));
    if (left === undefined) expect(basis).toBeUndefined();
    else expect(basis).toMatchObject(left);
  });

  // One market and one venue however they are written: a buy as BTCUSDT on "Binance" is closed by a
  // sell of BTC/USDT on "binance", and nothing of it is left behind.
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['the market written without a separator', { symbol: 'BTCUSDT' }, { symbol: 'BTC/USDT' }],
    ['the market written with a dash in small letters', { symbol: 'btc-usdt' }, { symbol: 'BTC/USDT' }],
    ['the venue written with a capital', { exchange: 'Binance' }, { exchange: 'binance' }],
    ['both at once', { exchange: 'Binance', symbol: 'BTCUSDT' }, { exchange: 'BINANCE', symbol: 'BTC_USDT' }],
    ['the venue written with and without a dash', { exchange: 'binance-us' }, { exchange: 'binanceus' }],
    ['the venue written with an underscore', { exchange: 'Binance_US' }, { exchange: 'binance-us' }],
  ])('%s is the same position', (_case, opened, closed) => {
    const order = (side: string, price: number, extra: Record<string, unknown>) =>
      closedTradeFromTool('place_order', json({ filled: true, side, price, qty: 1, exchange: 'binance', symbol: 'BTC/USDT', ...extra }), {});
    expect(order('buy', 100, opened)).toBeNull();
    expect(order('sell', 110, closed)).toMatchObject({ side: 'buy', qty: 1, pnl_usd: 10 });
    for (const [exchange, symbol] of [['binance', 'BTC/USDT'], ['Binance', 'BTCUSDT']]) {
      expect(costBasisOf(basisKey(exchange!, symbol!, '', true))).toBeUndefined();
    }
  });

  // Fees of both ends come off the result: in the quote, in a dollar coin for a dollar market, or in
  // the base at the fill's price.
  it.each<[string, Record<string, unknown>, Record<string, unknown>, number, number]>([
    ['fees in the quote', { fee: 1 }, { fee: 1.5 }, 17.5, 8.75],
    ['fees named in a dollar coin', { fee: 1, fee_asset: 'USDT' }, { commission: 1, commission_asset: 'USDC' }, 18, 9],
    ['a buy\'s fee in the coin bought', { fee: 0.01, fee_asset: 'BTC' }, { fee: 1 }, 18, 9],
    ['a fee in a third coin has no known worth', { fee: 0.01, fee_asset: 'BNB' }, {}, 20, 10],
  ])('%s', (_case, buy, sell, pnl, pct) => {
    expect(fill('buy', 100, 2, buy)).toBeNull();
    const card = fill('sell', 110, 2, sell);
    expect(card!.pnl_usd).toBeCloseTo(pnl);
    expect(card!.pnl_pct).toBeCloseTo(pct);
  });

  it('a partial close takes its share of the opening fee', () => {
    fill('buy', 100, 4, { fee: 4 });
    expect(fill('sell', 110, 1, { fee: 0.5 })!.pnl_usd).toBeCloseTo(10 - 1 - 0.5);
    expect(fill('sell', 110, 3)!.pnl_usd).toBeCloseTo(30 - 3);
  });

  it('a close on the side of the position is no close of it', () => {
    fill('buy', 100, 1);
    expect(closedTradeFromTool('close_position', json({ closed: true, side: 'buy', price: 120, qty: 1, exchange: 'binance', symbol: 'BTC/USDT' }), {})).toBeNull();
    expect(costBasisOf(basisKey('binance', 'BTC/USDT', '', true))).toMatchObject({ side: 'buy', qty: 1, price: 100 });
  });

  it.each([
    ['the venue names it', 'ETH/EUR', { currency: 'usdt' }, 'USDT'],
    ['else the market quotes it', 'ETH/EUR', {}, 'EUR'],
  ])('the card carries the currency its figures are in: %s', (_case, symbol, extra, currency) => {
    closedTradeFromTool('place_order', json({ filled: true, side: 'buy', price: 100, qty: 1, exchange: 'kraken', symbol }), {});
    expect(closedTradeFromTool('place_order', json({ filled: true, side: 'sell', price: 110, qty: 1, exchange: 'kraken', symbol, ...extra }), {}))
      .toMatchObject({ pnl_usd: 10, currency });
  });

  it.each([
    ['a close without a basis', 'close_position', { closed: true, price: 1, qty: 1, exchange: 'x', symbol: 'Y' }],
    ['a close without exchange', 'close_position', { closed: true, price: 1, qty: 1, symbol: 'Y' }],
    ['an unfilled order', 'place_order', { filled: false, side: 'buy', price: 1, qty: 1, exchange: 'x', symbol: 'Y' }],
    ['a malformed text', 'close_position', '{{'],
  ])('%s gives none', (_case, tool, result) => {
    expect(closedTradeFromTool(tool, typeof result === 'string' ? result : json(result), {})).toBeNull();
  });

  it('seeds the basis from open positions, dated by a buy fill', async () => {
    installFakeShell({
      broker_list_positions: () => [{ exchange: 'binance', symbol: 'ETH/USDT', qty: 2, avg_price: 3000, opened_at_ms: 5 }, { exchange: 'binance', symbol: 'SOL/USDT', qty: 1, avg_price: 100, opened_at_ms: 7 }],
      broker_recent_fills: () => [{ exchange: 'binance', symbol: 'ETH/USDT', side: 'buy', qty: 2, price: 3000, timestamp_ms: 42 }],
    });
    await seedCostBasis();
    expect(costBasisOf(basisKey('binance', 'ETH/USDT', '', true))).toEqual({ side: 'buy', price: 3000, qty: 2, fee: 0, opened_ms: 42 });
    expect(costBasisOf(basisKey('binance', 'SOL/USDT', '', true))).toEqual({ side: 'buy', price: 100, qty: 1, fee: 0, opened_ms: 7 });
  });
});

describe('insight cards', () => {
  it.each<[string, string, unknown]>([
    ['journal_insights', json({ result: { tool: 'journal_insights', status: 'too_few_trades', closed_trades: 3, thresholds: { any: 5 } } }),
      { kind: 'journal', status: 'too_few', trades: 3, days: 90, minAny: 5, minVerdict: 20, profitFactor: null, strengths: [] }],
    ['performance_attribution', json({ content: [{ text: json({ tool: 'journal_insights', status: 'ok', verdict_ready: true, overall: { win_rate_pct: 60, profit_factor: 'x' }, strengths: [{ dimension: 'session', key: 'london', trades: 5, net_pnl: 50, win_rate_pct: 80 }, 1, {}, {}, {}] }) }] }),
      { kind: 'journal', status: 'ok', verdictReady: true, winRate: 60, profitFactor: null, strengths: [{ key: 'london', net: 50, winRate: 80 }, {}, {}] }],
    ['portfolio_risk', json(json({ tool: 'portfolio_risk', status: 'flat' })), { kind: 'portfolio', status: 'flat', confidence: 95, needed: 30, var1: null, mc: null }],
    ['portfolio_var', json({ tool: 'portfolio_risk', status: 'ok', currency: 'EUR', exposure: { gross: 1000, net: 800 }, by_asset_class: [{ share_pct: 100 }], history: { shared_days: 10 } }),
      { kind: 'portfolio', status: 'short_history', currency: 'EUR', gross: 1000, classes: [{ name: 'other', share: 100 }], sharedDays: 10, needed: 30, var1: null }],
    ['monte_carlo_simulation', json({ tool: 'portfolio_risk', status: 'ok', risk: { one_day_var: 50 }, monte_carlo: { days: 30, p5: -1, p50: 1, p95: 3, probability_of_loss_pct: 20 } }),
      { status: 'ok', confidence: 95, var1: 50, es1: null, mc: { days: 30, lossPct: 20 } }],
  ])('%s', (tool, text, card) => {
    expect(insightsFromTool(tool, text)).toMatchObject(card as object);
  });

  it.each([['journal_insights', json({ tool: 'journal_insights', status: 'error' })], ['portfolio_risk', '[]'], ['get_quote', json({ tool: 'portfolio_risk', status: 'flat' })], ['portfolio_risk', 'x']])(
    '%s with %s gives none', (tool, text) => {
      expect(insightsFromTool(tool, text)).toBeNull();
    },
  );

  it('labels a dimension value by its key, the symbol as it stands', () => {
    expect(insightKeyLabel('session', 'london')).toBe('insights.k_london');
    expect(insightKeyLabel('symbol', 'BTC')).toBeNull();
  });
});

describe('trade sounds', () => {
  it.each<[string, unknown, boolean, string | null]>([
    ['place_order', {}, true, 'rejected'],
    ['place_order', { result: { approved: false } }, false, 'rejected'],
    ['place_limit_order', { error: 'insufficient funds' }, false, 'rejected'],
    ['check_order', { approved: true }, false, null],
    ['close_position', { closed: true, realized_pnl_usd: 12 }, false, 'profit'],
    ['close_position', { closed: true, pnl_usd: -3 }, false, 'loss'],
    ['close_position', { closed: true, realized_pnl: 0.001 }, false, 'orderFilled'],
    ['place_order', { order_id: 'o1' }, false, 'orderFilled'],
    ['place_order', { pending: true }, false, null],
    ['get_quote', { filled: true }, false, null],
  ])('%s %j', (tool, result, isError, sound) => {
    expect(tradeSoundFor(tool, json(result), isError)).toBe(sound);
  });
});
