// Account queries that take their data from the /live socket while it carries the account, and
// poll (slowly) only as a fallback. The readers turn a socket entry into the query's result with
// the polled data's own readers: a row missing what it is drawn from is left out and reported once,
// a figure that does not read is unknown (null) and reported, never 0 and never a crash.
import { useEffect, useMemo } from 'react';
import { usePolledQuery, type PolledQuery } from '../../core/bridge/queries';
import { readAccountTotal, readBalances, readLiveOrders, readLivePositions, unreadableCount } from '../../core/bridge/account';
import type { AccountBalance, DailyPnl, ExchangeAccountSummary, LiveOrder, LivePosition } from '../../core/bridge/types';
import { matchLiveAccountKey, subscribeLiveAccount, useLiveSocket, type LiveAccountEntry } from '../../core/live';
import { amount, readRecord } from '../../core/schema';
import { z } from '../../core/zod';

export const LIVE_FALLBACK_POLL_MS = 30_000;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function s(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

export function accountFromLiveSnapshot(entry: LiveAccountEntry | undefined): ExchangeAccountSummary | null {
  const snap = entry?.snapshot;
  if (!isObj(snap) || !Array.isArray(snap.balances)) return null;
  // The same reading as the polled account: a balance that names no asset is left out and reported.
  const balances: AccountBalance[] = readBalances(snap.balances);
  const total = readAccountTotal(snap);
  const out: ExchangeAccountSummary = { ...snap, balances, total_usd_estimate: total, can_trade: snap.can_trade !== false };
  const unreadable = unreadableCount(snap.balances, balances);
  if (unreadable > 0) out.unreadable_balances = unreadable;
  else delete out.unreadable_balances;
  const currency = s(snap.currency).trim().toUpperCase();
  if (currency) out.currency = currency;
  else delete out.currency;
  return out;
}

export function ordersFromLiveSnapshot(entry: LiveAccountEntry | undefined): LiveOrder[] | null {
  const open = entry?.openOrders;
  if (!Array.isArray(open)) return null;
  // An order without a symbol, a side or a quantity is not drawn as one of nothing: it is left out,
  // reported, and counted by unreadableLiveOrders.
  return readLiveOrders(open).map((o) => ({
    ...o,
    side: o.side.toLowerCase() === 'sell' ? 'sell' : 'buy',
    type: o.type || 'limit',
    trigger_price: o.trigger_price ?? null,
    status: o.status || 'open',
  }));
}

export interface CountedOrders {
  orders: LiveOrder[];
  /** Orders sent that could not be read and are not listed. */
  unreadable: number;
}

/** The socket's open orders with the count of those left out (none when it carries no list). */
export function countedOrdersFromLiveSnapshot(entry: LiveAccountEntry | undefined): CountedOrders | null {
  const orders = ordersFromLiveSnapshot(entry);
  return orders === null ? null : { orders, unreadable: unreadableCount(entry?.openOrders, orders) };
}

export function positionsFromLiveSnapshot(entry: LiveAccountEntry | undefined, exchange: string): LivePosition[] | null {
  const snap = entry?.snapshot;
  if (!isObj(snap) || !Array.isArray(snap.positions)) return null;
  // The older names of the average price and the profit are read too.
  const named = snap.positions.map((p) => (isObj(p) ? { ...p, avg_price: p.avg_price ?? p.open_price, pnl: p.pnl ?? p.unrealized_pnl } : p));
  return readLivePositions(named).map((p) => ({
    ...p,
    exchange,
    side: p.side.toLowerCase() === 'sell' ? 'sell' : 'buy',
  }));
}

export interface CountedPositions {
  positions: LivePosition[];
  /** Positions sent that could not be read and are not listed. */
  unreadable: number;
}

/** The socket's positions with the count of those left out (none when it carries no list). */
export function countedPositionsFromLiveSnapshot(entry: LiveAccountEntry | undefined, exchange: string): CountedPositions | null {
  const positions = positionsFromLiveSnapshot(entry, exchange);
  const sent = isObj(entry?.snapshot) ? entry.snapshot.positions : undefined;
  return positions === null ? null : { positions, unreadable: unreadableCount(sent, positions) };
}

// Transfers not sent are none; a P&L or transfers that are no amount make the socket's figure
// unreadable (reported once), and the polled one shows: a money figure is never read as 0.
const liveTransfersSchema = z.looseObject({
  pnl_usd: amount.nullable().optional().transform((v) => v ?? null),
  net_transfers_usd: amount.optional().transform((v) => v ?? 0),
});

export function dailyPnlFromLiveSnapshot(entry: LiveAccountEntry | undefined): DailyPnl | null {
  const snap = entry?.snapshot;
  if (!isObj(snap) || !isObj(snap.daily_pnl)) return null;
  const d = snap.daily_pnl;
  const transfers = readRecord(d, liveTransfersSchema, 'live daily P&L');
  if (transfers === null) return null;
  const method = d.method === 'native' || d.method === 'adjusted_delta' ? d.method : 'unavailable';
  return { pnl_usd: transfers.pnl_usd, method, net_transfers_usd: transfers.net_transfers_usd };
}

export type LiveReader<T> = (entry: LiveAccountEntry | undefined) => T | null;

export interface LiveAccountQueryOptions<T> {
  loader: () => Promise<T>;
  periodMs: number;
  deps: readonly unknown[];
  /** The account's key on the socket; null: plain polling. */
  liveKey: string | null;
  reader: LiveReader<T>;
  /** When false, neither polling nor the socket's data. */
  enabled?: boolean;
}

function entryFor(accounts: Record<string, LiveAccountEntry>, key: string): LiveAccountEntry | undefined {
  const found = matchLiveAccountKey(accounts, key);
  return found === null ? undefined : accounts[found];
}

/**
 * A polled query whose data comes from the socket while it is healthy for the key and holds an
 * entry; its own poll then slows to every 30 s and its error and first-load flag read as none.
 */
export function useLiveAccountQuery<T>({ loader, periodMs, deps, liveKey, reader, enabled = true }: LiveAccountQueryOptions<T>): PolledQuery<T> {
  const healthy = useLiveSocket((st) => (liveKey && enabled ? st.isHealthy(liveKey) : false));
  const entry = useLiveSocket((st) => (liveKey && enabled ? entryFor(st.accounts, liveKey) : undefined));
  const fromSocket = healthy && entry !== undefined;
  // Read once per socket entry: a new result on every render would render every row again.
  const live = useMemo(() => (fromSocket ? reader(entry) : null), [fromSocket, entry, reader]);

  useEffect(() => {
    if (!liveKey || !enabled) return undefined;
    return subscribeLiveAccount(liveKey);
  }, [liveKey, enabled]);

  const polled = usePolledQuery<T | null>(
    enabled ? loader : async () => null,
    fromSocket ? LIVE_FALLBACK_POLL_MS : periodMs,
    [...deps, enabled],
  );
  // A part the socket has not sent yet (the orders before their first message) keeps the polled data.
  if (fromSocket) return { data: live ?? polled.data, error: null, loading: false, refresh: polled.refresh };
  return polled as PolledQuery<T>;
}
