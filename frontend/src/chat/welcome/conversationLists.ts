// Which conversations the welcome screen and the history list show, and how they are grouped.
import type { Session } from '../../agent/sessions';
import { sessionBelongsToAccount, type AccountConnection } from '../../core/attribution';
import { venueDisplayName } from '../../core/venues';

/** Worth keeping: it had a turn, a Sentinel or an Auto Mode run. */
export function worthListing(s: Session, hasRun = false): boolean {
  return s.turns > 0 || s.hasSentinel === true || s.hasInsomniaRun === true || hasRun;
}

/** Up to four of the active account's conversations (or the current mode's when no account is known). */
export function recentConversations(
  sessions: readonly Session[], active: AccountConnection | null, connections: readonly AccountConnection[], paperMode: boolean,
): Session[] {
  const mode = paperMode ? 'paper' : 'live';
  return sessions
    .filter((s) => worthListing(s))
    .filter((s) => (active ? sessionBelongsToAccount(s, active, connections) : !s.mode || s.mode === mode))
    .sort((a, b) => b.last_active_ms - a.last_active_ms)
    .slice(0, 4);
}

export type DayGroup = 'today' | 'yesterday' | 'week' | 'month' | 'older';
export const DAY_GROUPS: readonly DayGroup[] = ['today', 'yesterday', 'week', 'month', 'older'];

/** Calendar days between the local day of `ms` and today's local midnight. */
export function dayGroup(ms: number, now: number): DayGroup {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const that = new Date(ms);
  that.setHours(0, 0, 0, 0);
  const days = Math.round((midnight.getTime() - that.getTime()) / 86_400_000);
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 7) return 'week';
  if (days < 30) return 'month';
  return 'older';
}

export interface AccountOption {
  key: string;
  label: string;
  paper: boolean;
}

export function conversationAccountKey(exchange: string, paper: boolean, accountId: string | null | undefined): string {
  return `${exchange.toLowerCase()}:${paper ? 'paper' : 'live'}:${accountId || 'default'}`;
}

export function accountOptions(connections: readonly AccountConnection[]): AccountOption[] {
  const out: AccountOption[] = [];
  for (const c of connections) {
    const key = conversationAccountKey(c.exchange, Boolean(c.testnet), c.accountId || c.exchangeKey);
    if (out.some((o) => o.key === key)) continue;
    out.push({ key, label: c.accountName || venueDisplayName(c.exchange), paper: Boolean(c.testnet) });
  }
  return out;
}

export type HistorySort = 'recent' | 'oldest' | 'name';

export interface HistoryQuery {
  search: string;
  account: string;
  sort: HistorySort;
}

export function historyRows(
  sessions: readonly Session[], query: HistoryQuery, connections: readonly AccountConnection[], runOf: (s: Session) => boolean = () => false,
): Session[] {
  const needle = query.search.trim().toLowerCase();
  const account = query.account === 'all' ? null : connections.find((c) => conversationAccountKey(c.exchange, Boolean(c.testnet), c.accountId || c.exchangeKey) === query.account) ?? null;
  const rows = sessions
    .filter((s) => worthListing(s, runOf(s)))
    .filter((s) => !needle || (s.title ?? '').toLowerCase().includes(needle))
    .filter((s) => query.account === 'all' || (account !== null && sessionBelongsToAccount(s, account, connections)));
  if (query.sort === 'name') return rows.sort((a, b) => (a.title ?? '').localeCompare(b.title ?? ''));
  return rows.sort((a, b) => (query.sort === 'recent' ? b.last_active_ms - a.last_active_ms : a.last_active_ms - b.last_active_ms));
}

export function groupByDay(rows: readonly Session[], now: number): Array<{ group: DayGroup; rows: Session[] }> {
  const out: Array<{ group: DayGroup; rows: Session[] }> = [];
  for (const g of DAY_GROUPS) {
    const of = rows.filter((s) => dayGroup(s.last_active_ms, now) === g);
    if (of.length > 0) out.push({ group: g, rows: of });
  }
  return out;
}
