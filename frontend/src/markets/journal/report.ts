// The backend's weekly report read through a schema, and what the journal works out of it.
import { amount } from '../../core/schema';
import { z } from '../../core/zod';
import { DAY_MS } from './store';

const text = z.string().catch('');
// Figures may come as numeric text; anything else unreadable counts as none.
const num = amount.catch(0);
const numOrNull = amount.nullable().catch(null);

export const tradeSchema = z.object({
  symbol: text,
  direction: z.string().catch('long'),
  entry: numOrNull,
  exit: numOrNull,
  pnl: num,
  currency: text,
  close_ts: num,
  who: z.string().catch('you'),
  why_open: text,
  why_close: text,
  exit_code: text,
});
export type JournalTrade = z.infer<typeof tradeSchema>;

export const accountSchema = z.object({
  key: z.string(),
  label: text,
  exchange: text,
  testnet: z.boolean().catch(false),
  currency: text,
});
export type JournalAccount = z.infer<typeof accountSchema>;

function list<T>(schema: z.ZodType<T>) {
  return z.array(z.unknown()).catch([]).transform((items) => items.map((i) => schema.safeParse(i)).filter((r) => r.success).map((r) => r.data as T));
}

export const reportSchema = z.object({
  week_start: num,
  week_end: num,
  trades: list(tradeSchema),
  totals: z.array(z.object({ pnl: numOrNull, pct: numOrNull, currency: text }).catch({ pnl: null, pct: null, currency: '' })).catch([]),
  accounts: list(accountSchema),
  account: z.object({ key: text, label: text, exchange: text, testnet: z.boolean().catch(false) }).nullable().catch(null),
  active: z.boolean().catch(true),
  fills: num,
  coach: z.object({ text }).nullable().catch(null),
});
export type JournalReport = z.infer<typeof reportSchema>;

export interface JournalAnswer {
  report: JournalReport;
  inProgress: boolean;
  accountKey: string | null;
  accounts: JournalAccount[];
}

/** The answer of GET /me/journal/week, or null when it is a failure. */
export function readAnswer(value: unknown): JournalAnswer | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (v.ok !== true) return null;
  const report = reportSchema.safeParse(v.report);
  if (!report.success) return null;
  const accounts = list(accountSchema).parse(v.accounts);
  return {
    report: report.data,
    inProgress: v.in_progress === true,
    accountKey: typeof v.account_key === 'string' && v.account_key ? v.account_key : null,
    accounts: accounts.length > 0 ? accounts : report.data.accounts,
  };
}

const round2 = (n: number) => Math.round(n * 100) / 100;

export interface JournalStats {
  net: number;
  trades: number;
  wins: number;
  losses: number;
  winRate: number | null;
  profitFactor: number | null;
  avgWin: number | null;
  avgLoss: number | null;
  best: JournalTrade | null;
  worst: JournalTrade | null;
  markets: Array<{ symbol: string; trades: number; pnl: number }>;
  sources: Array<{ who: string; trades: number; pnl: number }>;
}

export function journalStats(trades: readonly JournalTrade[]): JournalStats {
  const winners = trades.filter((t) => t.pnl > 0);
  const losers = trades.filter((t) => t.pnl < 0);
  const grossWin = winners.reduce((a, t) => a + t.pnl, 0);
  const grossLoss = -losers.reduce((a, t) => a + t.pnl, 0);
  const markets = new Map<string, { symbol: string; trades: number; pnl: number }>();
  const sources = new Map<string, { who: string; trades: number; pnl: number }>();
  for (const t of trades) {
    const symbol = t.symbol.toUpperCase();
    const m = markets.get(symbol) ?? { symbol, trades: 0, pnl: 0 };
    m.trades += 1;
    m.pnl += t.pnl;
    markets.set(symbol, m);
    const s = sources.get(t.who) ?? { who: t.who, trades: 0, pnl: 0 };
    s.trades += 1;
    s.pnl += t.pnl;
    sources.set(t.who, s);
  }
  const byPnl = [...trades].sort((a, b) => b.pnl - a.pnl);
  return {
    net: round2(grossWin - grossLoss),
    trades: trades.length,
    wins: winners.length,
    losses: losers.length,
    winRate: trades.length > 0 ? (winners.length / trades.length) * 100 : null,
    profitFactor: grossLoss > 0 ? round2(grossWin / grossLoss) : null,
    avgWin: winners.length > 0 ? round2(grossWin / winners.length) : null,
    avgLoss: losers.length > 0 ? round2(-grossLoss / losers.length) : null,
    best: byPnl[0] && byPnl[0].pnl > 0 ? byPnl[0] : null,
    worst: byPnl.at(-1) && byPnl.at(-1)!.pnl < 0 ? byPnl.at(-1)! : null,
    markets: [...markets.values()].map((m) => ({ ...m, pnl: round2(m.pnl) })).sort((a, b) => Math.abs(b.pnl) - Math.abs(a.pnl)),
    sources: [...sources.values()].map((s) => ({ ...s, pnl: round2(s.pnl) })).sort((a, b) => b.trades - a.trades),
  };
}

/**
 * The day of the week (0 = Monday) a trade closed on, or null when its close time lies outside the
 * week: such a trade stays in the lists but belongs to no day of the strip.
 */
export function dayOf(trade: JournalTrade, weekStartMs: number): number | null {
  const day = Math.floor((trade.close_ts - weekStartMs) / DAY_MS);
  return day >= 0 && day <= 6 ? day : null;
}

export interface DayCell {
  day: number;
  pnl: number;
  trades: number;
}

export function dayStrip(trades: readonly JournalTrade[], weekStartMs: number): DayCell[] {
  const cells: DayCell[] = Array.from({ length: 7 }, (_, day) => ({ day, pnl: 0, trades: 0 }));
  for (const t of trades) {
    const day = dayOf(t, weekStartMs);
    if (day === null) continue;
    cells[day]!.pnl += t.pnl;
    cells[day]!.trades += 1;
  }
  return cells.map((c) => ({ ...c, pnl: round2(c.pnl) }));
}

/** A day's tint: 8 % plus 22 % of its share of the largest absolute day result. */
export function dayTint(pnl: number, cells: readonly DayCell[]): number {
  const largest = Math.max(0, ...cells.map((c) => Math.abs(c.pnl)));
  if (largest === 0 || pnl === 0) return 0;
  return 0.08 + 0.22 * (Math.abs(pnl) / largest);
}

export const isAiSource = (who: string): boolean => who !== 'you';

/** The account key of an exchange, account id and mode. */
export function accountKey(exchange: string, accountId: string | null | undefined, testnet: boolean): string {
  return `${exchange.toLowerCase()}|${accountId ?? ''}|${testnet ? 'paper' : 'live'}`;
}

/** Cumulative result by close time, from 0. */
export function runningResult(trades: readonly JournalTrade[]): Array<{ t: number; v: number }> {
  let v = 0;
  return [...trades].sort((a, b) => a.close_ts - b.close_ts).map((t) => ({ t: t.close_ts, v: round2((v += t.pnl)) }));
}
