// The bridge's browser path against the fake backend: bearer header, slash rule, status handling,
// encoded path segments, time-outs, the back-off, and the operations that answer from storage.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { WAIT } from './support/wait';
import { startFakeBackend, type FakeBackend, type FakeRoute, type RecordedRequest } from './support/fakeBackend';

type Bridge = typeof import('../src/core/bridge');

let backend: FakeBackend;
let bridge: Bridge;
let bindBridgeStores: typeof import('../src/core/bridge/sources').bindBridgeStores;
/** The sign-in scope of the bridge loaded above. */
let backendModule: typeof import('../src/core/backend');

async function scenario(routes: FakeRoute[]): Promise<void> {
  await backend.scenario({ routes });
}

function requests(): RecordedRequest[] {
  return backend.requests().filter((r) => r.kind === 'http');
}

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  bridge = await import('../src/core/bridge');
  ({ bindBridgeStores } = await import('../src/core/bridge/sources'));
  backendModule = await import('../src/core/backend');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(async () => {
  await scenario([]);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('request primitives', () => {
  it.each([
    ['the auth token', { 'orbeline.auth-token': 'tok-1' }, 'Bearer tok-1'],
    ['the session token when there is no auth token', { 'orbeline.session': '{"token":"tok-2"}' }, 'Bearer tok-2'],
    ['no header without a token', {}, undefined],
    ['no header for a session that does not parse', { 'orbeline.session': '{tok' }, undefined],
  ])('GET carries %s', async (_case, stored, header) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    await scenario([{ path: '/state/god-mode', body: { ok: true } }]);
    expect(await bridge.webApiGetJson('state/god-mode')).toEqual({ ok: true });
    expect(requests()[0]?.path).toBe('/state/god-mode');
    expect(requests()[0]?.headers?.authorization).toBe(header);
  });

  it.each([
    ['a 401', { status: 401, body: { error: 'unauthorized' } }, null],
    ['a 500', { status: 500, body: { error: 'boom' } }, null],
    ['a 2xx that is not JSON', { status: 200, body: 'plain text' }, null],
    ['a 2xx list', { status: 200, body: [1, 2] }, [1, 2]],
  ])('GET resolves %s with %j', async (_case, reply, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await scenario([{ path: '/x', ...reply }]);
    expect(await bridge.webApiGetJson('/x')).toEqual(expected);
  });

  it('GET resolves null and warns when the backend cannot be reached', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { url } = await startFakeBackend().then(async (b) => (await b.close(), b));
    window.__ORBELINE_CONFIG__ = { apiBase: url };
    vi.resetModules();
    const offline: Bridge = await import('../src/core/bridge');
    window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
    expect(await offline.webApiGetJson('/state/kill-switch')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[webApiGetJson] /state/kill-switch failed:', expect.anything());
    await expect(offline.killSwitchStatus()).rejects.toThrow('kill_switch_unreachable');
    await expect(offline.godModeStatus()).rejects.toThrow('god_state_unreachable');
  });

  it('POST sends JSON with the bearer token and rejects a refusal with its error text', async () => {
    localStorage.setItem('orbeline.auth-token', 'tok');
    await scenario([
      { method: 'POST', path: '/ok', body: { saved: true } },
      { method: 'POST', path: '/refused', status: 422, body: { error: 'invalid_rule' } },
      { method: 'POST', path: '/broken', status: 502, body: '<html>bad gateway</html>' },
      { method: 'POST', path: '/empty', status: 200, body: 'not json' },
    ]);
    expect(await bridge.webApiPostJson('ok', { a: 1 })).toEqual({ saved: true });
    await expect(bridge.webApiPostJson('/refused', {})).rejects.toThrow(/^invalid_rule$/);
    await expect(bridge.webApiPostJson('/broken', {})).rejects.toThrow(/^HTTP 502$/);
    expect(await bridge.webApiPostJson('/empty', {})).toEqual({});
    const [first] = requests();
    expect(first).toMatchObject({ method: 'POST', path: '/ok', body: { a: 1 } });
    expect(first?.headers).toMatchObject({ authorization: 'Bearer tok', 'content-type': 'application/json' });
  });

  it('apiPost resolves any status that carries JSON and rejects a reply that is not JSON', async () => {
    await scenario([
      { method: 'POST', path: '/state/risk-settings', status: 400, body: { ok: false, error: 'below_minimum' } },
      { method: 'POST', path: '/text', body: 'hello' },
    ]);
    expect(await bridge.apiPost('state/risk-settings')).toEqual({ ok: false, error: 'below_minimum' });
    expect(requests()[0]).toMatchObject({ path: '/state/risk-settings', body: {} });
    await expect(bridge.apiPost('/text', {})).rejects.toThrow('not JSON');
  });

  it('DELETE answers true only for 2xx', async () => {
    await scenario([
      { method: 'DELETE', path: '/gone', status: 204 },
      { method: 'DELETE', path: '/kept', status: 409, body: { error: 'busy' } },
    ]);
    expect(await bridge.webApiDelete('gone')).toBe(true);
    expect(await bridge.webApiDelete('/kept')).toBe(false);
    expect(requests().map((r) => r.path)).toEqual(['/gone', '/kept']);
  });

  it('gives up on a hung request after the time-out', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await scenario([{ path: '/exchanges/okx/positions', hang: true }]);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const pending = bridge.getLivePositions('okx');
    await vi.waitFor(() => expect(requests()).toHaveLength(1), { ...WAIT, interval: 5 });
    await vi.advanceTimersByTimeAsync(15_000);
    await expect(pending).resolves.toEqual([]);
  });
});

