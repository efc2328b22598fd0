// The user's exchange and broker accounts: the one store that lists, connects, disconnects,
// renames and health-checks them, with the user's own account names and a copy of the last list
// kept in browser storage so that panels can draw accounts before the backend answers.
import { create } from 'zustand';
import { setConnectedCacheUserHook } from '../account/auth';
import { browserToken, getCurrentUserEmail } from '../core/backend';
import { apiGet, apiPost, apiUrl, isObject, send } from '../core/bridge/http';
import { bindBridgeStores, bridgeConnections } from '../core/bridge/sources';
import type { BridgeConnection } from '../core/bridge/types';
import { translate } from '../core/i18n/store';
import { registerLiveTarget } from '../core/live/targets';
import { invoke, isDesktop } from '../core/shellBridge';
import { playSound } from '../core/sounds';
import { readStorage, removeStorage, writeStorage } from '../core/storage';
import { useTradingState } from '../core/tradingState';
import { idText, optionalNullableText, readList } from '../core/schema';
import { registerUserReset, sameUser, userTag } from '../core/userChange';
import { z } from '../core/zod';
import { recordAccountCurrency } from '../core/venues/accountCurrency';
import { friendlyError } from './errorTexts';

export {
  friendlyError, keyRejected, notJudged, mtReconnectReason, connectErrorText, credentialErrorText, isNetworkFailure,
} from './errorTexts';

/** One connected account as the backend lists it. */
export interface ExchangeConnection extends BridgeConnection {
  exchange: string;
  testnet?: boolean | null;
  accountId?: string | null;
  accountName?: string | null;
  connected_at?: string | null;
  currency?: string | null;
  exchangeKey?: string | null;
  connection_type?: string | null;
  connection_status?: string | null;
  status_reason?: string | null;
  broker?: string | null;
  isMt5?: boolean | null;
  login?: string | null;
  server?: string | null;
  scopes?: string[] | null;
}

export type ConnectedAccount = ExchangeConnection;

/** The members of a record that may be kept in browser storage; anything else (keys, tokens) never is. */
export const CONNECTION_FIELDS = [
  'exchange', 'testnet', 'accountId', 'accountName', 'connected_at', 'currency', 'exchangeKey', 'connection_type',
  'connection_status', 'status_reason', 'broker', 'isMt5', 'login', 'server', 'scopes',
] as const;

/** The payload of one connection attempt; absent members are left out. */
export interface ConnectRequest {
  exchange: string;
  connection_type?: string;
  api_key?: string;
  api_secret?: string;
  passphrase?: string;
  testnet?: boolean;
  scopes?: string[];
  accountName?: string;
  accountId?: string;
  dx_domain?: string;
  mt5_login?: string;
  mt5_password?: string;
  mt5_server?: string;
}

export interface ConnectResult {
  ok: true;
  accountId?: string;
  exchange: string;
}

export interface ExchangeExposure {
  positions_count: number;
  orders_count: number;
  total_exposure_usd: number;
  symbols: string[];
}

export interface ExchangesState {
  supported: string[];
  connected: ExchangeConnection[];
  loaded: boolean;
  busy: boolean;
  /** The translated text of the last failure; may be "" (nothing to show), null after a success. */
  error: string | null;
  refresh(): Promise<void>;
  connect(request: ConnectRequest): Promise<ConnectResult | false>;
  disconnect(exchange: string, testnet: boolean, accountId?: string | null, action?: string): Promise<void>;
  updateAlias(exchange: string, testnet: boolean, accountId: string | null | undefined, alias: string): void;
  getExposure(exchange: string, testnet: boolean, accountId?: string | null): Promise<ExchangeExposure | null>;
  healthCheck(): Promise<void>;
}

export const BUILTIN_VENUES: readonly string[] = [
  'binance', 'binanceusdm', 'binancecoinm', 'bybit', 'okx', 'coinbase', 'kraken', 'exness', 'pepperstone',
  'icmarkets', 'xm', 'fxpro', 'hfm', 'axi', 'deriv', 'oanda', 'ctrader', 'tradelocker', 'dxtrade', 'alpaca', 'ibkr',
  'tradier', 'mt5', 'mt4',
];

