// Joins the backend's trade notes to the fills of the trade history (who placed a trade, why, why
// it was closed, whether the exit hit a stop or a target), merges the venue's trades with the
// local fills, and decides whether a conversation belongs to an account.
import { backendGetJson, backendPostJson, isObject } from './bridge/http';
import type { FillRow, LiveTrade } from './bridge/types';
import { readSymbol } from './bridge/symbols';
import { getFmt, translate } from './i18n';
import { amount, optionalAmount, optionalFlag, optionalNullableText, readList, readRecord } from './schema';
import { z } from './zod';

export interface TradeNote {
  id: string | number;
  kind: string;
  symbol: string;
  created_ms: number;
  order_id?: string | number | null;
  trade_id?: string | number | null;
  side?: string | null;
  exchange?: string | null;
  fill_ts?: number | null;
  reason?: string | null;
  stop_loss?: number | null;
  take_profit?: number | null;
  target?: number | null;
  strategy?: string | null;
  origin?: string | null;
  testnet?: boolean | null;
}

export interface MatchRecord {
  id?: string | null;
  order_id?: string | null;
  symbol: string;
  side: string;
  ts: number;
  price: number;
  exchange?: string | null;
}

export type ExitCode = 'stop_loss_hit' | 'take_profit_hit';

export interface Attribution {
  note?: TradeNote;
  opened_by?: TradeNote;
  exit?: ExitCode;
}

export interface Label {
  key: string;
  english: string;
}

export interface HistoryRow {
  id: number | string;
  side: string;
  symbol: string;
  qty: number;
  price: number;
  ts: string;
  exchange: string;
  trigger_type: string | null;
  thesis?: string | null;
  trade_id?: string;
  ts_ms?: number;
  placed_by?: Label;
  close_reason?: string;
  exit_code?: ExitCode;
  opened_reason?: string;
  retrospective?: string;
  /** Placed here, not yet on the venue's own list. */
  provisional?: boolean;
}

export interface AccountConnection {
  exchange: string;
  testnet?: boolean | null;
  accountId?: string | null;
  exchangeKey?: string | null;
  accountName?: string | null;
  connection_type?: string | null;
  first_connected_at?: string | number | null;
}

const NOTE_WINDOW_MS = 600_000;
const VENUE_MATCH_WINDOW_MS = 300_000;
const LEVEL_TOLERANCE = 0.006;
const FIRST_CONNECTION_GRACE_MS = 60_000;
const NOTE_DAYS = 90;
const NOTE_LIMIT = 1000;
const DAY_MS = 86_400_000;

