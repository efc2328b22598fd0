// Trading configuration and live account data.
import {
  amount, idText, optionalAmount, optionalFlag, optionalId, optionalNullableText, optionalNumber, optionalText, readList, readRecord, textList, toAmount,
} from '../schema';
import { amountMember, optionalAmountMember, optionalPriceMember, priceMember, readAmount, recordTimeMember } from '../bounds';
import { getCurrentUserEmail, userScopedKey } from '../backend';
import { readStorage, writeStorage } from '../storage';
import { errorText, invoke, isDesktop } from '../shellBridge';
import { recordAccountCurrency } from '../venues';
import {
  clearBackoff,
  dailyPnlDue,
  dailyPnlKey,
  dailyPnlUnreadable,
  isBackedOff,
  isConnectingError,
  recordDailyPnl,
  stepBackoff,
  type AccountRef,
} from './backoff';
import { apiGet, isObject, webApiGetJson } from './http';
import type {
  AccountBalance,
  ActivityItem,
  DailyPnl,
  ExchangeAccountSummary,
  LiveOrder,
  LivePosition,
  LiveTrade,
  TradingConfig,
} from './types';
import { z } from '../zod';

// Account data from the venues, read by its shape: a record missing what a row is drawn from (a
// symbol, a side, an amount) is skipped and reported once; other members of the wrong type are
// dropped or take their default. Amounts sent as text are read as numbers.
const shownText = z.string().catch('');
// An amount that may be absent (or null) and then reads as `none`; of the wrong type it makes the
// record unreadable: a figure is never made up.
const amountOr = <T extends number | null>(none: T) => amount.nullable().optional().transform((v): number | T => v ?? none);

const liveTradeSchema = z.object({
  id: idText.catch(''),
  order_id: optionalId,
  symbol: z.string(),
  side: z.string(),
  qty: amountMember,
  price: priceMember,
  fee: optionalAmount,
  fee_asset: optionalNullableText,
  // An opening fill realizes nothing (absent or null); a result sent that does not read is unknown
  // (null), never 0.
  realized_pnl: z.unknown().transform((v) => (v === undefined || v === null ? undefined : readAmount(v, "a trade's realized P&L"))).optional(),
  timestamp_ms: recordTimeMember,
});

const activitySchema = z.object({
  id: idText.catch(''),
  type: z.string(),
  asset: optionalNullableText,
  amount: optionalAmount,
  usd_value: optionalAmount,
  side: optionalNullableText,
  counter_asset: optionalNullableText,
  counter_amount: optionalAmount,
  status: optionalNullableText,
  timestamp_ms: recordTimeMember,
});

const liveOrderSchema = z.object({
  id: idText.catch(''),
  symbol: z.string(),
  side: z.string(),
  type: shownText,
  qty: amount,
  price: amountOr(null),
  trigger_price: amount.nullable().optional(),
  status: shownText,
  timestamp_ms: amount.catch(0),
});

const livePositionSchema = z.object({
  exchange: z.string().optional().catch(undefined),
  symbol: z.string(),
  side: z.string(),
  qty: amount,
  avg_price: amountOr(0),
  current_price: optionalPriceMember('position price'),
  pnl: optionalAmountMember('position P&L'),
  sl: optionalAmount,
  tp: optionalAmount,
  opened_at_ms: optionalAmount,
  notional: optionalAmountMember('position notional'),
});

const balanceSchema = z.object({
  asset: z.string(),
  free: amountOr(0),
  locked: amountOr(0),
  usd_value: optionalAmountMember('balance worth'),
});

/** Drops the members a record does not carry, so an absent one reads as absent, not undefined. */
function present<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as T;
}

function readRows<T extends object>(value: unknown, schema: z.ZodType<T>, what: string): T[] {
  return readList(value, schema, what).map(present);
}

export const readLiveTrades = (value: unknown): LiveTrade[] => readRows(value, liveTradeSchema, 'venue trades');
export const readActivity = (value: unknown): ActivityItem[] => readRows(value, activitySchema, 'account activity');
export const readLiveOrders = (value: unknown): LiveOrder[] => readRows(value, liveOrderSchema, 'open orders');
export const readLivePositions = (value: unknown): LivePosition[] => readRows(value, livePositionSchema, 'venue positions');
export const readBalances = (value: unknown): AccountBalance[] => readRows(value, balanceSchema, 'account balances');

