// The agent's tools, one closed table: what each does to the account and how the worth of what it
// trades is read. The approval gate's tiers, Auto Mode's trade limit, the approval card and the
// account refresh after a tool all read this table. A tool it does not know is taken as the worst
// kind: it may move money out.
import { bridgeConnections } from '../core/bridge/sources';
import { sameMarketSymbol } from '../core/bridge/symbols';
import { readBalances, readLiveOrders, readLivePositions, unreadableCount } from '../core/bridge/account';
import { isCashAsset } from '../core/format/money';
import { liveAccountKey, matchLiveAccountKey } from '../core/live/keys';
import { useLiveSocket } from '../core/live/store';
import { useTradingState } from '../core/tradingState';
import {
  amountInDollars, firstText, numberOf, orderAccount, orderCurrency, orderLivePrice, orderQuantity, orderSide, orderSymbol,
  orderWorthOn, type Amount, type OrderAccount,
} from './orderFigures';

export type Tier = 'critical' | 'high' | 'medium' | 'low';

/** What a tool does to the account. */
export type ToolEffect =
  /** Leaves it as it is: reads, notes, the app's own screens and charts. */
  | 'reads'
  /** Opens or enlarges exposure. */
  | 'opens'
  /** Reprices or moves protection: stops, take-profits, trailing stops, OCO, leverage, the kill switch. */
  | 'protects'
  /** Closes positions or orders. */
  | 'closes'
  /** Moves money out of the account, or prepares that (whitelisting an address). */
  | 'moves_money';

/** How the worth of what a tool trades is read. */
export type WorthReading =
  /** Quantity × price, or a quote amount. */
  | 'order'
  /** A resting order (stop, take-profit, trailing stop, OCO): its quantity at the highest price it may trade at; without a quantity, the position it guards. */
  | 'resting'
  /** The position it acts on: the quantity given, else the position's own. */
  | 'position'
  /** Every position of the account (or of the market it names). */
  | 'positions'
  /** The order it acts on: the figures given over the order's own. */
  | 'order_ref'
  /** An amount of one asset turned into another. */
  | 'conversion'
  /** Trades nothing itself. */
  | 'none'
  /** Changes exposure by an amount its parameters do not tell. */
  | 'unvalued'
  /** Arms the kill switch (`active` true) or releases it (anything else). */
  | 'kill_switch';

export interface ToolRow {
  /** The tool server as the chat names it; '' for tools the chat gives no server. */
  server: string;
  effect: ToolEffect;
  worth: WorthReading;
  /** The lowest tier the approval gate gives it. */
  least: Tier;
}

const row = (server: string, effect: ToolEffect, worth: WorthReading, least: Tier): ToolRow => Object.freeze({ server, effect, worth, least });
const reads = (server: string) => row(server, 'reads', 'none', 'low');

function rows(server: string, names: readonly string[], make: (server: string) => ToolRow): Array<[string, ToolRow]> {
  return names.map((name) => [name, make(server)]);
}