function baseVenue(exchange: string | null | undefined): string {
  return (exchange ?? '').toLowerCase().split(/[:#]/)[0] ?? '';
}

function symbolKey(symbol: string | null | undefined): string {
  return (symbol ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '');
}

function noteTime(note: TradeNote): number {
  return typeof note.fill_ts === 'number' ? note.fill_ts : note.created_ms;
}

// A note without its kind, symbol or time cannot be matched to a fill: skipped and reported once.
const noteId = z.union([z.string(), z.number()]);
const tradeNoteSchema = z.object({
  id: noteId.catch(''),
  kind: z.string(),
  symbol: z.string(),
  created_ms: amount,
  order_id: noteId.nullable().optional().catch(undefined),
  trade_id: noteId.nullable().optional().catch(undefined),
  side: optionalNullableText,
  exchange: optionalNullableText,
  fill_ts: optionalAmount,
  reason: optionalNullableText,
  stop_loss: optionalAmount,
  take_profit: optionalAmount,
  target: optionalAmount,
  strategy: optionalNullableText,
  origin: optionalNullableText,
  testnet: optionalFlag.or(z.null()).catch(undefined),
});

function present<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T;
}

/** The readable notes of a list from outside. */
export function readTradeNotes(value: unknown): TradeNote[] {
  return readList(value, tradeNoteSchema, 'trade notes').map(present);
}

export async function listTradeNotes(days = NOTE_DAYS): Promise<TradeNote[]> {
  const since = Date.now() - days * DAY_MS;
  try {
    const reply = await backendGetJson(`/me/trade-notes?since=${since}&limit=${NOTE_LIMIT}`);
    return isObject(reply) ? readTradeNotes(reply.notes) : [];
  } catch {
    return [];
  }
}

export async function saveTradeNote(note: Record<string, unknown>): Promise<TradeNote | null> {
  const reply = await backendPostJson('/me/trade-notes', note);
  if (!isObject(reply) || !isObject(reply.note)) return null;
  const saved = readRecord(reply.note, tradeNoteSchema, 'saved trade note');
  return saved ? present(saved) : null;
}

/** Whether a price sits within 0.6 % of a level. */
function nearLevel(price: number, level: number | null | undefined): boolean {
  return typeof level === 'number' && level !== 0 && Math.abs(price - level) / level <= LEVEL_TOLERANCE;
}

/** What the passes compare of a note, worked out once per call. */
interface NoteFacts {
  note: TradeNote;
  key: string;
  venue: string | null;
  time: number;
}

function facts(note: TradeNote): NoteFacts {
  return { note, key: symbolKey(note.symbol), venue: note.exchange ? baseVenue(note.exchange) : null, time: noteTime(note) };
}

/**
 * Notes grouped by a value of theirs as text (ids arrive as texts or numbers depending on the
 * venue), each group in the list's order; notes without the value are left out.
 */
function groupBy(list: readonly NoteFacts[], by: (f: NoteFacts) => unknown): Map<string, NoteFacts[]> {
  const groups = new Map<string, NoteFacts[]>();
  for (const f of list) {
    const value = by(f);
    if (value === null || value === undefined || value === '') continue;
    const key = String(value);
    const group = groups.get(key);
    if (group) group.push(f);
    else groups.set(key, [f]);
  }
  return groups;
}

export function attributeFills(records: readonly MatchRecord[], notes: readonly TradeNote[]): Attribution[] {
  const out: Attribution[] = records.map(() => ({}));
  const all = notes.map(facts);
  const candidates = all.filter((f) => f.note.kind === 'open' || f.note.kind === 'close');
  const used = new Set<TradeNote>();
  const keys = records.map((r) => symbolKey(r.symbol));
  const venues = records.map((r) => (r.exchange ? baseVenue(r.exchange) : null));
  const compatible = (f: NoteFacts, i: number) => f.venue === null || venues[i] === null || f.venue === venues[i];

  // Partial fills of one order share the order's note.
  const byOrder = groupBy(candidates, (f) => f.note.order_id);
  records.forEach((record, i) => {
    if (!record.order_id) return;
    const found = byOrder.get(String(record.order_id))?.find((f) => compatible(f, i));
    if (!found) return;
    out[i]!.note = found.note;
    used.add(found.note);
  });

  // Closest pairs first, each note to one fill. Only notes of the fill's symbol can pair with it.
  const bySymbol = groupBy(candidates, (f) => f.key);
  const order = new Map(candidates.map((f, j) => [f, j]));
  const pairs: Array<{ record: number; note: NoteFacts; rank: number; distance: number }> = [];
  records.forEach((record, i) => {
    if (out[i]!.note) return;
    for (const f of bySymbol.get(keys[i]!) ?? []) {
      if (used.has(f.note) || (record.order_id && f.note.order_id)) continue;
      if (f.note.side && f.note.side !== record.side) continue;
      if (!compatible(f, i)) continue;
      const distance = Math.abs(f.time - record.ts);
      if (distance <= NOTE_WINDOW_MS) pairs.push({ record: i, note: f, rank: order.get(f)!, distance });
    }
  });
  pairs.sort((a, b) => a.distance - b.distance || a.record - b.record || a.rank - b.rank);
  for (const pair of pairs) {
    if (out[pair.record]!.note || used.has(pair.note.note)) continue;
    out[pair.record]!.note = pair.note.note;
    used.add(pair.note.note);
  }

  const byTrade = groupBy(all, (f) => f.note.trade_id);
  records.forEach((record, i) => {
    if (out[i]!.note || !record.id) return;
    const found = byTrade.get(String(record.id))?.find((f) => f.key === keys[i]);
    if (found) out[i]!.note = found.note;
  });

  // Per symbol, oldest first: the opener is the newest one before the fill.
  const openers = groupBy(all.filter((f) => f.note.kind === 'open').sort((a, b) => a.time - b.time), (f) => f.key);
  records.forEach((record, i) => {
    const attribution = out[i]!;
    if (attribution.note && attribution.note.kind !== 'close') return;
    const group = openers.get(keys[i]!) ?? [];
    let opener: TradeNote | undefined;
    for (let k = group.length - 1; k >= 0; k -= 1) {
      const f = group[k]!;
      if (f.time >= record.ts) continue;
      if (!f.note.side || f.note.side === record.side || !compatible(f, i)) continue;
      opener = f.note;
      break;
    }
    if (!opener) return;
    attribution.opened_by = opener;
    if (attribution.note || !(record.price > 0)) return;
    if (nearLevel(record.price, opener.stop_loss)) attribution.exit = 'stop_loss_hit';
    else if (nearLevel(record.price, opener.take_profit ?? opener.target)) attribution.exit = 'take_profit_hit';
  });
  return out;
}

export function placedByLabel(note: TradeNote | null | undefined): Label | null {
  if (!note) return null;
  if (note.strategy === 'kill_switch') return { key: 'journal.by_kill_switch', english: 'Flatten All' };
  if (note.origin === 'sentinel') return { key: 'journal.by_sentinel', english: 'Didizaza Duvizeze' };
  if (note.origin === 'auto_mode') return { key: 'journal.by_auto_mode', english: 'Auto Mode' };
  if (note.origin === 'you') return { key: 'journal.by_you', english: 'You' };
  return { key: 'journal.by_agent', english: 'Your agent' };
}

export function annotateHistoryRows<R extends HistoryRow>(rows: readonly R[], records: readonly MatchRecord[], notes: readonly TradeNote[]): R[] {
  if (notes.length === 0) return [...rows];
  const attributions = attributeFills(records, notes);
  return rows.map((row, i) => {
    const { note, opened_by: openedBy, exit } = attributions[i] ?? {};
    if (!note && !openedBy && !exit) return row;
    const copy: R = { ...row };
    if (note?.reason) {
      if (note.kind === 'close') copy.close_reason = note.reason;
      else if (!copy.thesis) copy.thesis = note.reason;
    }
    const label = placedByLabel(note ?? openedBy);
    if (label) copy.placed_by = label;
    if (exit) copy.exit_code = exit;
    if (openedBy?.reason) copy.opened_reason = openedBy.reason;
    return copy;
  });
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** How long ago `t` was, seen at `now` (a view passes the shared clock's time, so the text advances). */
export function relativeFillTime(t: number, now = Date.now()): string {
  const age = now - t;
  if (age < 60_000) return translate('time.just_now', 'just now');
  if (age < 3_600_000) return `${Math.floor(age / 60_000)}${translate('time.m_ago', 'm ago')}`;
  const fmt = getFmt();
  const when = new Date(t);
  const time = fmt.time(when, { hour: '2-digit', minute: '2-digit' });
  const today = new Date(now);
  if (sameLocalDay(when, today)) return time;
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameLocalDay(when, yesterday)) return translate('history.yesterday_at', 'yest · {time}', { time });
  return fmt.date(when, { month: 'short', day: 'numeric' });
}

/** A pair as base/quote in any venue's form (BTC-USDT, EUR_USD, XBTUSD); a symbol naming no quote as it is. */
export function splitPairSymbol(symbol: string): string {
  if (!symbol || symbol.includes('/')) return symbol;
  const read = readSymbol(symbol);
  if (!read?.quote || read.suffix !== null) return symbol;
  const pair = `${read.base}/${read.quote}`;
  return symbol === symbol.toLowerCase() ? pair.toLowerCase() : pair;
}

function rowFromFill(fill: FillRow): HistoryRow {
  const row: HistoryRow = {
    id: fill.id, side: fill.side, symbol: fill.symbol, qty: fill.qty, price: fill.price,
    ts: relativeFillTime(fill.timestamp_ms), exchange: fill.exchange, trigger_type: fill.trigger_type, ts_ms: fill.timestamp_ms,
  };
  if (fill.thesis !== null && fill.thesis !== undefined) row.thesis = fill.thesis;
  return row;
}

function fillRecord(fill: FillRow): MatchRecord {
  return { symbol: fill.symbol, side: fill.side, ts: fill.timestamp_ms, price: fill.price, exchange: fill.exchange };
}

export interface TradeHistoryOptions {
  exchangeAuthoritative?: boolean;
  noVenueHistory?: boolean;
  notes?: readonly TradeNote[];
}

/** Venue trades merged with local fills, newest first, annotated from the trade notes. */
export function buildTradeHistory(
  fills: readonly FillRow[], trades: readonly LiveTrade[], exchange: string, options: TradeHistoryOptions = {},
): HistoryRow[] {
  const notes = options.notes ?? [];
  const local = [...fills].sort((a, b) => b.timestamp_ms - a.timestamp_ms);
  if (trades.length === 0) {
    if (options.exchangeAuthoritative && !options.noVenueHistory) return [];
    return annotateHistoryRows(local.map(rowFromFill), local.map(fillRecord), notes);
  }
  const taken = new Set<FillRow>();
  const entries: Array<{ row: HistoryRow; record: MatchRecord; ts: number }> = [];
  for (const trade of trades) {
    const key = symbolKey(trade.symbol);
    const fill = local.find((f) => !taken.has(f) && symbolKey(f.symbol) === key && f.side === trade.side &&
      Math.abs(f.timestamp_ms - trade.timestamp_ms) <= VENUE_MATCH_WINDOW_MS);
    const numericId = Number.parseInt(String(trade.id), 10);
    const row: HistoryRow = {
      id: Number.isNaN(numericId) ? 0 : numericId, side: trade.side, symbol: splitPairSymbol(trade.symbol),
      qty: trade.qty, price: trade.price, ts: relativeFillTime(trade.timestamp_ms), exchange, trigger_type: null,
      trade_id: trade.id, ts_ms: trade.timestamp_ms,
    };
    if (fill) {
      taken.add(fill);
      row.trigger_type = fill.trigger_type;
      row.thesis = fill.thesis;
    }
    const record: MatchRecord = {
      id: trade.id, order_id: trade.order_id ?? null, symbol: trade.symbol, side: trade.side,
      ts: trade.timestamp_ms, price: trade.price, exchange,
    };
    entries.push({ row, record, ts: trade.timestamp_ms });
  }
  if (!options.exchangeAuthoritative) {
    for (const fill of local) if (!taken.has(fill)) entries.push({ row: rowFromFill(fill), record: fillRecord(fill), ts: fill.timestamp_ms });
  }
  entries.sort((a, b) => b.ts - a.ts);
  return annotateHistoryRows(entries.map((e) => e.row), entries.map((e) => e.record), notes);
}

const NO_HISTORY_VENUES = new Set(['tradelocker', 'webull']);

export function lacksVenueHistory(exchange: string, connection: AccountConnection | null | undefined, testnet: boolean): boolean {
  if ((connection?.connection_type ?? '').toLowerCase() === 'tradelocker') return true;
  const venue = (connection?.exchange || exchange || '').toLowerCase().split(/[:#_-]/)[0] ?? '';
  return NO_HISTORY_VENUES.has(venue) || (venue === 'tradier' && testnet);
}

function namesAccount(c: AccountConnection, id: string): boolean {
  return c.accountId === id || c.exchangeKey === id || c.accountName === id;
}

export function findConnectedAccount(
  connections: readonly AccountConnection[], exchange: string, accountId: string | null | undefined, testnet: boolean,
): AccountConnection | null {
  if (!exchange) return null;
  const venue = exchange.toLowerCase();
  const own = connections.filter((c) => (c.exchange ?? '').toLowerCase() === venue);
  if (accountId) {
    const named = own.find((c) => namesAccount(c, accountId));
    if (named) return named;
  }
  return own.find((c) => (c.testnet ?? false) === testnet) ?? null;
}

function chatVenue(exchange: string | null | undefined): string {
  return (exchange ?? '').toLowerCase().split(/[_:#]/)[0] ?? '';
}

/** The names one account goes by: its id, the connection's ids and the id's long last segment. */
function identitySet(accountId: string | null | undefined, connections: readonly AccountConnection[]): Set<string> {
  const id = (accountId ?? '').trim();
  const set = new Set<string>();
  if (id === '' || id === 'default') return set;
  set.add(id.toLowerCase());
  const connection = connections.find((c) => namesAccount(c, id));
  if (connection?.accountId) set.add(connection.accountId.toLowerCase());
  if (connection?.exchangeKey) set.add(connection.exchangeKey.toLowerCase());
  const last = id.split(/[_#:]/).pop() ?? '';
  if (last.length >= 6) set.add(last.toLowerCase());
  return set;
}

export interface ChatAccount {
  exchange?: string | null;
  accountId?: string | null;
}

export function chatAccountDiffers(a: ChatAccount, b: ChatAccount, connections: readonly AccountConnection[]): boolean {
  if (a.exchange && b.exchange && chatVenue(a.exchange) !== chatVenue(b.exchange)) return true;
  const left = identitySet(a.accountId, connections);
  const right = identitySet(b.accountId, connections);
  if (left.size === 0 || right.size === 0) return false;
  for (const name of left) if (right.has(name)) return false;
  return true;
}

export interface ConversationScope {
  exchange?: string | null;
  mode?: string | null;
  accountId?: string | null;
  created_ms?: number | null;
}

export function sessionBelongsToAccount(
  conversation: ConversationScope, connection: AccountConnection, connections: readonly AccountConnection[],
): boolean {
  const venue = chatVenue(connection.exchange);
  if (conversation.exchange && chatVenue(conversation.exchange) !== venue) return false;
  const testnet = connection.testnet ?? false;
  if (conversation.mode && (conversation.mode === 'paper') !== testnet) return false;
  if (conversation.accountId && conversation.accountId !== 'default') {
    return !chatAccountDiffers(
      { exchange: conversation.exchange, accountId: conversation.accountId },
      { exchange: connection.exchange, accountId: connection.accountId || connection.exchangeKey },
      connections,
    );
  }
  const siblings = connections.filter((c) => chatVenue(c.exchange) === venue && (c.testnet ?? false) === testnet);
  if (siblings.length > 1) return false;
  const first = connection.first_connected_at;
  const firstMs = typeof first === 'number' ? first : typeof first === 'string' ? Date.parse(first) : NaN;
  const created = conversation.created_ms ?? 0;
  if (Number.isFinite(firstMs) && created > 0 && created < firstMs - FIRST_CONNECTION_GRACE_MS) return false;
  return true;
}
