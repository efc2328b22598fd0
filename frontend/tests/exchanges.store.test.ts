// The accounts store on both paths: the desktop's shell commands (fake shell) and the browser's
// backend requests (fake backend), with aliases, the cached list, re-picking the active account
// and the once-a-minute health check.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { installFakeShell, type CommandHandler } from './support/fakeShell';
import { deferred } from './support/deferred';

type Store = typeof import('../src/exchanges/connections');
type Conn = import('../src/exchanges/connections').ExchangeConnection;

let backend: FakeBackend;
let store: Store;
let trading: typeof import('../src/core/tradingState');
let backendModule: typeof import('../src/core/backend');
let targets: typeof import('../src/core/live/targets');
let userChange: typeof import('../src/core/userChange');
let currencies: typeof import('../src/core/venues/accountCurrency');

const CACHE_KEY = 'orbeline_cached_connected_exchanges';
const ALIAS_KEY = 'orbeline_account_aliases';

/** The trading-state calls the store makes, recorded instead of reaching the shell. */
let picks: Array<[string, string, boolean | undefined]> = [];
let syncs = 0;

function seedTrading(activeExchange: string, activeExchangeAccountId: string, paperMode = true) {
  trading.useTradingState.setState({
    activeExchange, activeExchangeAccountId, paperMode,
    setActiveExchange: (exchange, accountId, paper) => {
      picks.push([exchange ?? '', accountId ?? '', paper]);
    },
    syncPaperMode: () => {
      syncs += 1;
    },
  });
}

async function scenario(exchanges: unknown): Promise<void> {
  await backend.scenario({ exchanges });
}

async function routes(list: unknown[]): Promise<void> {
  await backend.scenario({ routes: list });
}

function http(): Array<{ method?: string; path: string; query?: Record<string, string>; headers?: Record<string, string>; body?: unknown }> {
  return backend.requests().filter((r) => r.kind === 'http');
}

function state() {
  return store.useExchanges.getState();
}