const TABLE: ReadonlyMap<string, ToolRow> = new Map<string, ToolRow>([
  // broker
  ['place_order', row('broker', 'opens', 'order', 'medium')],
  ['limit_order', row('broker', 'opens', 'order', 'medium')],
  ['buy_to_cover', row('broker', 'closes', 'order', 'medium')],
  ['cancel_order', row('broker', 'closes', 'none', 'medium')],
  ['modify_order', row('broker', 'opens', 'order_ref', 'medium')],
  ['cancel_all_orders', row('broker', 'closes', 'none', 'medium')],
  ...rows('broker', [
    'list_positions', 'list_open_orders', 'get_balance', 'live_balance', 'portfolio_summary', 'check_orders', 'performance_report',
    'health_check', 'market_status', 'get_exchange_info', 'estimate_fees', 'recover_fills', 'active_exchange_info',
    'list_supported_brokers', 'list_whitelisted_addresses', 'get_account_statement', 'deposit_address', 'withdrawal_history',
    'broker_god_mode_status', 'list_conditional_orders', 'get_leverage_tiers', 'get_margin_info', 'get_staking_positions',
  ], reads),
  // Whitelisting an address prepares a withdrawal to it: judged as the withdrawal.
  ['whitelist_address', row('broker', 'moves_money', 'none', 'critical')],
  ['withdraw', row('broker', 'moves_money', 'none', 'critical')],
  ['transfer_between_exchanges', row('broker', 'moves_money', 'none', 'critical')],
  ['close_position', row('broker', 'closes', 'position', 'medium')],
  ['close_all_positions', row('broker', 'closes', 'positions', 'medium')],
  ['place_bracket_order', row('broker', 'opens', 'order', 'medium')],
  ['set_stop_loss', row('broker', 'protects', 'resting', 'medium')],
  ['set_take_profit', row('broker', 'protects', 'resting', 'medium')],
  ['set_trailing_stop', row('broker', 'protects', 'resting', 'medium')],
  ['set_oco', row('broker', 'protects', 'resting', 'medium')],
  // Cancelling a stop leaves a position unguarded: never accepted unseen.
  ['cancel_conditional_order', row('broker', 'protects', 'none', 'medium')],
  ['convert_asset', row('broker', 'opens', 'conversion', 'medium')],
  // Leverage multiplies what every position of the market risks.
  ['set_leverage', row('broker', 'protects', 'unvalued', 'medium')],
  // Order tools of other names.
  ...rows('', ['market_order', 'create_order', 'submit_order', 'order', 'trade', 'short_sell'], (s) => row(s, 'opens', 'order', 'medium')),
  ['convert_dust', row('', 'opens', 'unvalued', 'medium')],
  ...rows('market-data', [
    'get_quote', 'get_candles', 'get_orderbook', 'list_symbols', 'get_24h_stats', 'get_funding_rates', 'get_open_interest',
    'get_recent_trades', 'get_liquidations', 'get_exchange_status',
  ], reads),
  ...rows('technical-analysis', ['indicators', 'support_resistance', 'trend_summary'], reads),
  ...rows('risk', ['check_order', 'risk_limits', 'kill_switch_status', 'god_mode_status', 'daily_pnl', 'equity_snapshot'], reads),
  ['set_kill_switch', row('risk', 'protects', 'kill_switch', 'medium')],
  ...rows('journal', ['attach_thesis', 'link_thesis_to_fill', 'attach_retrospective', 'query_trades', 'summarize_period'], reads),
  ...rows('research', ['web_search', 'news_feed', 'on_chain_lookup', 'fear_greed_index', 'funding_rates'], reads),
  ...rows('backtest', ['backtest', 'compare_strategies', 'historical_performance'], reads),
  ...rows('', [
    'run_backtest', 'list_strategies', 'journal_insights', 'performance_attribution', 'portfolio_risk', 'portfolio_var',
    'monte_carlo_simulation', 'get_ohlcv', 'candles', 'ohlcv',
    // memory
    'remember', 'recall', 'forget',
    // the app's own screens and charts
    'open_modal', 'set_theme', 'set_language', 'switch_exchange', 'switch_model', 'set_prompt_mode', 'set_setting', 'open_screener',
    'set_chart', 'draw_on_chart', 'clear_chart_drawings', 'start_replay', 'show_signals',
    // the trend strategy and the Sentinel: status, alerts and schedules
    'trend_flip_status', 'trend_flip_check', 'sentinel_bot_status', 'sentinel_my_requests', 'sentinel_price_alert',
    'sentinel_cancel_alert', 'sentinel_watch_markets', 'sentinel_schedule_update', 'sentinel_cancel_update',
  ], reads),
  // Strategies that trade on their own, by amounts their parameters do not bound.
  ['trend_flip_start', row('', 'opens', 'unvalued', 'high')],
  ['trend_flip_stop', row('', 'closes', 'none', 'medium')],
  ['trend_flip_close', row('', 'closes', 'position', 'medium')],
  ...rows('', ['sentinel_update_plan', 'sentinel_set_directive', 'sentinel_run_strategy', 'sentinel_dca_start', 'sentinel_grid_start', 'sentinel_bot_control'],
    (s) => row(s, 'opens', 'unvalued', 'medium')),
]);

/**
 * A tool's name as the table holds it: lower case, every run of blanks or marks as one "_"
 * ("Set Take-Profit" is set_take_profit).
 */
export function toolKey(name: string): string {
  return name.trim().toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
}