/** How many records of a list sent were left out by its reader (within the reader's 1000). */
export function unreadableCount(value: unknown, read: readonly unknown[]): number {
  return Array.isArray(value) ? Math.max(0, Math.min(value.length, 1000) - read.length) : 0;
}

export const TRADING_CONFIG_KEY = 'orbeline_trading_config';

/** The browser's own defaults; the shell keeps different ones for the same record. */
export const BROWSER_TRADING_DEFAULTS: Readonly<TradingConfig> = Object.freeze({
  starting_capital_usd: 10000,
  max_total_exposure_usd: 10000,
  max_position_pct: 0.25,
  max_daily_loss_pct: 0.05,
  leverage_cap: 1,
  allow_short: false,
  allowed_exchanges: ['coinbase', 'binance', 'kraken', 'exness', 'oanda', 'alpaca', 'ibkr', 'tradier'],
  paper_mode: true,
  kill_switch_drawdown_pct: 0.2,
  trade_approval_threshold_usd: 1000000,
  active_exchange: '',
});

// The shell's trading configuration: a member of the wrong type is dropped, and its reader keeps
// what it holds; an answer that is no record is reported once and fails the read.
const tradingConfigSchema = z.looseObject({
  starting_capital_usd: optionalNumber,
  max_total_exposure_usd: optionalNumber,
  max_position_pct: optionalNumber,
  max_daily_loss_pct: optionalNumber,
  leverage_cap: optionalNumber,
  allow_short: optionalFlag,
  allowed_exchanges: textList(1000).optional(),
  paper_mode: optionalFlag,
  kill_switch_drawdown_pct: optionalNumber,
  trade_approval_threshold_usd: optionalNumber,
  active_exchange: optionalText,
  active_exchange_account_id: optionalNullableText,
  model: optionalNullableText,
  model_provider: optionalNullableText,
});

// In a plain browser the active venue and account are this device's (one record for every user),
// the paper flag the signed-in user's own (a record under their key; none while nobody is signed
// in): a page loaded for the next user, or the next user signing in on this one, never takes the
// previous user's live mode. Both are read through the shell's schema.
function userConfigKey(): string | null {
  return getCurrentUserEmail() === null ? null : userScopedKey(TRADING_CONFIG_KEY);
}

function storedConfig(key: string | null): Partial<TradingConfig> {
  const text = key === null ? null : readStorage(key);
  if (text === null) return {};
  try {
    const read = readRecord(JSON.parse(text) as unknown, tradingConfigSchema, 'stored trading config');
    return read === null ? {} : (present(read) as Partial<TradingConfig>);
  } catch {
    return {};
  }
}

function browserTradingConfig(): TradingConfig {
  const device = storedConfig(TRADING_CONFIG_KEY);
  const own = storedConfig(userConfigKey());
  const config: TradingConfig = { ...BROWSER_TRADING_DEFAULTS, allowed_exchanges: [...BROWSER_TRADING_DEFAULTS.allowed_exchanges] };
  if (device.active_exchange !== undefined) config.active_exchange = device.active_exchange;
  if (device.active_exchange_account_id) config.active_exchange_account_id = device.active_exchange_account_id;
  if (own.paper_mode !== undefined) config.paper_mode = own.paper_mode;
  return config;
}

/** The signed-in user's own paper flag kept by this browser; null on the desktop or when none is kept. */
export function storedPaperMode(): boolean | null {
  return isDesktop() ? null : storedConfig(userConfigKey()).paper_mode ?? null;
}

export async function getTradingConfig(): Promise<Partial<TradingConfig>> {
  if (!isDesktop()) return browserTradingConfig();
  const read = readRecord(await invoke<unknown>('trading_config', {}), tradingConfigSchema, 'trading config');
  if (read === null) throw new Error('The trading configuration could not be read.');
  return present(read) as Partial<TradingConfig>;
}

