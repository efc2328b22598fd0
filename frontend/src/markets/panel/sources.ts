// The market panel's rules: which connection is shown, which local fills belong to it, which
// venues have no trade list of their own, the chart's default symbol, the spot holdings drawn as
// positions, and how many history rows fit.
import { lacksVenueHistory, type TradeNote } from '../../core/attribution';
import { getFmt } from '../../core/i18n/store';
import type { AccountBalance, FillRow, LiveTrade } from '../../core/bridge/types';
import type { AssetClass } from '../../core/venues';
import { sameUser, userTag } from '../../core/userChange';
import { isConnectionActive, type ExchangeConnection } from '../../exchanges/connections';

/** The active exchange, account and mode's connection, else the exchange's first, else none. */
export function activeConnection(connected: readonly ExchangeConnection[], exchange: string, accountId: string, paper: boolean): ExchangeConnection | null {
  if (!exchange) return null;
  return connected.find((c) => isConnectionActive(c, exchange, accountId, paper))
    ?? connected.find((c) => (c.exchange ?? '').toLowerCase() === exchange.toLowerCase()) ?? null;
}

/** The account key the venue reads are asked with. */
export function panelAccountKey(connection: ExchangeConnection | null, activeAccountId: string): string {
  return connection?.accountId || connection?.exchangeKey || activeAccountId || '';
}

function venueBase(exchange: string): string {
  return exchange.toLowerCase().replace(/[-_][^-_]*$/, '');
}

/** Same venue: exactly, case-insensitively, or after cutting a "-" or "_" suffix. */
export function sameVenue(fillExchange: string, active: string): boolean {
  if (fillExchange === active) return true;
  const a = fillExchange.toLowerCase();
  const b = active.toLowerCase();
  return a === b || venueBase(a) === venueBase(b);
}

/** Local fills of the active venue in the current mode (a fill without the flag counts as paper). */
export function localFillsFor(fills: readonly FillRow[], exchange: string, paper: boolean): FillRow[] {
  return fills.filter((f) => sameVenue(f.exchange ?? '', exchange) && (f.paper_mode ?? true) === paper);
}

export interface HistoryOptions {
  exchangeAuthoritative: boolean;
  noVenueHistory: boolean;
  notes: TradeNote[];
}

/**
 * The venue's list is the whole truth only for a live account: paper fills are the shell's own and
 * never reach a venue, so in paper mode they always show.
 */
export function historyOptions(connection: ExchangeConnection | null, exchange: string, testnet: boolean, paper: boolean, notes: readonly TradeNote[]): HistoryOptions {
  return {
    exchangeAuthoritative: connection !== null && !paper,
    noVenueHistory: lacksVenueHistory(exchange, connection, testnet),
    notes: notes.filter((n) => !n.exchange || (n.testnet ?? false) === testnet),
  };
}

// As many trades as the panel asks the venue for.
const KEPT_TRADES = 50;

/**
 * The venue's trades per exchange, account and mode, merged over the answers by id, newest first:
 * a trade once seen stays, so an answer that comes back empty or shorter (a venue's hiccup) never
 * shrinks the history between polls.
 */
export class TradeMemory {
  private last = new Map<string, LiveTrade[]>();
  private owner = userTag();
  /** `asked`: the user tag taken when the trades were asked for; a late answer of another user is not kept. */
  keep(key: string, trades: readonly LiveTrade[], asked: number = userTag()): LiveTrade[] {
    if (!sameUser(asked)) return [...trades];
    // The trades kept are the previous user's once the user changed, even for the same venue account.
    if (!sameUser(this.owner)) {
      this.last.clear();
      this.owner = userTag();
    }
    const byId = new Map<string, LiveTrade>();
    for (const t of this.last.get(key) ?? []) byId.set(String(t.id), t);
    for (const t of trades) byId.set(String(t.id), t);
    const merged = [...byId.values()].sort((a, b) => b.timestamp_ms - a.timestamp_ms).slice(0, KEPT_TRADES);
    if (merged.length > 0) this.last.set(key, merged);
    return [...merged];
  }
  clear(): void {
    this.last.clear();
  }
}

export const DEFAULT_SYMBOL: Record<AssetClass, string> = { crypto: 'BTC/USD', forex: 'EUR/USD', stocks: 'SPY' };

const CRYPTO = ['BTC', 'ETH', 'SOL', 'BNB', 'XRP', 'DOGE', 'ADA', 'AVAX', 'DOT', 'LINK', 'MATIC', 'UNI', 'LTC', 'ATOM', 'NEAR', 'ARB', 'OP', 'APT', 'SUI', 'PEPE'];
const FOREX = ['EUR/USD', 'GBP/USD', 'USD/JPY', 'AUD/USD', 'USD/CAD', 'NZD/USD', 'USD/CHF', 'EUR/GBP', 'EUR/JPY', 'GBP/JPY'];
const STOCKS = ['AAPL', 'TSLA', 'NVDA', 'MSFT', 'AMZN', 'GOOGL', 'META', 'AMD', 'SPY', 'QQQ'];

export function symbolSuggestions(assetClass: AssetClass, shown: readonly string[]): string[] {
  const base = assetClass === 'forex' ? FOREX : assetClass === 'stocks' ? STOCKS : CRYPTO.map((c) => `${c}/USD`);
  const out = [...base];
  for (const s of shown) if (s && !out.includes(s)) out.push(s);
  return out;
}

const CASH = new Set(['USDT', 'BUSD', 'USDC', 'USD', 'FDUSD', 'TUSD', 'EUR', 'GBP']);

export interface SpotPosition {
  symbol: string;
  qty: number;
  entry_price: number | null;
  opened_at_ms: number;
}

/** Every non-cash balance as a "{asset}/USDT" position; the chart's base asset gets its entry price. */
export function spotPositions(balances: readonly AccountBalance[], chartBase: string, entry: number | null, now: number): SpotPosition[] {
  return balances
    .filter((b) => b.free + b.locked > 0 && !CASH.has(b.asset.toUpperCase()))
    .map((b) => ({
      symbol: `${b.asset.toUpperCase()}/USDT`, qty: b.free + b.locked, opened_at_ms: now,
      entry_price: b.asset.toUpperCase() === chartBase.toUpperCase() ? entry : null,
    }));
}

export const ROW_PX = 37;
const MORE_PX = 33;

/** Rows shown when `total` rows exist and the list is `height` pixels high (unmeasured: 5 fit). */
export function visibleRows(total: number, height: number | null): { shown: number; more: number } {
  const fitting = height === null ? 5 : Math.floor(height / ROW_PX);
  if (total <= fitting) return { shown: total, more: 0 };
  const shown = Math.max(1, Math.floor((fitting * ROW_PX - MORE_PX) / ROW_PX));
  return { shown, more: total - shown };
}

/** Quantities: at most 2 decimals from 1000, 4 from 1, 6 below; trailing zeros removed; the language's decimal mark. */
export function formatQty(qty: number): string {
  const abs = Math.abs(qty);
  const decimals = abs >= 1000 ? 2 : abs >= 1 ? 4 : 6;
  return getFmt().number(Number(qty.toFixed(decimals)), { maximumFractionDigits: decimals, useGrouping: false });
}

export function matchesFill(row: { symbol: string; side: string; exchange: string }, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  return !f || [row.symbol, row.side, row.exchange].some((v) => (v ?? '').toLowerCase().includes(f));
}

export function matchesActivity(item: { asset?: string | null; type: string; side?: string | null; counter_asset?: string | null }, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  return !f || [item.asset, item.type, item.side, item.counter_asset].some((v) => (v ?? '').toLowerCase().includes(f));
}