export const ALIASES_KEY = 'orbeline_account_aliases';
export const CACHED_LIST_KEY = 'orbeline_cached_connected_exchanges';
export const HEALTH_CHECK_INTERVAL_MS = 60_000;

// ---------------------------------------------------------------------------------------------
// Account keys and aliases

/** "<exchange>:<paper|live>:<accountId|default>", the exchange id as the record carries it. */
export function accountKey(exchange: string, testnet: boolean | null | undefined, accountId?: string | null): string {
  return `${exchange}:${testnet ? 'paper' : 'live'}:${accountId || 'default'}`;
}

function keyOf(record: ExchangeConnection): string {
  return accountKey(record.exchange, record.testnet, record.accountId);
}

function readAliases(): Record<string, string> {
  const text = readStorage(ALIASES_KEY);
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? (parsed as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function saveAccountAlias(exchange: string, testnet: boolean, accountId: string | null | undefined, alias: string): void {
  const aliases = readAliases();
  aliases[accountKey(exchange, testnet, accountId)] = alias;
  writeStorage(ALIASES_KEY, JSON.stringify(aliases));
}

function connectedTime(record: ExchangeConnection): number {
  const ms = record.connected_at ? Date.parse(record.connected_at) : NaN;
  return Number.isFinite(ms) ? ms : 0;
}

/** One record per account key: the most recently connected one, newest first. */
export function deduplicateConnections(list: readonly ExchangeConnection[]): ExchangeConnection[] {
  // Array.prototype.sort is stable, so records of equal times keep their order.
  const sorted = [...list].sort((a, b) => connectedTime(b) - connectedTime(a));
  const seen = new Set<string>();
  return sorted.filter((record) => {
    const key = keyOf(record);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function applyAccountAliases(list: readonly ExchangeConnection[]): ExchangeConnection[] {
  for (const record of list) {
    recordAccountCurrency(record.exchange, Boolean(record.testnet), record.accountId, record.currency);
  }
  const aliases = readAliases();
  const named = list.map((record) => {
    const alias = aliases[keyOf(record)];
    return typeof alias === 'string' ? { ...record, accountName: alias } : record;
  });
  return deduplicateConnections(named);
}

export function isConnectionActive(
  connection: ExchangeConnection | BridgeConnection,
  activeExchange: string | null | undefined,
  activeAccountId?: string | null,
  paper?: boolean | null,
): boolean {
  if (!activeExchange || (connection.exchange ?? '').toLowerCase() !== activeExchange.toLowerCase()) return false;
  if (activeAccountId) {
    return [connection.accountId, connection.exchangeKey, connection.accountName].some((v) => v != null && v === activeAccountId);
  }
  if (paper !== undefined && paper !== null) return Boolean(connection.testnet) === paper;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The cached list

/** Only the listed members: a key or token that a backend record carries never reaches storage. */
export function storableConnection(record: ExchangeConnection): ExchangeConnection {
  const out: Record<string, unknown> = {};
  for (const field of CONNECTION_FIELDS) {
    if (Object.hasOwn(record, field) && record[field] !== undefined) out[field] = record[field];
  }
  return out as unknown as ExchangeConnection;
}

// A record without its venue is skipped (reported once); a member of the wrong type is dropped, an
// account id sent as a number is read as text, and members not named here are kept as they came.
const connectionText = optionalNullableText;
const connectionSchema = z.looseObject({
  exchange: z.string(),
  testnet: z.boolean().nullable().optional().catch(undefined),
  accountId: idText.nullable().optional().catch(undefined),
  accountName: connectionText,
  connected_at: connectionText,
  currency: connectionText,
  exchangeKey: idText.nullable().optional().catch(undefined),
  connection_type: connectionText,
  connection_status: connectionText,
  status_reason: connectionText,
  broker: connectionText,
  isMt5: z.boolean().nullable().optional().catch(undefined),
  login: idText.nullable().optional().catch(undefined),
  server: connectionText,
  scopes: z.array(z.unknown()).transform((items) => items.filter((v): v is string => typeof v === 'string')).nullable().optional().catch(undefined),
});

/** The readable connections of a list from outside. */
export function readConnections(value: unknown, what = 'exchange connections'): ExchangeConnection[] {
  return readList(value, connectionSchema, what).map(
    (record) => Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as unknown as ExchangeConnection,
  );
}

let cachedOwner: string | null = null;
let lastHealthCheck = 0;

function readCachedList(): ExchangeConnection[] {
  const text = readStorage(CACHED_LIST_KEY);
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!isObject(parsed) || typeof parsed.owner !== 'string' || !Array.isArray(parsed.list) || parsed.list.length === 0) return [];
    cachedOwner = parsed.owner;
    return readConnections(parsed.list, 'stored exchange connections').map(storableConnection);
  } catch {
    return [];
  }
}

export function writeCachedConnections(list: readonly ExchangeConnection[]): void {
  const owner = getCurrentUserEmail();
  if (!owner || !Array.isArray(list) || list.length === 0) return;
  if (writeStorage(CACHED_LIST_KEY, JSON.stringify({ owner, list: list.map(storableConnection) }))) cachedOwner = owner;
}

export function onConnectedCacheUserChanged(email: string | null | undefined): void {
  if (email && email === cachedOwner) return;
  cachedOwner = null;
  removeStorage(CACHED_LIST_KEY);
  if (useExchanges.getState().connected.length > 0) useExchanges.setState({ connected: [], loaded: false });
}

// ---------------------------------------------------------------------------------------------
// Requests

function failureText(err: unknown): string {
  const raw = typeof err === 'string'
    ? err
    : err instanceof Error
      ? err.message
      : translate('exchange.err_unexpected', 'Unexpected error.');
  return friendlyError(raw);
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function parseBody(text: string): unknown {
  try {
    return text === '' ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

/** The browser path's authenticated request to the service's API host; rejects with a readable text. */
export async function webExchangeRequest<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  const token = browserToken();
  if (!token) throw new Error('not signed in');
  const reply = await send(apiUrl(path), { method, body, token });
  const parsed = parseBody(reply.text);
  if (!reply.ok) {
    const error = isObject(parsed) ? textOf(parsed.error) : '';
    const detail = isObject(parsed) ? textOf(parsed.detail) || textOf(parsed.message) : '';
    if (error && detail) throw new Error(`${error}: ${detail}`);
    if (error || detail) throw new Error(error || detail);
    throw new Error(`${method} ${path} → HTTP ${reply.status}`);
  }
  return parsed as T;
}

interface ListReply {
  supported?: unknown;
  exchanges?: unknown;
}

// The service names an account the user gave no nickname after its venue id ("binance"): that is
// no nickname, so the venue's own name ("Binance") shows in its place.
function withoutVenueAsName(c: ExchangeConnection): ExchangeConnection {
  const name = typeof c.accountName === 'string' ? c.accountName.trim().toLowerCase() : null;
  return name !== null && name === String(c.exchange ?? '').toLowerCase() ? { ...c, accountName: null } : c;
}

function listOf(reply: unknown): { supported: string[]; exchanges: ExchangeConnection[] } {
  const r = (isObject(reply) ? reply : {}) as ListReply;
  const supported = Array.isArray(r.supported) ? r.supported.filter((s): s is string => typeof s === 'string') : [];
  const exchanges = readConnections(r.exchanges).map(withoutVenueAsName);
  return { supported, exchanges };
}

/** The backend's ids, then the built-in ones, each once. */
export function mergeSupported(backend: readonly string[]): string[] {
  return [...new Set([...backend, ...BUILTIN_VENUES])];
}

function syncPaperMode(): void {
  try {
    useTradingState.getState().syncPaperMode();
  } catch (err) {
    console.warn('[useExchanges] syncPaperMode failed:', err);
  }
}

function connectResult(reply: unknown, request: ConnectRequest): ConnectResult {
  const r = isObject(reply) ? reply : {};
  const accountId = textOf(r.accountId) || textOf(r.account_id);
  const exchange = textOf(r.exchange) || request.exchange;
  return accountId ? { ok: true, accountId, exchange } : { ok: true, exchange };
}

function query(parts: Array<[string, string | null | undefined | false]>): string {
  return parts
    .filter(([, v]) => v !== undefined && v !== null && v !== false && v !== '')
    .map(([k, v]) => `${k}=${encodeURIComponent(v as string)}`)
    .join('&');
}

// ---------------------------------------------------------------------------------------------
// Store

const initialList = readCachedList();

export const useExchanges = create<ExchangesState>()((set, get) => {
  // A list that arrives after the user changed is the previous user's: it is neither shown nor cached.
  async function refreshDesktop(): Promise<void> {
    const tag = userTag();
    set({ error: null });
    try {
      const reply = await invoke('exchanges_list');
      if (!sameUser(tag)) return;
      const { supported, exchanges } = listOf(reply);
      const connected = applyAccountAliases(exchanges);
      set({ supported: mergeSupported(supported), connected });
      writeCachedConnections(connected);
      set({ loaded: true, error: null });
      syncPaperMode();
    } catch (err) {
      if (sameUser(tag)) set({ error: failureText(err), loaded: true });
    }
  }

  async function refreshBrowser(): Promise<void> {
    const tag = userTag();
    const token = browserToken();
    try {
      if (token) {
        const reply = await send(apiUrl('/exchanges'), { token });
        if (!sameUser(tag)) return;
        if (reply.ok) {
          const { supported, exchanges } = listOf(parseBody(reply.text));
          const connected = applyAccountAliases(exchanges);
          set({ supported: mergeSupported(supported), connected, loaded: true, busy: false, error: null });
          if (connected.length > 0) writeCachedConnections(connected);
          return;
        }
      }
    } catch (err) {
      console.warn('[useExchanges web refresh] error:', err);
    }
    if (sameUser(tag)) set({ loaded: true, busy: false });
  }

  /** Makes another account active when the active one was just removed; never crosses paper and live. */
  function repickActive(exchange: string, testnet: boolean, accountId: string | null | undefined, list: readonly ExchangeConnection[]): void {
    const trading = useTradingState.getState();
    if ((trading.activeExchange ?? '').toLowerCase() !== exchange.toLowerCase()) return;
    if (accountId && accountId !== trading.activeExchangeAccountId) return;
    // The active account is still connected (another account of its venue went): it stays active.
    if (list.some((c) => isConnectionActive(c, trading.activeExchange, trading.activeExchangeAccountId, trading.paperMode))) return;
    // The first remaining account of the same mode: a paper account is never replaced by a live one.
    const next = list.find((c) => Boolean(c.testnet) === testnet);
    if (next) trading.setActiveExchange(next.exchange, next.accountId ?? '', Boolean(next.testnet));
    else trading.setActiveExchange('', '');
  }

  return {
    supported: [...BUILTIN_VENUES],
    connected: initialList,
    loaded: initialList.length > 0,
    busy: false,
    error: null,

    refresh() {
      return isDesktop() ? refreshDesktop() : refreshBrowser();
    },

    async connect(request) {
      set({ busy: true, error: null });
      try {
        let reply: unknown;
        if (isDesktop()) {
          reply = await invoke('exchanges_connect', { payload: request });
          const { exchanges } = listOf(await invoke('exchanges_list'));
          set({ connected: applyAccountAliases(exchanges), busy: false });
        } else {
          reply = await webExchangeRequest('POST', '/exchanges/connect', request);
          await get().refresh();
          set({ busy: false });
        }
        syncPaperMode();
        playSound('connected');
        return connectResult(reply, request);
      } catch (err) {
        set({ busy: false, error: failureText(err) });
        return false;
      }
    },

    async disconnect(exchange, testnet, accountId, action = 'disconnect') {
      set({ busy: true, error: null });
      try {
        let list: ExchangeConnection[];
        if (isDesktop()) {
          await invoke('exchanges_disconnect', { exchange, testnet, accountId: accountId ?? null, action });
          list = applyAccountAliases(listOf(await invoke('exchanges_list')).exchanges);
        } else {
          const q = query([['testnet', testnet ? 'true' : false], ['accountId', accountId], ['action', action]]);
          await webExchangeRequest('DELETE', `/exchanges/${encodeURIComponent(exchange)}${q ? `?${q}` : ''}`);
          await get().refresh();
          list = get().connected;
        }
        if (list.length > 0) writeCachedConnections(list);
        else removeStorage(CACHED_LIST_KEY);
        set({ connected: list, busy: false });
        playSound('disconnected');
        repickActive(exchange, testnet, accountId, list);
        syncPaperMode();
      } catch (err) {
        set({ busy: false, error: failureText(err) });
      }
    },

    updateAlias(exchange, testnet, accountId, alias) {
      saveAccountAlias(exchange, testnet, accountId, alias);
      const id = accountId || 'default';
      set({
        connected: get().connected.map((c) =>
          c.exchange === exchange && Boolean(c.testnet) === testnet && (c.accountId || 'default') === id ? { ...c, accountName: alias } : c),
      });
      const body = { exchange, testnet, accountId: accountId ?? null, alias };
      const sent = isDesktop() ? apiPost('/exchanges/alias', body) : webExchangeRequest('POST', '/exchanges/alias', body);
      sent.catch(() => undefined);
    },

    async getExposure(exchange, testnet, accountId) {
      const q = query([['testnet', testnet ? 'true' : false], ['accountId', accountId]]);
      const path = `/exchanges/${encodeURIComponent(exchange)}/exposure${q ? `?${q}` : ''}`;
      try {
        const reply = isDesktop() ? await apiGet<unknown>(path) : await webExchangeRequest<unknown>('GET', path);
        if (!isObject(reply) || reply.ok !== true) return null;
        const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
        return {
          positions_count: num(reply.positions_count),
          orders_count: num(reply.orders_count),
          total_exposure_usd: num(reply.total_exposure_usd),
          symbols: Array.isArray(reply.symbols) ? reply.symbols.filter((s): s is string => typeof s === 'string') : [],
        };
      } catch {
        return null;
      }
    },

    async healthCheck() {
      await get().refresh();
      const now = Date.now();
      if (now - lastHealthCheck < HEALTH_CHECK_INTERVAL_MS) return;
      lastHealthCheck = now;
      if (isDesktop()) {
        apiPost('/exchanges/health', {}).then(() => get().refresh(), () => undefined);
        return;
      }
      const token = browserToken();
      if (!token) return;
      try {
        const reply = await send(apiUrl('/exchanges/health'), { method: 'POST', body: {}, token });
        if (reply.ok) await get().refresh();
      } catch {
        // the backend re-checks on its own schedule too
      }
    },
  };
});

// The bridge (and through it the trading-state store) reads the list from here; the /live
// "connections" message and the sign-in refresh it; the cached list follows the signed-in user.
bindBridgeStores({ connections: () => useExchanges.getState().connected });
registerLiveTarget('connections', { refresh: () => useExchanges.getState().refresh() });
setConnectedCacheUserHook(onConnectedCacheUserChanged);
registerUserReset('useExchanges', () => {
  lastHealthCheck = 0;
  useExchanges.setState({ supported: [...BUILTIN_VENUES], connected: [], loaded: false, busy: false, error: null });
});

/** The connected accounts as other stores read them. */
export function connectedAccounts(): readonly ConnectedAccount[] {
  return bridgeConnections() as readonly ConnectedAccount[];
}

/** For tests: forgets the module's memory of the cached list's owner and the last health check. */
export function resetExchangesModule(): void {
  cachedOwner = null;
  lastHealthCheck = 0;
}