/** The tool's row; undefined for a tool the table does not know. */
export function toolRow(name: string): ToolRow | undefined {
  return TABLE.get(toolKey(name));
}

/** The tool server of a known tool, or ''. */
export function toolServer(name: string): string {
  return TABLE.get(name)?.server ?? '';
}

/** Whether the tool's worth is read as one order: the card shows it as an order. */
export function tradesAsOrder(name: string): boolean {
  const worth = toolRow(name)?.worth;
  return worth === 'order' || worth === 'resting' || worth === 'position' || worth === 'order_ref' || worth === 'conversion';
}

/** Whether the tool's request is valued by what it trades (the gate's threshold and a run's trade limit judge it). */
export function valuedByWorth(name: string): boolean {
  const worth = toolRow(name)?.worth;
  return worth !== undefined && worth !== 'none' && worth !== 'unvalued' && worth !== 'kill_switch';
}

/** Whether the account's balances, positions and orders are read again later after the tool ran. */
export function changesAccount(name: string): boolean {
  return toolRow(name)?.effect !== 'reads';
}

/** Whether the request releases the kill switch: anything but an explicit `active: true`. */
export function releasesKillSwitch(name: string, params: Readonly<Record<string, unknown>>): boolean {
  return toolRow(name)?.worth === 'kill_switch' && params.active !== true;
}

// ---------------------------------------------------------------------------------------------
// The account's positions and open orders, as the live socket carries them

type Args = Readonly<Record<string, unknown>>;

interface AccountBook {
  positions: ReturnType<typeof readLivePositions>;
  orders: ReturnType<typeof readLiveOrders> | null;
  /** Rows sent that could not be read: then a sum of them is unknown. */
  unreadablePositions: boolean;
  /** Coins held (not cash): a spot account's positions, as its dashboard lists them. */
  holdings: Array<{ asset: string; qty: number; usdValue: number | null }>;
  unreadableBalances: boolean;
}

/** The positions and open orders of the order's account; null while the socket carries none. */
function accountBook(args: Args, exchange: string): AccountBook | null {
  const trading = useTradingState.getState();
  const accountId = firstText(args, ['account_id', 'accountId']) || trading.activeExchangeAccountId || null;
  const { accounts } = useLiveSocket.getState();
  const found = matchLiveAccountKey(accounts, liveAccountKey(exchange, trading.paperMode, accountId));
  const entry = found === null ? undefined : accounts[found];
  const snap = entry?.snapshot;
  if (!snap || !Array.isArray(snap.positions)) return null;
  const positions = readLivePositions(snap.positions);
  const balances = Array.isArray(snap.balances) ? readBalances(snap.balances) : [];
  return {
    positions,
    orders: Array.isArray(entry.openOrders) ? readLiveOrders(entry.openOrders) : null,
    unreadablePositions: positions.length !== snap.positions.length,
    holdings: balances
      .map((b) => ({ asset: b.asset.toUpperCase(), qty: (b.free ?? 0) + (b.locked ?? 0), usdValue: b.usd_value ?? null }))
      .filter((h) => h.asset !== '' && !isCashAsset(h.asset) && h.qty > 0),
    unreadableBalances: unreadableCount(snap.balances, balances) > 0,
  };
}

// Any position the market named may be: the broker's mark or the contract's kind does not part them.
const sameMarket = (a: string, b: string) => a.trim() !== '' && sameMarketSymbol(a, b);

// Where a resting order names the prices it may trade at.
const RESTING_PRICE_FIELDS = [
  'price', 'limit_price', 'trigger_price', 'stop_price', 'stopPrice', 'stop_loss', 'stopLoss', 'sl', 'sl_price', 'stop_loss_price',
  'take_profit', 'takeProfit', 'tp', 'tp_price', 'take_profit_price', 'target_price', 'activation_price',
] as const;
// Where an order names what it spends in its market's quote, or in dollars.
const QUOTE_AMOUNT_FIELDS = ['quote_amount', 'quoteOrderQty', 'quote_order_qty', 'quote_qty', 'quote_quantity', 'notional', 'cost'] as const;
const DOLLAR_AMOUNT_FIELDS = ['amount_usd', 'usd_amount', 'notional_usd', 'size_usd', 'usd'] as const;

/** The valued order: the tool and arguments its worth is read as, with the figures it acts on filled in. */
export interface ValuedOrder {
  tool: string;
  args: Args;
}