describe('account operations', () => {
  it('encodes the exchange and the account into the path and query', async () => {
    await scenario([{ path: '/exchanges/a%2F..%2Fme/account', body: { ok: true, account: { balances: [], total_usd: 5 } } }]);
    expect(await bridge.getLiveExchangeAccount('a/../me', true, 'x y&z')).toMatchObject({ total_usd_estimate: 5 });
    expect(requests()[0]).toMatchObject({ path: '/exchanges/a%2F..%2Fme/account', query: { testnet: 'true', accountId: 'x y&z' } });
  });

  it.each([
    ['{ok, account}', { ok: true, account: { balances: [{ asset: 'USD' }] } }, { balances: [{ asset: 'USD', free: 0, locked: 0 }], total_usd_estimate: 0 }],
    ['a bare summary', { balances: [], total_usd_estimate: 7 }, { balances: [], total_usd_estimate: 7 }],
    ['an error reply', { ok: false, error: 'denied' }, null],
  ])('getLiveExchangeAccount unwraps %s', async (_case, body, expected) => {
    await scenario([{ path: '/exchanges/okx/account', body }]);
    expect(await bridge.getLiveExchangeAccount('okx')).toEqual(expected);
    expect(requests()[0]?.query).toEqual({});
  });

  const order = (id: string) => ({ id, symbol: 'BTC/USDT', side: 'buy', type: 'limit', qty: 1, price: 100, status: 'open', timestamp_ms: 1 });
  const position = { symbol: 'BTC/USDT', side: 'long', qty: 1, avg_price: 100 };
  const trade = { id: 't', symbol: 'BTC/USDT', side: 'buy', qty: 1, price: 100, timestamp_ms: Date.UTC(2026, 11, 17) };
  const move = { id: 'm', type: 'deposit', amount: 5, timestamp_ms: Date.UTC(2026, 11, 17) };
  it.each([
    ['getLiveOpenOrders', () => bridge.getLiveOpenOrders('okx'), '/exchanges/okx/open-orders', { orders: [order('1')] }, [order('1')], {}],
    ['getLiveOpenOrders as a list', () => bridge.getLiveOpenOrders('okx', false, 'a1'), '/exchanges/okx/open-orders', [order('2')], [order('2')], { accountId: 'a1' }],
    ['getLivePositions', () => bridge.getLivePositions('okx', true), '/exchanges/okx/positions', { positions: [position] }, [position], { testnet: 'true' }],
    ['getLiveRecentTrades', () => bridge.getLiveRecentTrades('okx', undefined, true, 'a1'), '/exchanges/okx/trades', { trades: [trade] }, [trade], { limit: '50', testnet: 'true', accountId: 'a1' }],
    ['getLiveActivity', () => bridge.getLiveActivity('okx', 10), '/exchanges/okx/activity', { activity: [move] }, [move], { limit: '10' }],
    ['getLiveActivity ignores a bare list', () => bridge.getLiveActivity('okx'), '/exchanges/okx/activity', [move], [], { limit: '100' }],
    ['getLiveDailyPnl', () => bridge.getLiveDailyPnl('okx'), '/exchanges/okx/daily-pnl', { pnl_usd: 12, method: 'fills' }, { pnl_usd: 12, method: 'fills', net_transfers_usd: 0 }, { testnet: 'false' }],
    ['getLiveEntryPrice', () => bridge.getLiveEntryPrice('okx', 'BTC/USDT', true), '/exchanges/okx/entry-price', { avg_entry_price: -1 }, null, { symbol: 'BTC/USDT', testnet: 'true' }],
    ['getThreadMessages', () => bridge.getThreadMessages('th 1'), '/state/threads/th%201/messages', { messages: ['m'] }, ['m'], {}],
  ])('%s reads its path and reply', async (_name, call, path, body, expected, query) => {
    await scenario([{ path, body }]);
    expect(await call()).toEqual(expected);
    expect(requests()[0]).toMatchObject({ method: 'GET', path, query });
  });

  it('backs a connecting account off: no request until the step has passed, cleared by a success', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: 1_000_000 });
    const connecting = { status: 409, body: { error: 'connecting' } };
    await scenario([{ path: '/exchanges/exness/open-orders', responses: [connecting, connecting, { body: [] }, connecting] }]);
    const poll = () => bridge.getLiveOpenOrders('exness', true, 'a1');
    await poll();
    vi.setSystemTime(1_009_999);
    await poll();
    expect(requests()).toHaveLength(1);
    vi.setSystemTime(1_010_000);
    await poll(); // second "connecting": 20 s
    vi.setSystemTime(1_029_999);
    await poll();
    expect(requests()).toHaveLength(2);
    vi.setSystemTime(1_030_000);
    await poll(); // success clears
    await poll(); // "connecting" again: back to 10 s
    vi.setSystemTime(1_040_000);
    await poll();
    expect(requests()).toHaveLength(5);
    // Another account of the same venue is not held back.
    await bridge.getLiveOpenOrders('exness', true, 'a2');
    expect(requests()).toHaveLength(6);
  });
});

