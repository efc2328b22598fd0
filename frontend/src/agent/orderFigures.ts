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