/**
 * The order a tool's request stands for at its worst, for the tools whose parameters do not say so
 * plainly: a resting order at the highest price it names, closing a position (of the size it has,
 * when none is given) at the market, changing an order with the figures it keeps, a limit whose side
 * is not given as a sell (which fills at the market at once). Null when the order cannot be known.
 */
export function valuedOrder(tool: string, args: Args, exchange: string, livePrice: number | null = orderLivePrice(args, exchange)): ValuedOrder | null {
  const name = toolKey(tool);
  switch (toolRow(name)?.worth) {
    case 'order':
      return { tool: name, args: orderSide(name, args) === null ? { ...args, side: 'sell' } : args };
    case 'resting': {
      const prices = RESTING_PRICE_FIELDS.map((f) => numberOf(args[f])).filter((n): n is number => n !== null && n > 0);
      const price = Math.max(...prices, livePrice ?? 0);
      const qty = orderQuantity(args) ?? positionOf(args, exchange)?.qty ?? null;
      if (qty === null) return null;
      return { tool: 'limit_order', args: { ...args, type: 'limit', side: 'sell', qty, ...(price > 0 ? { price } : {}) } };
    }
    case 'position': {
      if (orderQuantity(args) !== null) return { tool: 'place_order', args: { ...args, side: 'sell' } };
      const position = positionOf(args, exchange);
      // Valued as the market the account holds, which its prices name (the request may name its contract).
      return position ? { tool: 'place_order', args: { ...args, symbol: position.symbol, side: 'sell', qty: position.qty } } : null;
    }
    case 'order_ref': {
      const order = orderOf(args, exchange);
      const base = order ? { symbol: order.symbol, side: order.side, type: order.type, qty: order.qty, ...(order.price ? { price: order.price } : {}) } : {};
      const merged: Args = { ...base, ...args };
      if (orderQuantity(merged) === null) return null;
      return { tool: name, args: orderSide(name, merged) === null ? { ...merged, side: 'sell' } : merged };
    }
    case 'conversion':
      return { tool: name, args: orderSide(name, args) === null ? { ...args, side: 'sell' } : args };
    default:
      return null;
  }
}

/** The open position of the market the request names; null when there is none or it cannot be read. */
function positionOf(args: Args, exchange: string): { symbol: string; qty: number } | null {
  const symbol = orderSymbol(args);
  const book = symbol ? accountBook(args, exchange) : null;
  const position = book?.positions.find((p) => sameMarket(p.symbol, symbol) && p.qty !== 0);
  return position ? { symbol: position.symbol, qty: Math.abs(position.qty) } : null;
}

/** The open order the request names by its id; null when it is not known. */
function orderOf(args: Args, exchange: string) {
  const id = firstText(args, ['order_id', 'orderId', 'id', 'client_order_id']);
  if (!id) return null;
  return accountBook(args, exchange)?.orders?.find((o) => o.id === id) ?? null;
}

/** What a request trades: an amount, 'none' when it trades nothing itself, null when that cannot be known. */
export type ToolWorth = Amount | 'none' | null;

/**
 * The most a tool's request can trade, in the currency of its market (an amount given in dollars, a
 * sum over positions of several markets, in dollars). 'none' for a tool that trades nothing; null
 * for one whose worth cannot be known: an unknown tool, one that moves money out, a strategy.
 */
export function toolWorth(
  tool: string, args: Args, exchange: string, livePrice?: number | null,
  connected: ReadonlyArray<OrderAccount> = bridgeConnections() as ReadonlyArray<OrderAccount>,
): ToolWorth {
  const reading = toolRow(tool)?.worth;
  if (reading === undefined) return null;
  if (reading === 'none') return 'none';
  if (reading === 'kill_switch') return 'none';
  if (reading === 'unvalued') return null;
  if (reading === 'positions') return positionsWorth(args, exchange, connected);
  if (reading === 'conversion' && !orderSymbol(args)) {
    const asset = firstText(args, ['from_asset', 'from', 'asset', 'from_currency']).trim().toUpperCase();
    const amount = numberOf(args.amount ?? args.quantity ?? args.qty);
    return asset && amount !== null ? { value: Math.abs(amount), currency: asset } : null;
  }
  const live = livePrice !== undefined ? livePrice : orderLivePrice(args, exchange);
  const valued = valuedOrder(tool, args, exchange, live);
  const sized = valued !== null && orderQuantity(valued.args) !== null;
  const ofSize = sized
    ? orderWorthOn(valued.tool, valued.args, exchange, orderSymbol(valued.args) === orderSymbol(args) ? live : orderLivePrice(valued.args, exchange), connected)
    : null;
  return largest(ofSize, sized, spentAmounts(args, exchange, connected), exchange);
}