describe('browser storage and desktop-only operations', () => {
  // The venue is the device's record, the paper flag the signed-in user's; each read by the schema.
  it.each<[string, Record<string, string>, string | null, { paper_mode: boolean; active_exchange: string }]>([
    ['nothing stored', {}, 'a@x.test', { paper_mode: true, active_exchange: '' }],
    ["the device's venue, and the user's own flag", { orbeline_trading_config: '{"active_exchange":"okx","paper_mode":false}', own: '{"paper_mode":false}' }, 'a@x.test', { paper_mode: false, active_exchange: 'okx' }],
    ["a flag in the device's record is nobody's", { orbeline_trading_config: '{"paper_mode":false}' }, 'a@x.test', { paper_mode: true, active_exchange: '' }],
    ['nobody signed in', { own: '{"paper_mode":false}' }, null, { paper_mode: true, active_exchange: '' }],
    ['records that do not parse, or hold the wrong types', { orbeline_trading_config: '{"active_exchange":5}', own: '{broken' }, 'a@x.test', { paper_mode: true, active_exchange: '' }],
    ['a flag as text', { own: '{"paper_mode":"false"}' }, 'a@x.test', { paper_mode: true, active_exchange: '' }],
  ])('reads the configuration: %s', async (_case, stored, email, expected) => {
    const { setCurrentUserEmail, userScopedKey } = backendModule;
    setCurrentUserEmail('a@x.test');
    const ownKey = userScopedKey('orbeline_trading_config');
    setCurrentUserEmail(email);
    try {
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k === 'own' ? ownKey : k, v);
      expect(await bridge.getTradingConfig()).toMatchObject(expected);
      expect((await bridge.getTradingConfig()).allowed_exchanges).toContain('tradier');
    } finally {
      setCurrentUserEmail(null);
      localStorage.clear();
    }
  });

  it("keeps the paper flag under the signed-in user's key, and none while nobody is signed in", async () => {
    const { setCurrentUserEmail, userScopedKey } = backendModule;
    try {
      expect(await bridge.setPaperMode(false)).toBe(false);
      expect(localStorage.length).toBe(0);
      setCurrentUserEmail('a@x.test');
      expect(await bridge.setPaperMode(false)).toBe(false);
      expect(JSON.parse(localStorage.getItem(userScopedKey('orbeline_trading_config')) ?? '{}')).toEqual({ paper_mode: false });
      expect(localStorage.getItem('orbeline_trading_config')).toBeNull();
    } finally {
      setCurrentUserEmail(null);
      localStorage.clear();
    }
  });

  it('sets the active exchange and drops the account key without an account', async () => {
    await bridge.setActiveExchange('kraken', 'k1');
    await bridge.setActiveExchange('okx');
    const stored = JSON.parse(localStorage.getItem('orbeline_trading_config') ?? '{}');
    expect(stored.active_exchange).toBe('okx');
    expect('active_exchange_account_id' in stored).toBe(false);
  });

  it.each([
    ['getEquityHistory', () => bridge.getEquityHistory(), []],
    ['recordEquitySnapshot', () => bridge.recordEquitySnapshot(), undefined],
    ['getEquitySnapshot', () => bridge.getEquitySnapshot(), { cash_usd: 0, position_notional_usd: 0, total_equity_usd: 0, position_count: 0, exposure_pct_of_capital: 0 }],
    ['listPositions', () => bridge.listPositions(), []],
    ['listConditionalOrders', () => bridge.listConditionalOrders(), []],
    ['getInsomniaStatus', () => bridge.getInsomniaStatus('r'), null],
    ['getInsomniaLogSize', () => bridge.getInsomniaLogSize('r'), 0],
    ['readInsomniaLog', () => bridge.readInsomniaLog('r', 9), ['', 9]],
    ['listInsomniaRuns', () => bridge.listInsomniaRuns(), []],
    ['getLocalInsomniaTicks', () => bridge.getLocalInsomniaTicks('r', 0), []],
    ['getLocalAgentRules', () => bridge.getLocalAgentRules(), null],
    ['listAllLocalAgentRules', () => bridge.listAllLocalAgentRules(), []],
    ['syncPull', () => bridge.syncPull(), 'not_on_desktop'],
    ['stopCloudMt5', () => bridge.stopCloudMt5('exness', 'demo'), { ok: false, error: 'not_on_desktop' }],
    ['getCloudMt5Status', () => bridge.getCloudMt5Status(), { ok: false, active: false, workers: [] }],
    ['getPaperExchangeSummaries', () => bridge.getPaperExchangeSummaries(), []],
    ['getLiveEntryPrices of no symbols', () => bridge.getLiveEntryPrices('okx', []), {}],
  ])('%s answers without a request', async (_name, call, expected) => {
    expect(await call()).toEqual(expected);
    expect(requests()).toEqual([]);
  });

  it.each([
    ['setKillSwitch', () => bridge.setKillSwitch(true, 'stop')],
    ['activateGodMode', () => bridge.activateGodMode(5)],
    ['deactivateGodMode', () => bridge.deactivateGodMode()],
    ['startInsomniaRun', () => bridge.startInsomniaRun({ exchange: 'okx' })],
    ['getExchangePortfolio', () => bridge.getExchangePortfolio('okx')],
  ])('%s refuses instead of reporting what it did not do', async (_name, call) => {
    await expect(call()).rejects.toThrow(/^not_on_desktop$/);
    expect(requests()).toEqual([]);
  });

  it('reads the kill switch and God State from the cloud copy', async () => {
    const NOW = Date.UTC(2026, 11, 18);
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    await scenario([
      { path: '/state/kill-switch', responses: [
        { body: { kill_switch: { active: true, reason: 'drawdown', set_at_ms: NOW - 5 } } },
        { body: { kill_switch: { active: false, reason: 'old', set_at_ms: NOW - 4 } } },
      ] },
      { path: '/state/god-mode', responses: [
        { body: { god_mode: { active: true, reason: 'r', expires_at_ms: NOW + 90_400 } } },
        { body: { god_mode: { active: false, expires_at_ms: NOW + 90_400 } } },
      ] },
    ]);
    expect(await bridge.killSwitchStatus()).toEqual({ active: true, reason: 'drawdown', set_at_ms: NOW - 5 });
    expect(await bridge.killSwitchStatus()).toEqual({ active: false, reason: null, set_at_ms: null });
    expect(await bridge.godModeStatus()).toEqual({ active: true, reason: 'r', expires_at_ms: NOW + 90_400, expires_in_seconds: 90 });
    expect(await bridge.godModeStatus()).toEqual({ active: false, reason: '', expires_at_ms: null, expires_in_seconds: 0 });
  });

  it('opens only http, https and mailto links, in a new context without an opener', () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    bridge.openUrl('https://orbeline.app/terms');
    bridge.openUrl('javascript:alert(document.cookie)');
    bridge.openUrl('  javascript:alert(1)');
    expect(open.mock.calls).toEqual([['https://orbeline.app/terms', '_blank', 'noopener']]);
  });
});

