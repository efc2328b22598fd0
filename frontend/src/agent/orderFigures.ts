// One reader of an order's quantity, price and notional, shared by the approval tier, the approval
// card and the Auto Mode trade limit: an order the card shows as large is never classed as small.
import { bridgeConnections } from '../core/bridge/sources';
import { assetClassOf, isMetaTraderAccount, type VenueConnection } from '../core/venues/catalog';

type Args = Readonly<Record<string, unknown>>;

/** A connected account as an order reads it. */
export type OrderAccount = VenueConnection & { currency?: string | null };

export const QUANTITY_FIELDS = ['quantity', 'qty', 'amount', 'lots', 'size', 'units', 'shares', 'volume'] as const;
export const PRICE_FIELDS = [
  'price', 'limit_price', 'limitPrice', 'rate', 'entry_price', 'target_price', 'trigger_price', 'stop_price',
] as const;
/** Units in one standard forex lot. */
export const FOREX_LOT_UNITS = 100_000;

/** A number, or a text holding one; anything else is missing. */
export function numberOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value.trim().replace(/,/g, ''));
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function firstNumber(args: Args, fields: readonly string[]): number | null {
  for (const field of fields) {
    if (args[field] === undefined || args[field] === null) continue;
    const n = numberOf(args[field]);
    if (n !== null) return n;
  }
  return null;
}

/** The order's quantity under the first of its names that holds a number. */
export function orderQuantity(args: Args): number | null {
  return firstNumber(args, QUANTITY_FIELDS);
}

/** The order's price under the first of its names that holds a number. */
export function orderPrice(args: Args): number | null {
  return firstNumber(args, PRICE_FIELDS);
}

/**
 * Quantity × price (forex quantities are lots), or null without both above 0. `fallbackPrice`
 * (the live price) values an order that names none.
 */
export function orderNotional(args: Args, isForex = false, fallbackPrice: number | null = null): number | null {
  const qty = orderQuantity(args);
  const named = orderPrice(args);
  const price = named !== null && named > 0 ? named : fallbackPrice;
  if (qty === null || price === null || !(price > 0)) return null;
  const notional = Math.abs(qty) * price * (isForex ? FOREX_LOT_UNITS : 1);
  return Number.isFinite(notional) ? notional : null;
}

/** The first of these arguments that holds a text or a number, as text; else ''. */
export function firstText(args: Args, fields: readonly string[]): string {
  for (const field of fields) {
    const v = args[field];
    if (typeof v === 'string' && v.trim() !== '') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return '';
}

/** The venue the order names (`exchange`, `broker` or `venue`), else `fallback`. */
export function orderExchange(args: Args, fallback: string): string {
  return firstText(args, ['exchange', 'broker', 'venue']) || fallback;
}

/** The connected account whose exchange, broker or account name is `exchange`, in any case. */
export function orderAccount(exchange: string, connected: ReadonlyArray<OrderAccount> = bridgeConnections() as ReadonlyArray<OrderAccount>): OrderAccount | null {
  const name = exchange.toLowerCase();
  if (!name) return null;
  return connected.find((c) => [c.exchange, c.broker, c.accountName].some((v) => typeof v === 'string' && v.toLowerCase() === name)) ?? null;
}

/** Orders on this venue count their quantity in standard lots: forex venues and MetaTrader accounts. */
export function isForexVenue(exchange: string, account: OrderAccount | null): boolean {
  if (!exchange) return false;
  return assetClassOf(exchange, account) === 'forex' || isMetaTraderAccount(exchange, account);
}

/** Every tool that places or changes an order: the card's order tools, an order's change and a conversion. */
export const ORDER_TOOL_NAMES: ReadonlySet<string> = new Set([
  'place_order', 'limit_order', 'market_order', 'create_order', 'submit_order', 'order', 'trade', 'short_sell', 'buy_to_cover',
  'place_bracket_order', 'modify_order', 'convert_asset',
]);

/** Where a limit or stop-limit order names its limit. */
export const LIMIT_PRICE_FIELDS = ['price', 'limit_price', 'limitPrice', 'rate', 'entry_price'] as const;
/** Where a stop order names the price that sets it off. */
export const STOP_PRICE_FIELDS = ['stop_price', 'stopPrice', 'trigger_price', 'triggerPrice'] as const;

export type OrderKind = 'market' | 'limit' | 'stop';

/** Market, limit or stop, by the order's type, else its tool, else whether it names a limit. */
export function orderKind(tool: string, args: Args): OrderKind {
  const type = firstText(args, ['type', 'order_type', 'orderType']).toUpperCase();
  if (type.includes('LIMIT')) return 'limit';
  if (type.includes('STOP')) return 'stop';
  if (type.includes('MARKET') || tool === 'market_order') return 'market';
  if (tool === 'limit_order') return 'limit';
  const limit = firstNumber(args, LIMIT_PRICE_FIELDS);
  return limit !== null && limit > 0 ? 'limit' : 'market';
}

/** 'buy' or 'sell' as the order says it or its tool implies; null when it does not say. */
export function orderSide(tool: string, args: Args): 'buy' | 'sell' | null {
  const text = (firstText(args, ['side', 'action', 'order_side']) || (tool === 'short_sell' ? 'sell' : tool === 'buy_to_cover' ? 'buy' : '')).toLowerCase();
  return /buy|long/.test(text) ? 'buy' : /sell|short/.test(text) ? 'sell' : null;
}

/**
 * The most this order can trade at: a market order at the live price (whatever target or stop it
 * names); a limit at its limit, but a sell at the live price when that is higher, as it fills at
 * once there; a stop at its stop price. Null when no price is known.
 */
export function orderWorstPrice(tool: string, args: Args, livePrice: number | null): number | null {
  const live = livePrice !== null && livePrice > 0 ? livePrice : null;
  const kind = orderKind(tool, args);
  if (kind === 'market') return live;
  const namedIn = (fields: readonly string[]) => {
    const n = firstNumber(args, fields);
    return n !== null && n > 0 ? n : null;
  };
  const named = kind === 'limit' ? namedIn(LIMIT_PRICE_FIELDS) : namedIn(STOP_PRICE_FIELDS) ?? namedIn(LIMIT_PRICE_FIELDS);
  if (named === null) return live;
  if (kind === 'limit' && orderSide(tool, args) === 'sell' && live !== null) return Math.max(named, live);
  return named;
}

/**
 * The most this order can be worth on this exchange (lots counted on forex venues), priced by
 * `orderWorstPrice`; null when its quantity or price is unknown.
 */
export function orderWorstNotionalOn(
  tool: string, args: Args, exchange: string, livePrice: number | null,
  connected: ReadonlyArray<OrderAccount> = bridgeConnections() as ReadonlyArray<OrderAccount>,
): number | null {
  const qty = orderQuantity(args);
  const price = orderWorstPrice(tool, args, livePrice);
  if (qty === null || price === null) return null;
  const forex = isForexVenue(exchange, orderAccount(exchange, connected));
  const notional = Math.abs(qty) * price * (forex ? FOREX_LOT_UNITS : 1);
  return Number.isFinite(notional) ? notional : null;
}

/**
 * The notional of this order on this exchange, valued as `orderNotional` does, with lots counted
 * on forex venues and MetaTrader accounts among `connected`.
 */
export function orderNotionalOn(
  args: Args, exchange: string, fallbackPrice: number | null = null,
  connected: ReadonlyArray<OrderAccount> = bridgeConnections() as ReadonlyArray<OrderAccount>,
): number | null {
  return orderNotional(args, isForexVenue(exchange, orderAccount(exchange, connected)), fallbackPrice);
}