/** The amounts an order names as what it spends: in its market's quote, or in dollars. */
function spentAmounts(args: Args, exchange: string, connected: ReadonlyArray<OrderAccount>): Amount[] {
  const out: Amount[] = [];
  const inQuote = QUOTE_AMOUNT_FIELDS.map((f) => numberOf(args[f])).find((n) => n !== null && n > 0);
  if (inQuote !== undefined && inQuote !== null) out.push({ value: inQuote, currency: orderCurrency(args, exchange, orderAccount(exchange, connected)) });
  const inDollars = DOLLAR_AMOUNT_FIELDS.map((f) => numberOf(args[f])).find((n) => n !== null && n > 0);
  if (inDollars !== undefined && inDollars !== null) out.push({ value: inDollars, currency: 'USD' });
  return out;
}

/**
 * The larger in dollars of the order's worth by its size and the amounts it names as spent. A size
 * given but not valued (no price) leaves it unknown, as does a named amount without a dollar price
 * beside another (the unknown one may be the larger). Null when nothing values it.
 */
function largest(ofSize: Amount | null, sized: boolean, spent: readonly Amount[], exchange: string): Amount | null {
  if (sized && ofSize === null) return null;
  const given = ofSize === null ? [...spent] : [ofSize, ...spent];
  if (given.length <= 1) return given[0] ?? null;
  const dollars = given.map((a) => amountInDollars(a, exchange));
  if (dollars.some((d) => d === null)) return null;
  let best = 0;
  dollars.forEach((d, i) => {
    if (d! > dollars[best]!) best = i;
  });
  return given[best]!;
}

/** Every open position of the account (of the market named, when one is), in dollars. */
function positionsWorth(args: Args, exchange: string, connected: ReadonlyArray<OrderAccount>): Amount | null {
  const book = accountBook(args, exchange);
  if (!book || book.unreadablePositions) return null;
  const symbol = orderSymbol(args);
  let sum = 0;
  let held = 0;
  for (const p of book.positions) {
    if (p.qty === 0 || (symbol && !sameMarket(p.symbol, symbol))) continue;
    held += 1;
    const worth = orderWorthOn('place_order', { symbol: p.symbol, side: 'sell', qty: Math.abs(p.qty) }, exchange,
      orderLivePrice({ symbol: p.symbol }, exchange) ?? (p.current_price && p.current_price > 0 ? p.current_price : null), connected);
    const dollars = worth === null ? null : amountInDollars(worth, exchange);
    if (dollars === null) return null;
    sum += dollars;
  }
  if (held > 0) return { value: sum, currency: 'USD' };
  // No position listed: on a spot account the coins held are what the dashboard shows as its
  // positions, and a close may sell them; they are valued as sold, or the worth is unknown.
  if (book.unreadableBalances) return null;
  for (const h of book.holdings) {
    const market = `${h.asset}/USDT`;
    if (symbol && !sameMarket(market, symbol)) continue;
    const own = h.usdValue !== null && h.usdValue > 0 ? h.usdValue / h.qty : null;
    const worth = orderWorthOn('place_order', { symbol: market, side: 'sell', qty: h.qty }, exchange, orderLivePrice({ symbol: market }, exchange) ?? own, connected);
    const dollars = worth === null ? null : amountInDollars(worth, exchange);
    if (dollars === null) return null;
    sum += dollars;
  }
  return { value: sum, currency: 'USD' };
}

/** The request's worth in dollars at the live prices: 'none', or null when it cannot be known. */
export function toolDollarWorth(tool: string, args: Args, exchange: string): number | 'none' | null {
  const worth = toolWorth(tool, args, exchange);
  if (worth === 'none' || worth === null) return worth;
  return amountInDollars(worth, exchange);
}
