// The dashboard's figures, computed from the account's data: cash, positions value, equity with
// live re-pricing, today's result, cost basis per symbol and the period results.
import { formatMoney, isCashAsset } from '../../core/format/money';
import { getFmt } from '../../core/i18n/store';
import type { AccountBalance, FillRow, LivePosition, LiveTrade, PaperPosition } from '../../core/bridge/types';
import type { BalanceSnapshot } from '../../core/bridge/account';

export const PRICE_SANITY_SHARE = 0.05;

function positiveFinite(n: unknown): n is number {
  return typeof n === 'number' && Number.isFinite(n) && n > 0;
}

/** A live price stands in for a reference only when both are sane and at most 5 % apart. */
export function saneLivePrice(reference: number, live: number | null | undefined): number {
  if (!positiveFinite(reference) || !positiveFinite(live)) return reference;
  return Math.abs(live - reference) <= reference * PRICE_SANITY_SHARE ? live : reference;
}

export function num(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

export function amountOf(b: AccountBalance): number {
  return num(b.free) + num(b.locked);
}

/** Worth above 0 and below $1. */
export function isDust(usdValue: unknown): boolean {
  const v = num(usdValue);
  return v > 0 && v < 1;
}

/** "USDT" when the balances hold USDT and no USD, else "USD". */
export function quoteOfBalances(balances: readonly AccountBalance[]): 'USD' | 'USDT' {
  const assets = new Set(balances.filter((b) => amountOf(b) > 0).map((b) => (b.asset ?? '').toUpperCase()));
  return assets.has('USDT') && !assets.has('USD') ? 'USDT' : 'USD';
}

/**
 * The cash figure: USD in the account currency's money form, else the number (8 decimals for BTC,
 * 2 otherwise) in the language's form, followed by the currency code.
 */
export function cashText(cash: number, code: string, accountCurrency: string): string {
  if (code === 'USD') return formatMoney(cash, accountCurrency);
  const decimals = code === 'BTC' ? 8 : 2;
  return `${getFmt().number(cash, { minimumFractionDigits: decimals, maximumFractionDigits: decimals })} ${code}`;
}

export interface HeldAsset {
  asset: string;
  qty: number;
  usdValue: number;
}

/** The non-cash, non-dust assets with a positive amount. */
export function heldAssets(balances: readonly AccountBalance[], accountCurrency?: string): HeldAsset[] {
  return balances
    .filter((b) => !isCashAsset(b.asset ?? '', accountCurrency) && amountOf(b) > 0 && !isDust(b.usd_value))
    .map((b) => ({ asset: (b.asset ?? '').toUpperCase(), qty: amountOf(b), usdValue: num(b.usd_value) }));
}

export interface ValueInputs {
  balances: readonly AccountBalance[] | null;
  /** The account's total; null when it came and could not be read (unknown). */
  totalEstimate: number | null;
  accountCurrency: string;
  margin: boolean;
  positions: readonly LivePosition[];
  /** Live prices by held asset (upper case); only used on crypto venues for spot accounts. */
  livePrices?: Readonly<Record<string, number>>;
}

// A figure with an unknown part (an amount its reader refused, null) is unknown: null, never the
// smaller sum of the parts that read.
export interface AccountValues {
  cash: number;
  positionsValue: number | null;
  positionCount: number;
  adjustment: number;
  baseEquity: number | null;
  totalEquity: number | null;
  /** positions value plus the re-pricing adjustment */
  positionsShown: number | null;
}

/** The sum of the parts, or null when one of them is unknown. */
export function sumKnown(parts: ReadonlyArray<number | null>): number | null {
  let total = 0;
  for (const part of parts) {
    if (part === null) return null;
    total += part;
  }
  return total;
}

/** A position's positive notional; null when it came and could not be read. */
export function notionalOf(p: LivePosition): number | null {
  if (p.notional === null) return null;
  const n = num(p.notional);
  return n > 0 ? n : 0;
}

export function accountValues(input: ValueInputs): AccountValues {
  const balances = input.balances ?? [];
  const cash = balances.filter((b) => isCashAsset(b.asset ?? '', input.accountCurrency)).reduce((s, b) => s + amountOf(b), 0);
  const nonCash = balances.filter((b) => !isCashAsset(b.asset ?? '', input.accountCurrency) && amountOf(b) > 0);
  const positionsValue = input.margin
    ? sumKnown(input.positions.map(notionalOf))
    : sumKnown(nonCash.map((b) => (b.usd_value === null ? null : num(b.usd_value))));
  const held = heldAssets(balances, input.accountCurrency);
  const positionCount = input.margin ? input.positions.length : held.length;
  let adjustment = 0;
  if (!input.margin && input.livePrices) {
    for (const h of held) {
      if (h.qty <= 0) continue;
      const implied = h.usdValue / h.qty;
      const live = saneLivePrice(implied, input.livePrices[h.asset]);
      adjustment += h.qty * (live - implied);
    }
  }
  const total = input.totalEstimate;
  const baseEquity = total === null ? null : total > 0 ? total : cash > 0 ? cash : total;
  const totalEquity = baseEquity !== null && baseEquity > 0 ? baseEquity + adjustment : baseEquity;
  const present = input.balances !== null;
  return {
    cash,
    positionsValue: present ? positionsValue : 0,
    positionCount,
    adjustment,
    baseEquity,
    totalEquity,
    positionsShown: !present ? 0 : positionsValue === null ? null : positionsValue + adjustment,
  };
}

export function startOfUtcDay(now: number): number {
  const d = new Date(now);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

export interface TodayInputs {
  margin: boolean;
  positions: readonly LivePosition[];
  trades: readonly LiveTrade[];
  pnlUsd: number | null | undefined;
  /** The venue's day record came but could not be read. */
  dailyUnreadable?: boolean;
  adjustment: number;
  paperUnrealized: number;
  now: number;
}

/** Today's result; null when it is unknown (a spot account's day record that could not be read). */
export function todayResult(input: TodayInputs): number | null {
  if (input.margin) {
    const since = startOfUtcDay(input.now);
    const open = sumKnown(input.positions.map((p) => (p.pnl === null ? null : num(p.pnl))));
    const realized = sumKnown(input.trades.filter((t) => num(t.timestamp_ms) >= since).map((t) => (t.realized_pnl === null ? null : num(t.realized_pnl))));
    return open === null || realized === null ? null : open + realized;
  }
  if (typeof input.pnlUsd === 'number' && Number.isFinite(input.pnlUsd)) return input.pnlUsd + input.adjustment;
  // A figure that cannot be read is unknown, never the paper figure in its place.
  if (input.dailyUnreadable || typeof input.pnlUsd === 'number') return null;
  return input.paperUnrealized;
}

export function paperUnrealized(
  positions: readonly PaperPosition[], exchange: string, marks: Readonly<Record<string, number>>,
): number {
  return positions
    .filter((p) => (p.exchange ?? '').toLowerCase() === exchange.toLowerCase())
    .reduce((s, p) => {
      const mark = positiveFinite(marks[p.symbol]) ? marks[p.symbol]! : num(p.avg_price);
      return s + (mark - num(p.avg_price)) * num(p.qty);
    }, 0);
}

export interface CostBasis {
  qty: number;
  avg: number;
}

/** Average cost per symbol from the fills in time order: buys average in, sells only reduce. */
export function costBasisFromFills(fills: readonly FillRow[]): Record<string, CostBasis> {
  const out: Record<string, CostBasis> = {};
  const sorted = [...fills].sort((a, b) => num(a.timestamp_ms) - num(b.timestamp_ms));
  for (const f of sorted) {
    const qty = num(f.qty);
    const entry = out[f.symbol] ?? { qty: 0, avg: 0 };
    if (f.side === 'sell') {
      entry.qty = Math.max(0, entry.qty - qty);
    } else if (qty > 0) {
      entry.avg = (entry.avg * entry.qty + num(f.price) * qty) / (entry.qty + qty);
      entry.qty += qty;
    }
    out[f.symbol] = entry;
  }
  return out;
}

/** The thesis of the latest buy of each symbol on the exchange that has one. */
export function thesisBySymbol(fills: readonly FillRow[], exchange: string): Record<string, string> {
  const out: Record<string, { at: number; text: string }> = {};
  for (const f of fills) {
    if (f.side !== 'buy' || !f.thesis || (f.exchange ?? '').toLowerCase() !== exchange.toLowerCase()) continue;
    const at = num(f.timestamp_ms);
    const seen = out[f.symbol];
    if (!seen || at >= seen.at) out[f.symbol] = { at, text: f.thesis };
  }
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, v.text]));
}