export async function setActiveExchange(exchange: string, accountId?: string | null): Promise<string> {
  if (isDesktop()) return invoke<string>('set_active_exchange', { exchange, accountId: accountId || null });
  writeStorage(TRADING_CONFIG_KEY, JSON.stringify(accountId ? { active_exchange: exchange, active_exchange_account_id: accountId } : { active_exchange: exchange }));
  return exchange;
}

export async function setPaperMode(paperMode: boolean): Promise<boolean> {
  if (isDesktop()) return invoke<boolean>('set_paper_mode', { paperMode });
  const key = userConfigKey();
  if (key !== null) writeStorage(key, JSON.stringify({ paper_mode: paperMode }));
  return paperMode;
}

/** Exchange ids go into paths encoded, so no id can reach another path. */
export function exchangePath(exchange: string, rest: string): string {
  return `/exchanges/${encodeURIComponent(exchange)}/${rest}`;
}

/** "?a=1&b=2" from the pairs that have a value; "" when none has. */
export function queryString(pairs: ReadonlyArray<readonly [string, string | number | boolean | null | undefined]>): string {
  const parts = pairs
    .filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `${k}=${encodeURIComponent(String(v))}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

function accountArgs(exchange: string, testnet?: boolean | null, accountId?: string | null) {
  return { exchange, testnet: testnet ?? false, accountId: accountId || null };
}

/** The browser's account query: nothing at all for the live default account. */
function accountQuery(testnet?: boolean | null, accountId?: string | null): string {
  return queryString([
    ['testnet', testnet ? 'true' : null],
    ['accountId', accountId],
  ]);
}


/**
 * An account's total worth: none sent reads as 0, as the shell writes it; one of the wrong type or
 * out of bounds ([12000], true, "1e300") is refused and reported, and the total is unknown (null).
 */
export function readAccountTotal(summary: Record<string, unknown>): number | null {
  const sent = summary.total_usd_estimate ?? summary.total_usd;
  return sent === undefined || sent === null ? 0 : readAmount(sent, 'account total');
}

function finishSummary(summary: Record<string, unknown>, account: AccountRef): ExchangeAccountSummary {
  const total = readAccountTotal(summary);
  const currency = typeof summary.currency === 'string' ? summary.currency : null;
  if (currency !== null && currency.trim()) {
    recordAccountCurrency(account.exchange, account.testnet ?? false, account.accountId, currency);
  }
  const canTrade = optionalFlag.parse(summary.can_trade);
  const balances = readBalances(summary.balances);
  const read: ExchangeAccountSummary = {
    ...summary,
    balances,
    total_usd_estimate: total,
    currency,
  };
  const unreadable = unreadableCount(summary.balances, balances);
  if (unreadable > 0) read.unreadable_balances = unreadable;
  else delete read.unreadable_balances;
  if (canTrade === undefined) delete read.can_trade;
  else read.can_trade = canTrade;
  if (summary.currency === undefined) delete read.currency;
  return read;
}

export async function getLiveExchangeAccount(
  exchange: string, testnet?: boolean | null, accountId?: string | null,
): Promise<ExchangeAccountSummary | null> {
  const account: AccountRef = { exchange, testnet, accountId };
  let summary: unknown;
  if (isDesktop()) {
    if (isBackedOff(account, Date.now())) return null;
    try {
      summary = await invoke('live_exchange_account', accountArgs(exchange, testnet, accountId));
    } catch (err) {
      if (!isConnectingError(err)) throw err;
      stepBackoff(account, Date.now());
      return null;
    }
    clearBackoff(account);
  } else {
    try {
      const reply = await webApiGetJson(exchangePath(exchange, 'account') + accountQuery(testnet, accountId));
      if (isObject(reply) && reply.ok && isObject(reply.account)) summary = reply.account;
      else if (isObject(reply) && 'balances' in reply) summary = reply;
    } catch (err) {
      console.warn('[getLiveExchangeAccount web] error:', err);
      return null;
    }
  }
  return isObject(summary) ? finishSummary(summary, account) : null;
}

/** The list itself, or the named list of an object reply, else []; each record read by `read`. */
function listOf<T>(reply: unknown, field: string, read: (value: unknown) => T[]): T[] {
  if (Array.isArray(reply)) return read(reply);
  if (isObject(reply) && Array.isArray(reply[field])) return read(reply[field]);
  return [];
}

interface LiveListRequest<T> {
  account: AccountRef;
  command: string;
  args: Record<string, unknown>;
  /** The browser's path, query included. */
  path: string;
  field: string;
  /** Desktop: no call while the account is backed off; "step" also steps on a "connecting" error. */
  backoff?: 'check' | 'step';
  /** Browser: only the named list of an object reply counts, not a bare list. */
  namedOnly?: boolean;
  /** Names the export in the browser's console warning. */
  name: string;
  read: (value: unknown) => T[];
}

/** A list of live account data on either path; [] on any failure. */
async function liveList<T>(r: LiveListRequest<T>): Promise<T[]> {
  if (isDesktop()) {
    if (r.backoff && isBackedOff(r.account, Date.now())) return [];
    try {
      return listOf(await invoke(r.command, r.args), r.field, r.read);
    } catch (err) {
      if (r.backoff === 'step' && isConnectingError(err)) stepBackoff(r.account, Date.now());
      return [];
    }
  }
  try {
    const reply = await webApiGetJson(r.path);
    return listOf(r.namedOnly && Array.isArray(reply) ? null : reply, r.field, r.read);
  } catch (err) {
    console.warn(`[${r.name} web] error:`, err);
    return [];
  }
}

export async function getLiveOpenOrders(exchange: string, testnet?: boolean | null, accountId?: string | null): Promise<LiveOrder[]> {
  return (await getLiveOpenOrdersCounted(exchange, testnet, accountId)).orders;
}

/** A live list with how many records sent were left out by its reader (to say so on screen). */
async function countedLiveList<T>(r: LiveListRequest<T>): Promise<{ rows: T[]; unreadable: number }> {
  let unreadable = 0;
  const rows = await liveList<T>({
    ...r,
    read: (value) => {
      const read = r.read(value);
      unreadable = unreadableCount(value, read);
      return read;
    },
  });
  return { rows, unreadable };
}

/** The readable open orders, and how many were sent that could not be read (to say so on screen). */
export async function getLiveOpenOrdersCounted(
  exchange: string, testnet?: boolean | null, accountId?: string | null,
): Promise<{ orders: LiveOrder[]; unreadable: number }> {
  const { rows, unreadable } = await countedLiveList<LiveOrder>({
    account: { exchange, testnet, accountId }, command: 'live_open_orders', args: accountArgs(exchange, testnet, accountId),
    path: exchangePath(exchange, 'open-orders') + accountQuery(testnet, accountId), field: 'orders', backoff: 'step',
    name: 'getLiveOpenOrders', read: readLiveOrders,
  });
  return { orders: rows, unreadable };
}

export async function getLivePositions(exchange: string, testnet?: boolean | null, accountId?: string | null): Promise<LivePosition[]> {
  return (await getLivePositionsCounted(exchange, testnet, accountId)).positions;
}

/** The readable positions, and how many were sent that could not be read (to say so on screen). */
export async function getLivePositionsCounted(
  exchange: string, testnet?: boolean | null, accountId?: string | null,
): Promise<{ positions: LivePosition[]; unreadable: number }> {
  const { rows, unreadable } = await countedLiveList<LivePosition>({
    account: { exchange, testnet, accountId }, command: 'live_positions', args: accountArgs(exchange, testnet, accountId),
    path: exchangePath(exchange, 'positions') + accountQuery(testnet, accountId), field: 'positions', backoff: 'check',
    name: 'getLivePositions', read: readLivePositions,
  });
  return { positions: rows, unreadable };
}

export function getLiveRecentTrades(
  exchange: string, limit?: number | null, testnet?: boolean | null, accountId?: string | null,
): Promise<LiveTrade[]> {
  return liveList<LiveTrade>({
    account: { exchange, testnet, accountId }, command: 'live_recent_trades',
    args: { exchange, limit: limit || 20, testnet: testnet ?? false, accountId: accountId || null },
    path: exchangePath(exchange, 'trades') + queryString([['limit', limit || 50], ['testnet', testnet ? 'true' : null], ['accountId', accountId]]),
    field: 'trades', name: 'getLiveRecentTrades', read: readLiveTrades,
  });
}

/**
 * The account's trades of every market it traded, for its history: the backend's list asked
 * without naming symbols (the shell's command names only those of the local fills and the held
 * coins, so a market sold out of, or not cached yet, would be missing). Any failure gives [].
 */
export async function getLiveTradeHistory(
  exchange: string, limit?: number | null, testnet?: boolean | null, accountId?: string | null,
): Promise<LiveTrade[]> {
  const path = exchangePath(exchange, 'trades') + queryString([['limit', limit || 50], ['testnet', testnet ? 'true' : null], ['accountId', accountId]]);
  try {
    const reply = await accountGet(path);
    return isObject(reply) && reply.ok === false ? [] : listOf(reply, 'trades', readLiveTrades);
  } catch (err) {
    console.warn('[getLiveTradeHistory] error:', err);
    return [];
  }
}

export function getLiveActivity(
  exchange: string, limit?: number | null, testnet?: boolean | null, accountId?: string | null,
): Promise<ActivityItem[]> {
  return liveList<ActivityItem>({
    account: { exchange, testnet, accountId }, command: 'live_activity',
    args: { exchange, limit: limit || 100, testnet: testnet ?? false, accountId: accountId || null },
    path: exchangePath(exchange, 'activity') + queryString([['limit', limit || 100], ['testnet', testnet ? 'true' : null], ['accountId', accountId]]),
    field: 'activity', namedOnly: true, name: 'getLiveActivity', read: readActivity,
  });
}

/** GET of an account path on either path: `api_get` (rejects) or the browser GET (null on failure). */
async function accountGet(path: string): Promise<unknown> {
  return isDesktop() ? apiGet(path) : webApiGetJson(path);
}

/** The per-account query of the account paths that always name the mode. */
function modeQuery(first: ReadonlyArray<readonly [string, string]>, testnet?: boolean | null, accountId?: string | null): string {
  return queryString([...first, ['testnet', testnet ? 'true' : 'false'], ['accountId', accountId]]);
}

const NO_DAILY_PNL: Readonly<DailyPnl> = Object.freeze({ pnl_usd: null, method: 'unavailable', net_transfers_usd: 0 });
/** The venue's answer could not be read: the day's figure is unknown, never another figure. */
export const UNREADABLE_DAILY_PNL: Readonly<DailyPnl> = Object.freeze({ pnl_usd: null, method: 'unreadable', net_transfers_usd: 0 });

// An answer that carries `pnl_usd` is the day's figure: a P&L or transfers that are no amount make
// it unreadable (reported once), as a money figure is never read as 0. Transfers not sent are none;
// the method takes its default. Any other answer is a failure.
const dailyPnlSchema = z.looseObject({
  pnl_usd: amount.nullable(),
  method: z.string().catch(NO_DAILY_PNL.method),
  net_transfers_usd: amount.optional().transform((v) => v ?? NO_DAILY_PNL.net_transfers_usd),
});

export async function getLiveDailyPnl(exchange: string, testnet?: boolean | null, accountId?: string | null): Promise<DailyPnl> {
  const key = dailyPnlKey({ exchange, testnet, accountId });
  if (!dailyPnlDue(key, Date.now())) return { ...(dailyPnlUnreadable(key) ? UNREADABLE_DAILY_PNL : NO_DAILY_PNL) };
  try {
    const reply = await accountGet(exchangePath(exchange, 'daily-pnl') + modeQuery([], testnet, accountId));
    const carries = isObject(reply) && 'pnl_usd' in reply;
    const read = carries ? readRecord(reply, dailyPnlSchema, 'daily P&L') : null;
    if (read !== null) {
      recordDailyPnl(key, 'ok', Date.now());
      return read;
    }
    if (carries) {
      recordDailyPnl(key, 'unreadable', Date.now());
      return { ...UNREADABLE_DAILY_PNL };
    }
    recordDailyPnl(key, 'failed', Date.now());
  } catch (err) {
    recordDailyPnl(key, errorText(err).startsWith('not_implemented') ? 'unsupported' : 'failed', Date.now());
  }
  return { ...NO_DAILY_PNL };
}

// An average entry price: none (null or absent) is a readable answer; a price that is no amount is
// reported once. Only a positive price is used.
const entryPriceSchema = z.looseObject({ avg_entry_price: amount.nullable().optional() });
const positive = (price: number | null | undefined): number | null => (price !== null && price !== undefined && price > 0 ? price : null);
const entryOfSymbolSchema = z.tuple([z.string(), entryPriceSchema]);
const MAX_ENTRY_PRICES = 1000;

export async function getLiveEntryPrice(
  exchange: string, symbol: string, testnet?: boolean | null, accountId?: string | null,
): Promise<number | null> {
  try {
    const reply = await accountGet(exchangePath(exchange, 'entry-price') + modeQuery([['symbol', symbol]], testnet, accountId));
    if (reply === null || reply === undefined) return null;
    return positive(readRecord(reply, entryPriceSchema, 'entry price')?.avg_entry_price);
  } catch {
    return null;
  }
}

export async function getLiveEntryPrices(
  exchange: string, symbols: readonly string[], testnet?: boolean | null, accountId?: string | null,
): Promise<Record<string, number>> {
  if (symbols.length === 0) return {};
  try {
    const reply = await accountGet(exchangePath(exchange, 'entry-prices') + modeQuery([['symbols', symbols.join(',')]], testnet, accountId));
    const entries = isObject(reply) && isObject(reply.entries) ? Object.entries(reply.entries) : [];
    const prices: Record<string, number> = {};
    for (const [symbol, entry] of readList(entries, entryOfSymbolSchema, 'entry prices', MAX_ENTRY_PRICES)) {
      const price = positive(entry.avg_entry_price);
      if (price !== null) prices[symbol.toUpperCase()] = price;
    }
    return prices;
  } catch {
    return {};
  }
}

// The venue's balance snapshots: a total and a time (a number of ms or a date text, under one of the
// names venues use). One without either is unreadable; the rest are handed on with both as numbers.
// A month taken every few seconds is read whole: the period results look at every step.
const SNAPSHOT_LIMIT = 500_000;

function snapshotTime(r: Record<string, unknown>): number {
  const raw = r.timestamp_ms ?? r.ts ?? r.at ?? r.timestamp ?? r.created_at;
  return typeof raw === 'number' ? raw : typeof raw === 'string' ? Date.parse(raw) : Number.NaN;
}

const balanceSnapshotSchema = z.looseObject({ total_usd: amount }).transform((r, ctx) => {
  const at = snapshotTime(r);
  if (Number.isFinite(at)) return { ...r, timestamp_ms: at };
  ctx.issues.push({ code: 'custom', message: 'a snapshot without a time', input: r });
  return z.NEVER;
});

export type BalanceSnapshot = z.infer<typeof balanceSnapshotSchema>;

export async function getLiveExchangeSnapshots(
  exchange: string, days = 30, testnet?: boolean | null, accountId?: string | null,
): Promise<BalanceSnapshot[]> {
  try {
    const reply = await accountGet(exchangePath(exchange, 'snapshots') + modeQuery([['days', String(days)]], testnet, accountId));
    return isObject(reply) ? readList(reply.snapshots, balanceSnapshotSchema, 'balance snapshots', SNAPSHOT_LIMIT) : [];
  } catch {
    return [];
  }
}

export async function clearAccountCache(exchange?: string | null, testnet?: boolean | null, accountId?: string | null): Promise<void> {
  if (!isDesktop()) return;
  try {
    await invoke('clear_account_cache', { exchange: exchange || null, testnet: testnet ?? null, accountId: accountId || null });
  } catch {
    // a cache that could not be emptied only means older figures for a moment
  }
}

export function mt5PositionValue(position: { notional?: unknown } | null | undefined): number {
  const notional = toAmount(position?.notional);
  return notional !== null && notional > 0 ? notional : 0;
}

export async function getPaperExchangeSummaries(): Promise<never[]> {
  return [];
}

/** No screen calls it; the shell has no such command, so the desktop path always rejects. */
export async function getExchangePortfolio(exchange: string): Promise<unknown> {
  if (isDesktop()) return invoke('exchange_portfolio', { exchange });
  // The browser has no portfolio of its own to report; a made-up balance would read as real.
  throw new Error('not_on_desktop');
}