describe('cloud fills and memories', () => {
  const fills = [
    { id: 3, exchange: 'okx', symbol: 'BTC/USD', side: 'sell', qty: '2', price: 101, fee_usd: 0.1, timestamp_ms: 3000, paper_mode: 1, trigger_type: 'stop' },
    { id: 2, exchange: 'kraken', symbol: 'ETH/USD', side: 'BUY', qty: 1, price: 50, timestamp_ms: 2000, paper_mode: true },
    { id: 1, exchange: 'okx', symbol: 'BTC/USD', side: 'buy', qty: 1, price: 99, timestamp_ms: 1000, paper_mode: false },
    { id: 0, exchange: 'okx', symbol: 'BTC/USD', side: 'buy', qty: 1, price: 99, timestamp_ms: 'late', paper_mode: true },
  ];
  const theses = [
    { fill_symbol: 'BTC/USD', fill_timestamp_ms: 3000, rationale: 'first' },
    { fill_symbol: 'BTC/USD', fill_timestamp_ms: 3000, rationale: 'later wins' },
    { fill_symbol: 'ETH/USD', fill_timestamp_ms: 2000, rationale: '' },
  ];

  beforeEach(async () => {
    await scenario([
      { path: '/state/fills', query: { limit: '500' }, body: { fills } },
      { path: '/state/theses', query: { limit: '500' }, body: { theses } },
    ]);
  });

  it('keeps the fills of the current paper mode with their theses, at most the limit', async () => {
    expect(await bridge.recentFills()).toEqual([
      { id: 3, exchange: 'okx', symbol: 'BTC/USD', side: 'sell', qty: 2, price: 101, fee_usd: 0.1, timestamp_ms: 3000, paper_mode: true, trigger_type: 'stop', thesis: 'later wins' },
      { id: 2, exchange: 'kraken', symbol: 'ETH/USD', side: 'buy', qty: 1, price: 50, fee_usd: 0, timestamp_ms: 2000, paper_mode: true, trigger_type: null, thesis: null },
    ]);
    expect((await bridge.recentFills(1)).map((f) => f.id)).toEqual([3]);
    expect((await bridge.fillsByExchange('kraken')).map((f) => f.id)).toEqual([2]);
  });

  it('follows the paper mode the trading state hands in', async () => {
    bindBridgeStores({ paperMode: () => false });
    expect((await bridge.recentFills()).map((f) => f.id)).toEqual([1]);
    bindBridgeStores({ paperMode: () => true });
  });

  it.each([
    ['no filter', [undefined, undefined, undefined, undefined], ['a', 'b', 'c']],
    ['a category', ['risk', undefined, undefined, undefined], ['b']],
    ['an exchange, ignoring case', [undefined, undefined, 'OKX', undefined], ['a', 'b']],
    ['an account before the exchange', [undefined, undefined, 'okx', 'acc2'], ['c']],
  ] as const)('lists cloud memories by %s', async (_case, [category, limit, exchange, accountId], contents) => {
    await scenario([{
      path: '/state/memories',
      body: {
        ok: true,
        memories: [
          { content: 'a', category: 'insight', exchange: 'okx', cloud_id: 'c1' },
          { content: 'b', category: 'risk', exchange: 'okx', account_id: 'acc1', created_at_ms: 9 },
          { content: 'c', exchange: 'kraken', account_id: 'acc2' },
        ],
      },
    }]);
    const rows = await bridge.listMemories(category, limit, exchange, accountId);
    expect(rows.map((m) => m.content)).toEqual(contents);
    expect(rows.map((m) => m.id)).toEqual(contents.map((_, i) => i + 1));
    expect(requests()[0]?.query).toEqual({ limit: '200' });
  });

  it('maps a cloud memory with its defaults', async () => {
    await scenario([{ path: '/state/memories', body: { ok: true, memories: [{ content: 'c', exchange: 'kraken', account_id: 'acc2' }] } }]);
    expect(await bridge.listMemories(undefined, 5)).toEqual([
      { id: 1, content: 'c', category: 'insight', created_at_ms: 0, access_count: 0, exchange: 'kraken', account_id: 'acc2', cloud_id: null },
    ]);
    expect(requests()[0]?.query).toEqual({ limit: '5' });
  });

  it('deletes a memory from the cloud copy and says so only when the cloud took it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await scenario([{ method: 'POST', path: '/state/push-memories', responses: [{ body: { ok: true } }, { status: 500, body: { error: 'db down' } }] }]);
    expect(await bridge.deleteMemory(1, 'c1')).toBe(true);
    expect(requests()[0]?.body).toEqual({ ops: [{ type: 'delete', cloud_id: 'c1' }] });
    expect(await bridge.deleteMemory(1, 'c1')).toBe(false);
    expect(await bridge.deleteMemory(1)).toBe(false);
    expect(requests()).toHaveLength(2);
  });
});
