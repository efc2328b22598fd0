// One reader of an order's quantity, price and notional, shared by the approval tier, the approval
// card and the Auto Mode trade limit: an order the card shows as large is never classed as small.
import { bridgeConnections } from '../core/bridge/sources';
import { normalizeSymbol, readSymbol } from '../core/bridge/symbols';
import { priceKey } from '../core/prices/keys';
import { useLivePrices } from '../core/prices/store';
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

function firstNumbered(args: Args, fields: readonly string[]): { field: string; value: number } | null {
  for (const field of fields) {
    if (args[field] === undefined || args[field] === null) continue;
    const n = numberOf(args[field]);
    if (n !== null) return { field, value: n };
  }
  return null;
}

function firstNumber(args: Args, fields: readonly string[]): number | null {
  return firstNumbered(args, fields)?.value ?? null;
}

/** Every number the arguments hold under these names. */
function numbered(args: Args, fields: readonly string[]): Array<{ field: string; value: number }> {
  return fields.flatMap((field) => {
    const value = args[field] === undefined || args[field] === null ? null : numberOf(args[field]);
    return value === null ? [] : [{ field, value }];
  });
}

/**
 * The quantity the order names: the largest, when it names more than one (the tool may read any
 * of them, so a small one beside a large one is never the one judged).
 */
function quantityNamed(args: Args): { field: string; value: number } | null {
  return numbered(args, QUANTITY_FIELDS).reduce<{ field: string; value: number } | null>(
    (best, q) => (best === null || Math.abs(q.value) > Math.abs(best.value) ? q : best), null);
}

/** The largest above 0 of the numbers under these names; null without one. */
function largestNamed(args: Args, fields: readonly string[]): number | null {
  const values = numbered(args, fields).map((n) => n.value).filter((n) => n > 0);
  return values.length > 0 ? Math.max(...values) : null;
}

/** The order's quantity (the largest, when it names several). */
export function orderQuantity(args: Args): number | null {
  return quantityNamed(args)?.value ?? null;
}

/** The order's price: the largest above 0 of those it names, else the first number it names. */
export function orderPrice(args: Args): number | null {
  return largestNamed(args, PRICE_FIELDS) ?? firstNumber(args, PRICE_FIELDS);
}

/**
 * Whether the order's quantity is in lots: as the venue writes sizes (`venueLots`), except that a
 * quantity named `units` is units everywhere.
 */
export function quantityInLots(args: Args, venueLots: boolean): boolean {
  return venueLots && quantityNamed(args)?.field !== 'units';
}

/**
 * Quantity × price (a quantity in lots counts 100,000 units, see `quantityInLots`), or null without
 * both above 0. `fallbackPrice` (the live price) values an order that names none.
 */
