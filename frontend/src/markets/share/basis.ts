// The open positions this page has seen the agent trade, by account and market, from which a closing
// fill's result is shared: average entry, size, side and the fees paid on what is still open.
import { readSymbol } from '../../core/bridge/symbols';
import { registerUserReset } from '../../core/userChange';

export type Side = 'buy' | 'sell';

/** An open position: its side, size, average price, the fees of the open size and when it opened. */
export interface Basis { side: Side; price: number; qty: number; fee: number; opened_ms: number }

/** A fill, its fee in the market's quote. */
export interface Fill { side: Side; price: number; qty: number; fee: number }

/** What a fill closed: the closed position's side, size, entry and exit, and the fees of both ends. */
export interface Closed { side: Side; qty: number; entry: number; exit: number; fees: number; opened_ms: number }

let positions = new Map<string, Basis>();

/** One market's key whatever the venue's spelling: BTCUSDT, BTC/USDT and btc-usdt are one market. */
function marketKey(symbol: string): string {
  const read = readSymbol(symbol);
  if (!read) return '';
  if (read.quote === null) return read.base;
  return `${read.base}/${read.quote}${read.suffix ?? ''}`;
}

/** One venue's key whatever its spelling: Binance US, binance-us, binance_us and binanceus are one venue. */
const venueKey = (exchange: string): string => exchange.toLowerCase().replace(/[\s_-]+/g, '');

/**
 * One position's key: a sale is priced only against a buy of the same account in the same mode (a
 * paper buy is no basis for a live sale, nor one account's buy for another's), however the venue
 * and the market are spelt.
 */
export function basisKey(exchange: string, symbol: string, account: string, paper: boolean): string {
  return JSON.stringify([venueKey(exchange), account.trim(), paper ? 'paper' : 'live', marketKey(symbol)]);
}

/** The position held under `key`. */
export function basisOf(key: string): Readonly<Basis> | undefined {
  return positions.get(key);
}

/** Takes a position known from elsewhere (the open positions) unless one is already held. */
export function seedBasis(key: string, basis: Basis): void {
  if (!positions.has(key)) positions.set(key, basis);
}

const EPSILON = 1e-9;

/**
 * A fill against the position under `key`: on the position's side (or with none) it adds at the
 * average price; on the other side it closes what it covers, and what it trades beyond the
 * position opens the other side at the fill's price. Returns what it closed, or null.
 */
export function applyFill(key: string, fill: Fill, now = Date.now()): Closed | null {
  const held = positions.get(key);
  if (!held || held.side === fill.side) {
    const qty = (held?.qty ?? 0) + fill.qty;
    positions.set(key, {
      side: fill.side,
      qty,
      price: ((held ? held.price * held.qty : 0) + fill.price * fill.qty) / qty,
      fee: (held?.fee ?? 0) + fill.fee,
      opened_ms: held?.opened_ms ?? now,
    });
    return null;
  }
  const closedQty = Math.min(fill.qty, held.qty);
  const closedPart = closedQty / held.qty;
  const fillPart = closedQty / fill.qty;
  const closed: Closed = {
    side: held.side, qty: closedQty, entry: held.price, exit: fill.price,
    fees: held.fee * closedPart + fill.fee * fillPart, opened_ms: held.opened_ms,
  };
  const left = held.qty - closedQty;
  const beyond = fill.qty - closedQty;
  if (left > held.qty * EPSILON) positions.set(key, { ...held, qty: left, fee: held.fee * (1 - closedPart) });
  else if (beyond > fill.qty * EPSILON) positions.set(key, { side: fill.side, qty: beyond, price: fill.price, fee: fill.fee * (1 - fillPart), opened_ms: now });
  else positions.delete(key);
  return closed;
}

/** The closed part's result after fees, in the market's quote, and as a percentage of its entry worth. */
export function closedResult(closed: Closed): { pnl: number; pct: number } {
  const gross = (closed.side === 'buy' ? closed.exit - closed.entry : closed.entry - closed.exit) * closed.qty;
  const pnl = gross - closed.fees;
  const worth = closed.entry * closed.qty;
  return { pnl, pct: worth === 0 ? 0 : (pnl / worth) * 100 };
}

// Positions held are the signed-in user's.
registerUserReset('costBasis', () => {
  positions = new Map();
});
