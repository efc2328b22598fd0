// The Sentinel's feed: closed and open hunter trades, money kept safe, plan changes and the
// account's own trade actions, newest first. The live screen and the Sentinel's conversation list it.
import { isObject } from '../../core/bridge/http';
import { marketCoin } from '../../core/bridge/symbols';
import type { SentinelRecord } from '../record';
import type { SentinelActivityItem } from '../store';

/** The coin a symbol is shown as: "BTC" for "BTC/USDT", "EURUSD" for a currency pair or metal. */
export function shownCoin(symbol: unknown): string {
  return typeof symbol === 'string' ? marketCoin(symbol) : '';
}

export type FeedDetail =
  | { type: 'bought'; price: number; rise?: number; look?: number }
  | { type: 'stopped'; price: number | null }
  | { type: 'text'; text: string }
  | { type: 'timeUp' | 'targetHit' | 'stopAfter'; price: number; secs: number }
  | { type: 'kept' }
  | { type: 'said'; text: string; by: string }
  | { type: 'side'; side: string };

export interface FeedEntry {
  kind: 'buy' | 'won' | 'lost' | 'trade' | 'safe' | 'plan';
  coin: string;
  detail: FeedDetail;
  amount: number | null;
  at: number;
  open?: { symbol: string; qty: number; entry: number };
  undoAt?: string;
  changes?: Array<{ key: string; from: unknown; to: unknown }>;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
export function timeMs(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  const ms = typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(ms) ? ms : null;
}
const objects = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObject) : []);

/** The run's start in ms (its start, else its arm time), or null. */
export function runStartMs(record: SentinelRecord): number | null {
  return timeMs(record.runStartedAt) ?? timeMs(record.armedAt);
}

function buyEntry(p: Record<string, unknown>, openedAt: number, open: boolean): FeedEntry | null {
  const entry = num(p.entry);
  const qty = num(p.qty);
  if (entry === null || qty === null) return null;
  const detail: FeedDetail = { type: 'bought', price: entry };
  const rise = num(p.rise);
  if (rise !== null) {
    detail.rise = rise;
    const look = num(p.look) ?? num(p.lookMinutes);
    if (look !== null) detail.look = look;
  }
  const out: FeedEntry = { kind: 'buy', coin: shownCoin(p.symbol), detail, amount: entry * qty, at: openedAt };
  if (open) out.open = { symbol: String(p.symbol ?? ''), qty, entry };
  return out;
}

export function sentinelFeed(record: SentinelRecord, activity: readonly SentinelActivityItem[], limit = 40): FeedEntry[] {
  const out: FeedEntry[] = [];
  const hunter = isObject(record.hunter) ? record.hunter : {};
  for (const r of objects(hunter.results)) {
    const closedAt = timeMs(r.closedAt);
    if (closedAt === null) continue;
    const openedAt = timeMs(r.openedAt);
    if (openedAt !== null) {
      const buy = buyEntry(r, openedAt, false);
      if (buy) out.push(buy);
    }
    const pnl = num(r.pnl) ?? num(r.ret);
    const exit = num(r.exit);
    const secs = openedAt === null ? 0 : Math.max(1, Math.round((closedAt - openedAt) / 1000));
    let detail: FeedDetail;
    if (r.why === 'stopped') detail = { type: 'stopped', price: exit };
    else if (exit === null) detail = { type: 'text', text: '' };
    else if (r.why === 'time') detail = { type: 'timeUp', price: exit, secs };
    else if (r.why === 'target') detail = { type: 'targetHit', price: exit, secs };
    else detail = { type: 'stopAfter', price: exit, secs };
    out.push({ kind: pnl === null || pnl >= 0 ? 'won' : 'lost', coin: shownCoin(r.symbol), detail, amount: num(r.pnl), at: closedAt });
  }
  for (const p of objects(hunter.positions)) {
    const openedAt = timeMs(p.openedAt);
    if (openedAt === null) continue;
    const buy = buyEntry(p, openedAt, true);
    if (buy) out.push(buy);
  }
  const kept = isObject(record.keptSafe) ? record.keptSafe : {};
  for (const m of objects(kept.moves)) {
    const at = timeMs(m.at);
    if (at !== null) out.push({ kind: 'safe', coin: '', detail: { type: 'kept' }, amount: num(m.amount), at });
  }
  for (const c of objects(record.tradingPlanHistory)) {
    const at = timeMs(c.at);
    if (at === null) continue;
    const entry: FeedEntry = {
      kind: 'plan', coin: '', amount: null, at,
      detail: { type: 'said', text: typeof c.said === 'string' ? c.said : '', by: typeof c.by === 'string' ? c.by : 'user' },
      changes: objects(c.changes).map((x) => ({ key: String(x.key ?? ''), from: x.from, to: x.to })),
    };
    if (c.before !== undefined && c.before !== null) entry.undoAt = String(c.at);
    out.push(entry);
  }
  const trades = out.filter((e) => e.kind === 'buy' || e.kind === 'won' || e.kind === 'lost');
  for (const a of activity) {
    if (a.type !== 'action') continue;
    const title = typeof a.title === 'string' ? a.title : '';
    if (/kept safe/i.test(title)) continue;
    const at = timeMs(a.timestamp);
    if (at === null) continue;
    const coin = shownCoin(a.symbol ?? title.split(/\s+/).find((w) => /[A-Z]{2,}/.test(w)) ?? '');
    if (trades.some((e) => e.coin === coin && Math.abs(e.at - at) <= 90_000)) continue;
    const pnl = num(a.pnlUsd);
    const side = typeof a.side === 'string' && a.side ? a.side : /\b(bought|buy)\b/i.test(title) ? 'buy' : 'sell';
    const kind = pnl !== null && pnl > 0.005 ? 'won' : pnl !== null && pnl < -0.005 ? 'lost' : side === 'buy' ? 'buy' : 'trade';
    out.push({ kind, coin, detail: { type: 'side', side }, amount: pnl, at });
  }
  const start = runStartMs(record);
  return out
    .filter((e) => start === null || e.at >= start - 1_000)
    .sort((a, b) => b.at - a.at)
    .slice(0, limit);
}