export function orderNotional(args: Args, isForex = false, fallbackPrice: number | null = null): number | null {
  const qty = orderQuantity(args);
  const named = orderPrice(args);
  const price = named !== null && named > 0 ? named : fallbackPrice;
  if (qty === null || price === null || !(price > 0)) return null;
  const notional = Math.abs(qty) * price * (quantityInLots(args, isForex) ? FOREX_LOT_UNITS : 1);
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

// Forex venues whose own interface counts an order's size in units of the base currency.
const UNIT_SIZED_VENUES = /^oanda\b/i;

/**
 * Orders on this venue count their quantity in standard lots: forex venues and MetaTrader accounts,
 * except those that write sizes in units (OANDA).
 */
export function isForexVenue(exchange: string, account: OrderAccount | null): boolean {
  if (!exchange) return false;
  if (isMetaTraderAccount(exchange, account)) return true;
  const venue = typeof account?.exchange === 'string' && account.exchange.trim() ? account.exchange.trim() : exchange.trim();
  return assetClassOf(exchange, account) === 'forex' && !UNIT_SIZED_VENUES.test(venue);
}

/**
 * Whether this order's quantity is in lots on this venue: a quantity named `units` never is, one
 * named `lots` is on every forex venue (OANDA included), any other as the venue writes sizes.
 */
export function orderInLots(args: Args, exchange: string, account: OrderAccount | null): boolean {
  const field = quantityNamed(args)?.field;
  return field !== undefined && fieldInLots(field, exchange, account);
}

function fieldInLots(field: string, exchange: string, account: OrderAccount | null): boolean {
  if (field === 'lots' && exchange && assetClassOf(exchange, account) === 'forex') return true;
  return field !== 'units' && isForexVenue(exchange, account);
}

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
 * The price the order sets for its kind: a limit's limit, a stop's stop (else its limit); null for a
 * market order, whatever target or stop it names, and when none is above 0.
 */
export function orderNamedPrice(tool: string, args: Args): number | null {
  const kind = orderKind(tool, args);
  if (kind === 'market') return null;
  // Several prices named: the tool may read any of them, so the highest is judged.
  const namedIn = (fields: readonly string[]) => largestNamed(args, fields);
  return kind === 'limit' ? namedIn(LIMIT_PRICE_FIELDS) : namedIn(STOP_PRICE_FIELDS) ?? namedIn(LIMIT_PRICE_FIELDS);
}

/** The live price of the market the order names on this exchange; null when none is known. */
export function orderLivePrice(args: Args, exchange: string): number | null {
  const symbol = orderSymbol(args);
  const live = symbol && exchange ? useLivePrices.getState().prices[priceKey(exchange, symbol)]?.price : undefined;
  return typeof live === 'number' && live > 0 ? live : null;
}

/**
 * The most this order can trade at: a market order at the live price (whatever target or stop it
 * names); a limit at its limit, but a sell at the live price when that is higher, as it fills at
 * once there; a stop at its stop price. Null when no price is known.
 */
export function orderWorstPrice(tool: string, args: Args, livePrice: number | null): number | null {
  const live = livePrice !== null && livePrice > 0 ? livePrice : null;
  const kind = orderKind(tool, args);
  const named = orderNamedPrice(tool, args);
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
  const sizes = numbered(args, QUANTITY_FIELDS);
  const price = orderWorstPrice(tool, args, livePrice);
  if (sizes.length === 0 || price === null) return null;
  const account = orderAccount(exchange, connected);
  // Each size named, in its own unit: the largest is what the order may trade.
  const notional = Math.max(...sizes.map(({ field, value }) => Math.abs(value) * price * (fieldInLots(field, exchange, account) ? FOREX_LOT_UNITS : 1)));
  return Number.isFinite(notional) ? notional : null;
}

// ---------------------------------------------------------------------------------------------
// Worth with its currency

/** An amount in a currency; a null currency is one the order does not let us know. */
export interface Amount {
  value: number;
  currency: string | null;
}

/** Stable coins held at one dollar: a market quoted in one counts as quoted in dollars. */
export const DOLLAR_STABLES: ReadonlySet<string> = new Set(['USD', 'USDT', 'USDC', 'BUSD', 'FDUSD', 'TUSD', 'USDP', 'DAI', 'PYUSD']);
// Brokers that trade only US listings, in dollars.
const DOLLAR_ONLY_BROKERS = /^(alpaca|tradier|robinhood|schwab|tradestation|tastytrade|webull)/i;

/** The market an order names. */
export function orderSymbol(args: Args): string {
  return firstText(args, ['symbol', 'pair', 'ticker', 'instrument']).trim();
}

/**
 * The quote currency of a market: ETH/BTC, ETH-BTC, ETH_BTC, ETHBTC and ETH/BTC:BTC all give BTC.
 * Null when the symbol does not say (a bare stock or coin name).
 */
export function quoteOfSymbol(symbol: string): string | null {
  return readSymbol(symbol)?.quote ?? null;
}

/**
 * The currency an order on this exchange is priced in: its market's quote; for a bare name, the
 * account's own currency when it reports one, dollars on a broker of US listings or for a major
 * coin (priced against the dollar like everywhere else here); else null.
 */
export function orderCurrency(args: Args, exchange: string, account: OrderAccount | null = null): string | null {
  const symbol = orderSymbol(args);
  const quote = quoteOfSymbol(symbol);
  if (quote) return quote;
  if (typeof account?.currency === 'string' && /^[A-Za-z]{3,5}$/.test(account.currency)) return account.currency.toUpperCase();
  if (DOLLAR_ONLY_BROKERS.test(exchange.trim())) return 'USD';
  if (symbol && assetClassOf(exchange, account) === 'crypto' && normalizeSymbol(symbol).endsWith('/USD')) return 'USD';
  return null;
}

/**
 * The most this order can be worth, in the currency of its market (see `orderWorstNotionalOn`);
 * null when its quantity or price is unknown.
 */
export function orderWorthOn(
  tool: string, args: Args, exchange: string, livePrice: number | null,
  connected: ReadonlyArray<OrderAccount> = bridgeConnections() as ReadonlyArray<OrderAccount>,
): Amount | null {
  const value = orderWorstNotionalOn(tool, args, exchange, livePrice, connected);
  if (value === null) return null;
  return { value, currency: orderCurrency(args, exchange, orderAccount(exchange, connected)) };
}

/** The live dollar price of one unit of `currency` on this exchange (its /USD market, else 1 over USD/it); null when not known. */
export function liveDollarPrice(currency: string, exchange: string): number | null {
  const prices = useLivePrices.getState().prices;
  const at = (symbol: string) => {
    const p = prices[priceKey(exchange, symbol)]?.price;
    return typeof p === 'number' && Number.isFinite(p) && p > 0 ? p : null;
  };
  const direct = at(`${currency}/USD`);
  if (direct !== null) return direct;
  const inverse = at(`USD/${currency}`);
  return inverse !== null ? 1 / inverse : null;
}

/**
 * An amount in dollars: as it stands in dollars or a dollar stable coin; else at the currency's own
 * dollar price when one is known. Null (unknown) otherwise: a guard must then not judge it.
 */
export function amountInDollars(
  amount: Amount, exchange: string,
  dollarPrice: (currency: string, exchange: string) => number | null = liveDollarPrice,
): number | null {
  if (!Number.isFinite(amount.value) || amount.currency === null) return null;
  const currency = amount.currency.toUpperCase();
  if (DOLLAR_STABLES.has(currency)) return amount.value;
  const price = dollarPrice(currency, exchange);
  if (price === null || !Number.isFinite(price) || !(price > 0)) return null;
  const dollars = amount.value * price;
  return Number.isFinite(dollars) ? dollars : null;
}

/** The order's worst worth in dollars at the live prices, or null when it cannot be known. */
export function orderDollarWorth(
  tool: string, args: Args, exchange: string,
  connected: ReadonlyArray<OrderAccount> = bridgeConnections() as ReadonlyArray<OrderAccount>,
): number | null {
  const worth = orderWorthOn(tool, args, exchange, orderLivePrice(args, exchange), connected);
  return worth === null ? null : amountInDollars(worth, exchange);
}

/**
 * The notional of this order on this exchange, valued as `orderNotional` does, with lots counted
 * on forex venues and MetaTrader accounts among `connected`.
 */
export function orderNotionalOn(
  args: Args, exchange: string, fallbackPrice: number | null = null,
  connected: ReadonlyArray<OrderAccount> = bridgeConnections() as ReadonlyArray<OrderAccount>,
): number | null {
  return orderNotional(args, orderInLots(args, exchange, orderAccount(exchange, connected)), fallbackPrice);
}