// -------------------------------------------------------------------------------------------
// Period results

export const JUMP_SHARE = 0.2;
export const DAY_MS = 86_400_000;

export interface BalancePoint {
  at: number;
  value: number;
}

/** Balance snapshots with a positive total, in time order. */
export function balancePoints(snapshots: readonly BalanceSnapshot[]): BalancePoint[] {
  return snapshots
    .filter((s) => s.total_usd > 0)
    .map((s) => ({ at: s.timestamp_ms, value: s.total_usd }))
    .sort((a, b) => a.at - b.at);
}

export interface TransferContext {
  /** Today's recorded net transfers (negative: money left the account). */
  netTransfersToday: number;
  /** Start of today (00:00 UTC); only falls from then on can today's transfers explain. */
  todayStart: number;
}

/**
 * Whether a move from `from` to `to` starts a new baseline. A rise above 20 % reads as a deposit.
 * A fall above 20 % is taken as a withdrawal only when today's recorded transfers explain at least
 * half of it; otherwise it is a loss and the old baseline stays, so a real drawdown shows.
 */
export function rebaselines(from: number, to: number, at: number, transfers?: TransferContext): boolean {
  if (Math.abs(to - from) <= from * JUMP_SHARE) return false;
  if (to > from) return true;
  if (!transfers || at < transfers.todayStart) return false;
  const fall = from - to;
  return -transfers.netTransfersToday >= fall / 2;
}

/** The start value of a period over the points (time order), or null when there is none. */
export function periodStart(
  points: readonly BalancePoint[], current: number | null, transfers?: TransferContext,
): number | null {
  if (points.length === 0) return null;
  let start = points[0]!.value;
  for (let i = 1; i < points.length; i += 1) {
    const prev = points[i - 1]!;
    const next = points[i]!;
    if (rebaselines(prev.value, next.value, next.at, transfers)) start = next.value;
  }
  const newest = points[points.length - 1]!.value;
  if (current !== null && Number.isFinite(current) && rebaselines(newest, current, Number.POSITIVE_INFINITY, transfers)) {
    start = current;
  }
  return start > 0 ? start : null;
}

export interface PeriodResult {
  amount: number;
  pct: number;
}

export function periodResult(
  points: readonly BalancePoint[], equity: number, since: number, transfers?: TransferContext,
): PeriodResult | null {
  const inside = points.filter((p) => p.at >= since);
  const start = periodStart(inside, equity, transfers);
  if (start === null) return null;
  const amount = equity - start;
  return { amount, pct: (amount / start) * 100 };
}