const conn = (exchange: string, testnet: boolean, accountId?: string, extra: Partial<Conn> = {}): Conn =>
  ({ exchange, testnet, ...(accountId ? { accountId } : {}), accountName: `${exchange} ${accountId ?? ''}`.trim(), ...extra });

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  store = await import('../src/exchanges/connections');
  trading = await import('../src/core/tradingState');
  backendModule = await import('../src/core/backend');
  targets = await import('../src/core/live/targets');
  userChange = await import('../src/core/userChange');
  currencies = await import('../src/core/venues/accountCurrency');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(async () => {
  await scenario({});
  picks = [];
  syncs = 0;
  store.resetExchangesModule();
  store.useExchanges.setState({ supported: [...store.BUILTIN_VENUES], connected: [], loaded: false, busy: false, error: null });
  backendModule.setCurrentUserEmail('ana@example.com');
  seedTrading('', '');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('account records', () => {
  it('keeps one record per account: the latest connected, undated ones losing', () => {
    const list = [
      conn('okx', true, undefined, { accountName: 'old', connected_at: '2026-01-01T00:00:00Z' }),
      conn('okx', true, 'default', { accountName: 'new', connected_at: '2026-02-01T00:00:00Z' }),
      conn('okx', false, undefined, { accountName: 'undated' }),
      conn('okx', false, undefined, { accountName: 'dated', connected_at: '2025-01-01T00:00:00Z' }),
      conn('OKX', false, undefined, { accountName: 'other case' }),
    ];
    expect(store.deduplicateConnections(list).map((c) => c.accountName)).toEqual(['new', 'dated', 'other case']);
  });

  it('applies an alias to the one account of its key', () => {
    store.saveAccountAlias('okx', true, undefined, 'Practice');
    const named = store.applyAccountAliases([conn('okx', true), conn('okx', false)]);
    expect(named.map((c) => [c.testnet, c.accountName])).toEqual([[true, 'Practice'], [false, 'okx']]);
  });

  it('reads the aliases an earlier run stored, and replaces stored aliases it cannot read', () => {
    localStorage.setItem(ALIAS_KEY, JSON.stringify({ 'okx:live:a1': 'Main', 'okx:paper:default': 'Practice' }));
    const named = store.applyAccountAliases([conn('okx', false, 'a1'), conn('okx', true), conn('okx', false, 'a2')]);
    expect(named.map((c) => c.accountName)).toEqual(['Main', 'Practice', 'okx a2']);
    for (const unreadable of ['{', '["Main"]', 'null']) {
      localStorage.setItem(ALIAS_KEY, unreadable);
      expect(store.applyAccountAliases([conn('okx', false, 'a1')]).map((c) => c.accountName)).toEqual(['okx a1']);
      store.saveAccountAlias('okx', false, 'a1', 'Main');
      expect(JSON.parse(localStorage.getItem(ALIAS_KEY)!)).toEqual({ 'okx:live:a1': 'Main' });
    }
  });

  it.each([
    ['other venue', conn('okx', false, 'a1'), 'binance', 'a1', undefined, false],
    ['venue in another case', conn('okx', false, 'a1'), 'OKX', '', undefined, true],
    ['by account id', conn('okx', false, 'a1'), 'okx', 'a1', true, true],
    ['by exchange key', conn('okx', false, 'a1', { exchangeKey: 'k-9' }), 'okx', 'k-9', undefined, true],
    ['by name', conn('okx', false, 'a1', { accountName: 'Main' }), 'okx', 'Main', undefined, true],
    ['another account', conn('okx', false, 'a1'), 'okx', 'a2', undefined, false],
    ['paper flag decides', conn('okx', false), 'okx', '', true, false],
    ['no id, no flag', conn('okx', true), 'okx', '', undefined, true],
    ['no id, a null flag', conn('okx', true), 'okx', '', null, true],
  ])('isConnectionActive: %s', (_name, record, exchange, id, paper, active) => {
    expect(store.isConnectionActive(record, exchange, id || undefined, paper)).toBe(active);
  });

  it('lists the backend venues first, then the built-in ones, each once', () => {
    const merged = store.mergeSupported(['bitget', 'binance']);
    expect(merged.slice(0, 3)).toEqual(['bitget', 'binance', 'binanceusdm']);
    expect(merged).toHaveLength(25);
  });
});

describe('the cached list', () => {
  it('starts from the list of the previous run, without members other than the record fields', async () => {
    localStorage.setItem(CACHE_KEY, JSON.stringify({
      owner: 'ana@example.com',
      list: [null, 'okx', { accountId: 'a1' }, { exchange: 'okx', testnet: true, accountName: 'Paper', api_secret: 'S3CRET', token: 'T0KEN' }],
    }));
    vi.resetModules();
    const fresh = await import('../src/exchanges/connections');
    expect(fresh.useExchanges.getState().connected).toEqual([{ exchange: 'okx', testnet: true, accountName: 'Paper' }]);
    expect(fresh.useExchanges.getState()).toMatchObject({ loaded: true, busy: false, error: null, supported: fresh.BUILTIN_VENUES });
    fresh.onConnectedCacheUserChanged('ana@example.com');
    expect(fresh.useExchanges.getState().connected).toHaveLength(1);
    fresh.onConnectedCacheUserChanged('bo@example.com');
    expect(fresh.useExchanges.getState()).toMatchObject({ connected: [], loaded: false });
    expect(localStorage.getItem(CACHE_KEY)).toBeNull();
  });

  it('an empty list read for the user stays read when the user is announced again', async () => {
    vi.resetModules();
    const fresh = await import('../src/exchanges/connections');
    // an empty list is never cached, so the cache names no owner
    fresh.useExchanges.setState({ connected: [], loaded: true });
    fresh.onConnectedCacheUserChanged('ana@example.com');
    expect(fresh.useExchanges.getState().loaded).toBe(true);
  });

  it.each([
    ['unreadable JSON', '{'],
    ['no owner', JSON.stringify({ list: [{ exchange: 'okx' }] })],
    ['an empty list', JSON.stringify({ owner: 'ana@example.com', list: [] })],
  ])('starts empty with %s', async (_name, stored) => {
    localStorage.setItem(CACHE_KEY, stored);
    vi.resetModules();
    const fresh = await import('../src/exchanges/connections');
    expect(fresh.useExchanges.getState()).toMatchObject({ connected: [], loaded: false });
  });

  it('writes only record fields, never an empty list, and only for a known user', () => {
    store.writeCachedConnections([]);
    expect(localStorage.getItem(CACHE_KEY)).toBeNull();
    store.writeCachedConnections([{ ...conn('okx', false), api_key: 'KEY', token: 'TOK' } as Conn]);
    expect(JSON.parse(localStorage.getItem(CACHE_KEY)!)).toEqual({ owner: 'ana@example.com', list: [{ exchange: 'okx', testnet: false, accountName: 'okx' }] });
    localStorage.clear();
    backendModule.setCurrentUserEmail(null);
    store.writeCachedConnections([conn('okx', false)]);
    expect(localStorage.getItem(CACHE_KEY)).toBeNull();
  });
});

describe('desktop path', () => {
  function shell(accounts: Conn[], extra: Record<string, CommandHandler> = {}) {
    const list = [...accounts];
    const fake = installFakeShell({
      exchanges_list: () => ({ supported: ['bitget'], exchanges: list }),
      exchanges_connect: (args) => {
        const payload = args?.payload as Record<string, unknown>;
        list.push(conn(String(payload.exchange), Boolean(payload.testnet), 'new-1'));
        return { ok: true, account_id: 'new-1' };
      },
      exchanges_disconnect: (args) => {
        const i = list.findIndex((c) => c.exchange === args?.exchange && Boolean(c.testnet) === args?.testnet &&
          (!args?.accountId || c.accountId === args.accountId));
        if (i >= 0) list.splice(i, 1);
        return { ok: true };
      },
      api_post: () => ({ ok: true }),
      ...extra,
    });
    return { fake, list };
  }

  it('refreshes the list, the venues and the cache, and re-derives paper mode', async () => {
    shell([{ ...conn('okx', true, 'p1'), currency: 'eur' }]);
    await state().refresh();
    expect(state()).toMatchObject({ loaded: true, error: null, connected: [{ exchange: 'okx', accountId: 'p1' }] });
    expect(state().supported[0]).toBe('bitget');
    expect(currencies.accountCurrency('okx', true, 'p1')).toBe('EUR');
    expect(JSON.parse(localStorage.getItem(CACHE_KEY)!).list).toHaveLength(1);
    expect(syncs).toBe(1);
  });

  it('keeps only the readable records and venue ids of an answer', async () => {
    const answer: { value: unknown } = { value: { supported: ['bitget', 5, null], exchanges: [null, 'okx', { accountId: 'a1' }, conn('okx', false, 'a2')] } };
    installFakeShell({ exchanges_list: () => answer.value });
    await state().refresh();
    expect(state().connected.map((c) => c.accountId)).toEqual(['a2']);
    expect(state().supported).toEqual(store.mergeSupported(['bitget']));
    answer.value = {};
    await state().refresh();
    expect(state()).toMatchObject({ connected: [], supported: store.BUILTIN_VENUES, loaded: true, error: null });
  });

  it('shows nothing of a refresh that fails after the user changed', async () => {
    const held = deferred();
    installFakeShell({ exchanges_list: () => held.promise });
    const refreshing = state().refresh();
    userChange.resetUserStores();
    held.reject('Failed to fetch');
    await refreshing;
    expect(state()).toMatchObject({ connected: [], loaded: false, error: null });
  });

  it('takes a name that is only the venue id for no nickname', async () => {
    shell([
      { ...conn('binance', false, 'a1'), accountName: 'binance' },
      { ...conn('okx', false, 'a2'), accountName: ' OKX ' },
      { ...conn('kraken', false, 'a3'), accountName: 'Kraken savings' },
    ]);
    await state().refresh();
    expect(state().connected.map((c) => c.accountName)).toEqual([null, null, 'Kraken savings']);
  });

  it('is refreshed by the /live "connections" message', async () => {
    const { fake } = shell([conn('okx', true, 'p1')]);
    targets.callTarget('connections', (t) => t.refresh());
    await vi.waitFor(() => expect(state().connected).toHaveLength(1));
    expect(fake.calls.map((c) => c.command)).toEqual(['exchanges_list']);
  });

  it('keeps the list on a failed refresh and reports the friendly text', async () => {
    state().connected.push(conn('okx', false));
    installFakeShell({ exchanges_list: () => { throw 'Failed to fetch'; } });
    await state().refresh();
    expect(state()).toMatchObject({ loaded: true, error: 'We could not reach Orbeline. Check your internet connection and try again.' });
    expect(state().connected).toHaveLength(1);
  });

  it('connects with the request as payload and returns the new account', async () => {
    const { fake } = shell([]);
    const request = { exchange: 'okx', api_key: 'k', api_secret: 's', passphrase: 'p', testnet: true, scopes: ['read', 'trade'], accountName: 'Mine' };
    await expect(state().connect(request)).resolves.toEqual({ ok: true, accountId: 'new-1', exchange: 'okx' });
    expect(fake.calls.find((c) => c.command === 'exchanges_connect')?.args).toEqual({ payload: request });
    expect(state()).toMatchObject({ busy: false, error: null });
    expect(state().connected.map((c) => c.accountId)).toEqual(['new-1']);
  });

  it('is busy while connecting, clears an earlier failure, and returns an account id only when the answer has one', async () => {
    const held = deferred();
    shell([], { exchanges_connect: () => held.promise });
    store.useExchanges.setState({ error: 'earlier' });
    const connecting = state().connect({ exchange: 'okx', testnet: true });
    expect(state()).toMatchObject({ busy: true, error: null });
    held.resolve({ ok: true, exchange: 5 });
    await expect(connecting).resolves.toEqual({ ok: true, exchange: 'okx' });
    expect(state().busy).toBe(false);
  });

  it('returns false and keeps the failure text when connecting fails', async () => {
    shell([], { exchanges_connect: () => { throw 'environment_mismatch_to_live: These keys belong to a live account.'; } });
    await expect(state().connect({ exchange: 'okx', testnet: true })).resolves.toBe(false);
    expect(state()).toMatchObject({ busy: false, error: 'environment_mismatch_to_live: These keys belong to a live account.' });
  });

  it.each([
    ['the active paper account goes: the next paper account, never a live one',
      ['okx', 'p1'], [conn('okx', true, 'p1'), conn('binance', false, 'l1'), conn('bybit', true, 'p2')], ['okx', true, 'p1'], [['bybit', 'p2', true]]],
    ['the active paper account goes and only live ones stay: nothing is active',
      ['okx', 'p1'], [conn('okx', true, 'p1'), conn('binance', false, 'l1')], ['okx', true, 'p1'], [['', '', undefined]]],
    ['the active live account goes: the next live account',
      ['binance', 'l1'], [conn('binance', false, 'l1'), conn('okx', true, 'p1'), conn('kraken', false, 'l2')], ['binance', false, 'l1'], [['kraken', 'l2', false]]],
    ['another account goes: the active one stays',
      ['okx', 'p1'], [conn('okx', true, 'p1'), conn('bybit', true, 'p2')], ['bybit', true, 'p2'], []],
    ['an account of the same venue without id goes while another venue is active',
      ['bybit', 'p2'], [conn('okx', true), conn('bybit', true, 'p2')], ['okx', true, undefined], []],
    ['the paper account without id goes beside the active live account of that venue: the live one stays',
      ['okx', '', false], [conn('okx', true), conn('okx', false)], ['okx', true, undefined], []],
    ['the same beside an active live account with an id',
      ['okx', 'l9', false], [conn('okx', true), conn('okx', false, 'l9')], ['okx', true, undefined], []],
    ['the active paper account without id goes beside a live one: nothing is active',
      ['okx', '', true], [conn('okx', true), conn('okx', false)], ['okx', true, undefined], [['', '', undefined]]],
  ] as const)('disconnect: %s', async (_name, active, accounts, [exchange, testnet, accountId], expected) => {
    shell([...accounts]);
    seedTrading(active[0], active[1], active[2] ?? true);
    await state().disconnect(exchange, testnet, accountId);
    expect(picks).toEqual(expected);
    expect(state().busy).toBe(false);
    expect(syncs).toBe(1);
  });

  it.each([
    ['another venue goes while the active account is not listed: it stays',
      ['binance', 'b1', true], [conn('okx', true), conn('bybit', true, 'p2')], ['okx', true, undefined], []],
    ['another account of the active venue goes while the active one is not listed: it stays',
      ['okx', 'p9', true], [conn('okx', true, 'p1'), conn('okx', true, 'p2')], ['okx', true, 'p1'], []],
    ['the next paper account has no id', ['okx', 'p1', true], [conn('okx', true, 'p1'), conn('bybit', true)], ['okx', true, 'p1'], [['bybit', '', true]]],
  ] as const)('disconnect: %s', async (_name, active, accounts, [exchange, testnet, accountId], expected) => {
    shell([...accounts]);
    seedTrading(active[0], active[1], active[2]);
    await state().disconnect(exchange, testnet, accountId);
    expect(picks).toEqual(expected);
  });

  it('is busy while disconnecting, then caches the accounts left', async () => {
    const held = deferred();
    const { list } = shell([conn('okx', true, 'p1'), conn('bybit', true, 'p2')], {
      exchanges_disconnect: () => held.promise.then(() => list.splice(0, 1)),
    });
    await state().refresh();
    store.useExchanges.setState({ error: 'earlier' });
    const disconnecting = state().disconnect('okx', true, 'p1');
    expect(state()).toMatchObject({ busy: true, error: null });
    held.resolve(undefined);
    await disconnecting;
    expect(state()).toMatchObject({ busy: false, error: null });
    expect(JSON.parse(localStorage.getItem(CACHE_KEY)!).list.map((c: Conn) => c.accountId)).toEqual(['p2']);
  });

  it('keeps the list and reports the failure when disconnecting fails', async () => {
    shell([conn('okx', true, 'p1')], { exchanges_disconnect: () => { throw 'Failed to fetch'; } });
    await state().refresh();
    seedTrading('okx', 'p1');
    await state().disconnect('okx', true, 'p1');
    expect(state()).toMatchObject({ busy: false, error: 'We could not reach Orbeline. Check your internet connection and try again.' });
    expect(state().connected.map((c) => c.accountId)).toEqual(['p1']);
    expect(picks).toEqual([]);
  });

  it('renames only the account named: not its venue\'s others, nor another venue\'s of that mode and id', async () => {
    shell([conn('okx', true), conn('okx', false), conn('okx', true, 'p2'), conn('bybit', true)]);
    await state().refresh();
    state().updateAlias('okx', true, undefined, 'Practice');
    expect(state().connected.map((c) => [c.exchange, c.testnet, c.accountId ?? null, c.accountName])).toEqual([
      ['okx', true, null, 'Practice'], ['okx', false, null, null], ['okx', true, 'p2', 'okx p2'], ['bybit', true, null, null],
    ]);
  });

  it('removes the cached list when the last account is disconnected', async () => {
    shell([conn('okx', true, 'p1')]);
    await state().refresh();
    expect(localStorage.getItem(CACHE_KEY)).not.toBeNull();
    seedTrading('okx', 'p1');
    await state().disconnect('okx', true, 'p1');
    expect(localStorage.getItem(CACHE_KEY)).toBeNull();
    expect(state().connected).toEqual([]);
    expect(picks).toEqual([['', '', undefined]]);
  });

  it('renames at once and keeps the name across refreshes when the backend refuses it', async () => {
    // The live account's name is only its venue id: no nickname.
    const { fake } = shell([conn('okx', true), conn('okx', false)], { api_post: () => { throw 'HTTP 500'; } });
    await state().refresh();
    state().updateAlias('okx', true, undefined, 'Practice');
    expect(state().connected.find((c) => c.testnet)?.accountName).toBe('Practice');
    await state().refresh();
    expect(state().connected.map((c) => c.accountName).sort()).toEqual(['Practice', null]);
    expect(fake.calls.find((c) => c.command === 'api_post')?.args).toEqual({
      path: '/exchanges/alias', body: { exchange: 'okx', testnet: true, accountId: null, alias: 'Practice' },
    });
    expect(JSON.parse(localStorage.getItem(ALIAS_KEY)!)).toEqual({ 'okx:paper:default': 'Practice' });
  });

  it('reads the exposure with its defaults, and null for a refused answer', async () => {
    const { fake } = shell([], {
      api_get: (args) => (String(args?.path).includes('okx') ? { ok: true, positions_count: 2, symbols: ['BTC/USDT', 3] }
        : String(args?.path).includes('bybit') ? { ok: true, orders_count: 1, symbols: 'BTC/USDT' } : { ok: false }),
    });
    await expect(state().getExposure('okx', true, 'a 1')).resolves.toEqual({ positions_count: 2, orders_count: 0, total_exposure_usd: 0, symbols: ['BTC/USDT'] });
    await expect(state().getExposure('bybit', true, '')).resolves.toEqual({ positions_count: 0, orders_count: 1, total_exposure_usd: 0, symbols: [] });
    await expect(state().getExposure('kraken', false)).resolves.toBeNull();
    expect(fake.calls.filter((c) => c.command === 'api_get').map((c) => c.args?.path)).toEqual([
      '/exchanges/okx/exposure?testnet=true&accountId=a%201', '/exchanges/bybit/exposure?testnet=true', '/exchanges/kraken/exposure',
    ]);
  });

  it('refreshes on every health check and asks the backend at most once a minute', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-14T10:00:00Z'));
    const { fake } = shell([conn('okx', true)]);
    const count = (command: string, path?: string) =>
      fake.calls.filter((c) => c.command === command && (path === undefined || c.args?.path === path)).length;
    await state().healthCheck();
    await vi.waitFor(() => expect(count('exchanges_list')).toBe(2));
    await state().healthCheck();
    expect(count('api_post', '/exchanges/health')).toBe(1);
    expect(count('exchanges_list')).toBe(3);
    vi.setSystemTime(new Date('2026-12-14T10:01:00Z'));
    await state().healthCheck();
    expect(count('api_post', '/exchanges/health')).toBe(2);
    expect(fake.calls.find((c) => c.command === 'api_post')?.args).toEqual({ path: '/exchanges/health', body: {} });
  });

  it('is the list the bridge hands to other stores', async () => {
    shell([conn('okx', true, 'p1')]);
    await state().refresh();
    expect(store.connectedAccounts()).toEqual(state().connected);
  });
});

describe('browser path', () => {
  const TOKEN = 'tok-1';
  const ACCOUNTS = [
    { exchange: 'okx', testnet: true, accountId: 'p1', name: 'Paper OKX', connected_at: '2026-12-01T10:00:00Z', positions: [{ symbol: 'BTC/USDT', qty: 1, avg_price: 100 }] },
    { exchange: 'binance', testnet: false, accountId: 'l1', name: 'Main', connected_at: '2026-11-01T10:00:00Z' },
  ];

  beforeEach(() => {
    localStorage.setItem('orbeline.auth-token', TOKEN);
  });

  it('leaves the list and marks it loaded without a token', async () => {
    localStorage.removeItem('orbeline.auth-token');
    state().connected.push(conn('okx', false));
    await state().refresh();
    expect(state()).toMatchObject({ loaded: true, busy: false });
    expect(state().connected).toHaveLength(1);
    expect(http()).toEqual([]);
  });

  it('lists the accounts with the bearer token and caches them', async () => {
    await scenario({ supported: ['okx', 'binance'], accounts: ACCOUNTS });
    await state().refresh();
    expect(state().connected.map((c) => c.accountName)).toEqual(['Paper OKX', 'Main']);
    expect(http()[0]).toMatchObject({ method: 'GET', path: '/exchanges', headers: { authorization: `Bearer ${TOKEN}` } });
    expect(JSON.parse(localStorage.getItem(CACHE_KEY)!).list).toHaveLength(2);
    expect(state()).toMatchObject({ loaded: true, busy: false, error: null });
    expect(syncs).toBe(0);
  });

  it('keeps the list when the backend refuses to list the accounts', async () => {
    state().connected.push(conn('okx', false));
    await routes([{ method: 'GET', path: '/exchanges', status: 500, body: { error: 'down' } }]);
    await state().refresh();
    expect(state()).toMatchObject({ loaded: true, busy: false, connected: [{ exchange: 'okx' }] });
  });

  it('shows nothing of a list answered after the user changed', async () => {
    await routes([{ method: 'GET', path: '/exchanges', held: true, body: { supported: ['okx'], exchanges: ACCOUNTS } }]);
    const refreshing = state().refresh();
    await vi.waitFor(() => expect(http()).toHaveLength(1));
    userChange.resetUserStores();
    await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
    await refreshing;
    expect(state()).toMatchObject({ connected: [], loaded: false });
    expect(localStorage.getItem(CACHE_KEY)).toBeNull();
  });

  it('leaves the next user\'s list unread when the request fails after the user changed', async () => {
    const held = deferred<Response>();
    vi.spyOn(globalThis, 'fetch').mockImplementation(() => held.promise);
    const refreshing = state().refresh();
    userChange.resetUserStores();
    held.reject(new TypeError('Failed to fetch'));
    await refreshing;
    expect(state()).toMatchObject({ connected: [], loaded: false });
  });

  it.each([
    ['an environment mismatch keeps its code', { error: 'environment_mismatch_to_live', detail: 'These keys belong to a live account.' },
      'environment_mismatch_to_live: These keys belong to a live account.'],
    ['a venue\'s JSON detail is judged', { error: 'credentials_invalid', detail: '{"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}' },
      'The exchange refused this API key. Check that the key and secret were copied in full with no extra spaces, that reading and trading are turned on, and that both Orbeline IP addresses (203.0.113.41,203.0.113.42) are allowed.'],
    ['a key that can withdraw is refused', { error: 'withdrawal_permission_detected', detail: '' },
      'This API key can withdraw or transfer funds, so we refuse it. Turn off withdrawals and transfers for this key at the exchange, then connect again.'],
  ])('connect: %s', async (_name, answer, text) => {
    await scenario({ supported: ['okx'], connectErrors: [{ match: { api_key: 'key-1' }, status: 400, ...answer }] });
    await expect(state().connect({ exchange: 'okx', api_key: 'key-1', api_secret: 'secret-1', testnet: true })).resolves.toBe(false);
    expect(state()).toMatchObject({ busy: false, error: text });
  });

  it('connects, refreshes, and keeps the secrets out of storage, the store and the console', async () => {
    const logged: unknown[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args));
    }
    await scenario({ supported: ['okx'], accounts: [] });
    const request = { exchange: 'okx', api_key: 'PUBLIC-KEY-77', api_secret: 'SECRET-99', passphrase: 'PASS-55', testnet: true, scopes: ['read', 'trade'], accountName: 'Mine' };
    const result = await state().connect(request);
    expect(result).toEqual({ ok: true, exchange: 'okx', accountId: 'acct-1' });
    expect(http().find((r) => r.path === '/exchanges/connect')).toMatchObject({ method: 'POST', body: request });
    expect(state().connected.map((c) => c.accountName)).toEqual(['Mine']);
    const everything = JSON.stringify([{ ...localStorage }, state(), logged]);
    for (const secret of ['SECRET-99', 'PASS-55']) expect(everything).not.toContain(secret);
  });

  it('disconnects with the account in the query, then refreshes', async () => {
    await scenario({ supported: ['okx', 'binance'], accounts: ACCOUNTS });
    await state().refresh();
    seedTrading('okx', 'p1');
    await state().disconnect('okx', true, 'p1');
    const del = http().find((r) => r.method === 'DELETE');
    expect(del).toMatchObject({ path: '/exchanges/okx', query: { testnet: 'true', accountId: 'p1', action: 'disconnect' } });
    expect(state().connected.map((c) => c.exchange)).toEqual(['binance']);
    // The only account left is live: a paper account is never replaced by it.
    expect(picks).toEqual([['', '', undefined]]);
  });

  it.each([
    ['error and detail', { status: 400, body: { error: 'bad', detail: 'very bad' } }, 'bad: very bad'],
    ['error and message', { status: 400, body: { error: 'bad', message: 'said so' } }, 'bad: said so'],
    ['error alone', { status: 409, body: { error: 'DUPLICATE_CONNECTION' } }, 'DUPLICATE_CONNECTION'],
    ['detail alone', { status: 400, body: { detail: 'very bad' } }, 'very bad'],
    ['an error that is no text', { status: 400, body: { error: 42, detail: 'very bad' } }, 'very bad'],
    ['nothing readable', { status: 404, body: 'gone' }, 'DELETE /exchanges/x → HTTP 404'],
  ])('webExchangeRequest failure text: %s', async (_name, reply, text) => {
    await routes([{ method: 'DELETE', path: '/exchanges/x', ...reply }]);
    await expect(store.webExchangeRequest('DELETE', '/exchanges/x')).rejects.toThrow(new Error(text));
  });

  it('disconnects a live account without the paper flag, and an account without id without one', async () => {
    await scenario({ supported: ['okx', 'binance'], accounts: ACCOUNTS });
    await state().disconnect('binance', false, null);
    await state().disconnect('okx', true, '');
    expect(http().filter((r) => r.method === 'DELETE').map((r) => r.query)).toEqual([{ action: 'disconnect' }, { testnet: 'true', action: 'disconnect' }]);
  });

  it('sends a new account name to the backend', async () => {
    await scenario({ supported: ['okx'], accounts: ACCOUNTS });
    state().updateAlias('okx', true, 'p1', 'Swing');
    await vi.waitFor(() => expect(http().find((r) => r.path === '/exchanges/alias')).toMatchObject({
      method: 'POST', body: { exchange: 'okx', testnet: true, accountId: 'p1', alias: 'Swing' },
    }));
  });

  it('refuses to send without a token', async () => {
    localStorage.removeItem('orbeline.auth-token');
    await expect(store.webExchangeRequest('GET', '/exchanges')).rejects.toThrow('not signed in');
  });

  it('posts the health check with an empty body, then refreshes', async () => {
    await scenario({ supported: ['okx'], accounts: ACCOUNTS });
    await state().healthCheck();
    const paths = http().map((r) => `${r.method} ${r.path}`);
    expect(paths).toEqual(['GET /exchanges', 'POST /exchanges/health', 'GET /exchanges']);
    expect(http()[1]?.body).toEqual({});
  });

  it('asks for no health check without a token, and lists again only after one taken', async () => {
    localStorage.removeItem('orbeline.auth-token');
    await state().healthCheck();
    expect(http()).toEqual([]);
    store.resetExchangesModule();
    localStorage.setItem('orbeline.auth-token', TOKEN);
    await routes([{ method: 'POST', path: '/exchanges/health', status: 503, body: { error: 'busy' } }, { method: 'GET', path: '/exchanges', body: { exchanges: [] } }]);
    await state().healthCheck();
    expect(http().map((r) => `${r.method} ${r.path}`)).toEqual(['GET /exchanges', 'POST /exchanges/health']);
  });

  it('reads the exposure of an account', async () => {
    await scenario({ supported: ['okx'], accounts: ACCOUNTS });
    await expect(state().getExposure('okx', true, 'p1')).resolves.toEqual({ positions_count: 1, orders_count: 0, total_exposure_usd: 100, symbols: ['BTC/USDT'] });
    localStorage.removeItem('orbeline.auth-token');
    await expect(state().getExposure('okx', true, 'p1')).resolves.toBeNull();
  });
});
