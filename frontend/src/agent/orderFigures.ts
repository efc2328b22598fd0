// One reader of an order's quantity, price and notional, shared by the approval tier, the approval
// card and the Auto Mode trade limit: an order the card shows as large is never classed as small.

type Args = Readonly<Record<string, unknown>>;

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
