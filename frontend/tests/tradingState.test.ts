// The trading-state store against the fake shell (its local switch and scope commands) and the
// fake backend (the cloud copies of the kill switch and God State).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend, type FakeRoute } from './support/fakeBackend';
import type { CommandHandler, FakeShell } from './support/fakeShell';
import { installTradingShell, LOCAL_SET_AT, type LocalKillSwitch } from './support/tradingShell';
import { deferred, type Deferred } from './support/deferred';
import type { StopEntry } from '../src/core/tradingState';
import { WAIT } from './support/wait';

type Module = typeof import('../src/core/tradingState');
let backend: FakeBackend;
let ts: Module;
let cloud: typeof import('../src/agent/cloudState');
let sources: typeof import('../src/core/bridge/sources');
let toasts: typeof import('../src/core/toast').useToasts;
let initial: ReturnType<Module['useTradingState']['getState']>;

async function scenario(routes: FakeRoute[], state?: unknown): Promise<void> {
  await backend.scenario({ routes, state });
}

async function backendState(): Promise<{ killSwitch: { active: boolean; reason: string | null; per_exchange: Record<string, unknown> }; godMode: { active: boolean } }> {
  return (await fetch(`${backend.url}/__fake/state`)).json();
}

const unreachablePost: FakeRoute = { method: 'POST', path: '/state/kill-switch', status: 503, body: { error: 'down' } };

/** A shell whose backend commands reach the fake backend, and a local kill switch of its own. */
function desktop(extra: Record<string, CommandHandler> = {}): { shell: FakeShell; local: LocalKillSwitch } {
  return installTradingShell(backend.url, extra);
}

function state() {
  return ts.useTradingState.getState();
}

function toastTitles(): string[] {
  return toasts.getState().toasts.map((t) => `${t.title}${t.body ? ` | ${t.body}` : ''}`);
}

// Times as the shell and the backend write them: a stop set in the past, God State ending soon.
const AT = Date.UTC(2026, 0, 1);
const SOON = Date.now() + 30 * 60_000;

const STOP_LOCAL = 'Could not reach the server; the stop is only local on this device';
const STOP_PENDING = 'Could not reach the server and nothing on this device took the stop: trading is not stopped yet. Retrying.';
/** What the fake backend reports it did for a stop. */
const NO_ACTIONS = { cancelled: 0, closed: [], cancel_failures: [], close_failures: [], skipped: [] };

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  ts = await import('../src/core/tradingState');
  cloud = await import('../src/agent/cloudState');
  sources = await import('../src/core/bridge/sources');
  toasts = (await import('../src/core/toast')).useToasts;
  // A scope change ends by refreshing the agent's tools, which loads the agent engine on first use: a
  // load that can take many seconds on a busy machine belongs here, not inside a test's wait.
  await import('../src/agent/appServerClient');
  initial = ts.useTradingState.getState();
  cloud.cloudStateTiming.retryDelaysMs = [1, 1, 1];
  cloud.cloudStateTiming.jitterMs = 0;
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(async () => {
  await scenario([]);
  ts.useTradingState.setState(initial, true);
  ts.resetTradingStateModule();
  ts.markUserScopeKnown();
  toasts.setState({ toasts: [] });
  sources.bindBridgeStores({ connections: () => [] });
  cloud.cloudStateTiming.attemptTimeoutMs = 12_000;
});

describe('scope keys', () => {
  it.each([
    ['OKX:demo:acct_1', { exchange: 'okx', mode: 'paper', accountId: 'acct_1' }],
    ['okx#live', { exchange: 'okx', mode: 'live' }],
    ['okx:live:paper', { exchange: 'okx', mode: 'live', accountId: 'paper' }],
    ['  ', { exchange: '' }],
    ['binance#default#testnet', { exchange: 'binance', mode: 'paper' }],
    ['kraken::sub', { exchange: 'kraken', accountId: 'sub' }],
    [' OKX : Live : Acc_1 ', { exchange: 'okx', mode: 'live', accountId: 'acc_1' }],
    ['okx:acc1:acc2', { exchange: 'okx', accountId: 'acc1' }],
    ['okx#testnet#paper', { exchange: 'okx', mode: 'paper', accountId: 'paper' }],
    [null, { exchange: '' }],
    [':#', { exchange: '' }],
  ])('parseClientScopeKey(%j)', (key, parsed) => {
    expect(ts.parseClientScopeKey(key)).toEqual(parsed);
  });

  it.each([
    ['Binance', true, 'Default', 'binance#testnet'],
    ['Binance', true, 'ABC123', 'binance#testnet#abc123'],
    ['okx:paper', false, undefined, 'okx#live'],
    ['okx', false, ' Live ', 'okx#live'],
    [' OKX ', false, null, 'okx#live'],
  ])('buildClientAccountStopKey(%s, %s, %s)', (exchange, testnet, account, key) => {
    expect(ts.buildClientAccountStopKey(exchange, testnet, account)).toBe(key);
  });

  it('findStoppedExchangeEntry prefers the account, then the venue in that mode, then the venue alone', () => {
    const e = (reason: string) => ({ reason, setAt: 1, mode: 'cancel' as const, actions: null });
    const all = { okx: e('venue'), 'okx:paper': e('paper'), 'okx#live': e('live'), 'okx#testnet#acc': e('account') };
    const cases: Array<[Record<string, ReturnType<typeof e>> | null, string, boolean, string | undefined, string | null]> = [
      [all, 'okx', true, 'ACC', 'account'],
      [all, 'okx', true, undefined, 'paper'],
      [all, 'okx', false, undefined, 'live'],
      [{ okx: e('venue') }, 'okx', false, 'other', 'venue'],
      [{ 'okx#live#acc': e('account') }, 'okx', true, 'acc', null],
      [all, 'binance', true, undefined, null],
      [all, '', true, undefined, null],
      [null, 'okx', false, undefined, null],
      [{ 'okx#acc': e('account') }, 'okx', false, 'acc', 'account'], // an account stop without a mode word
      [{ 'okx#acc': e('account') }, 'okx', false, undefined, null], // ... is no stop of the venue
      [{ 'okx#live#acc': e('account') }, 'okx#live#acc', false, undefined, 'account'], // the account named by the key
      // another account's stop, or one of the other mode, is not this one's
      [{ 'okx#live#other': e('other') }, 'okx', false, 'acc', null],
      [{ 'okx#testnet#other': e('other') }, 'okx', false, undefined, null],
      [{ 'okx#testnet': e('paper') }, 'okx#live', true, undefined, null],
    ];
    for (const [stopped, key, paper, account, reason] of cases) {
      expect(ts.findStoppedExchangeEntry(stopped, key, paper, account)?.entry.reason ?? null).toBe(reason);
    }
  });

  it('deriveIsDemoMode reads the connected accounts', () => {
    sources.bindBridgeStores({
      connections: () => [
        { exchange: 'OKX', testnet: true, accountId: 'a1', exchangeKey: 'okx_key1', accountName: 'Demo' },
        { exchange: 'okx', testnet: false, accountId: 'a2', exchangeKey: 'okx_key2', accountName: 'Main' },
        { exchange: 'okx', testnet: false, exchangeKey: 'okx_key3' },
        { exchange: 'kraken', testnet: true },
        { exchange: 'bybit' },
        { testnet: true } as never,
      ],
    });
    const cases: Array<[string, string | undefined, boolean | null]> = [
      ['', undefined, null],
      ['okx', 'a1', true],
      ['okx', 'a2', false],
      ['okx', 'unknown', true],
      ['okx', 'okx_key2', false],
      ['okx', 'Main', false],
      ['okx', undefined, true], // a mix gives the first one's flag
      ['kraken', undefined, true],
      ['bybit', undefined, false],
      ['coinbase', undefined, null],
    ];
    for (const [exchange, account, expected] of cases) expect(ts.deriveIsDemoMode(exchange, account)).toBe(expected);
  });
});

describe('the kill switch', () => {
  // What the page sent to the backend's kill switch, in order.
  const posts = () =>
    backend.requests().filter((r) => r.method === 'POST' && r.path === '/state/kill-switch').map((r) => r.body as { active: boolean; exchange?: string });

  it('keeps a stop the backend did not take across a reload, never releases it, and pushes it again', async () => {
    const { shell, local } = desktop();
    await scenario([unreachablePost]);
    await state().setKillSwitch(true, 'panic');
    expect([state().killSwitchOn, state().killSwitchSyncError, local.active, state().killSwitchMode]).toEqual([true, STOP_LOCAL, true, 'cancel']);
    expect(toastTitles()).toEqual([`Stop not synced | ${STOP_LOCAL}`]);

    // A reload: a fresh store, the backend still reporting "off" and still refusing the stop.
    ts.useTradingState.setState(initial, true);
    ts.resetTradingStateModule();
    ts.markUserScopeKnown();
    await state().refreshKillSwitch();
    // the time the shell took it at
    expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchSetAt, state().killSwitchSyncError]).toEqual([true, 'panic', LOCAL_SET_AT, STOP_LOCAL]);
    expect(shell.calls.filter((c) => c.command === 'risk_set_kill_switch').map((c) => c.args?.active)).toEqual([true]);
    expect(local.active).toBe(true);

    await scenario([]);
    await state().refreshKillSwitch();
    expect([state().killSwitchSyncError, state().killSwitchActions]).toEqual([null, NO_ACTIONS]);
    expect((await backendState()).killSwitch).toMatchObject({ active: true, reason: 'panic' });
    // Once taken, a later release by another device is followed.
    await fetch(`${backend.url}/state/kill-switch`, { method: 'POST', body: JSON.stringify({ active: false, reason: '', mode: 'cancel' }) });
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, local.active]).toEqual([false, false]);
  });

  // The shell reporting "off" while the backend cannot be reached is no release of a stop the
  // store holds: one seen from the backend earlier, or one still pending.
  it.each([
    ['a stop seen earlier from the backend', false],
    ['a pending stop the shell did not take', true],
  ])('an unreachable backend keeps %s on', async (_name, pending) => {
    const unreachableGet: FakeRoute = { method: 'GET', path: '/state/kill-switch', status: 503, body: { error: 'down' } };
    const { local } = desktop(pending ? { risk_set_kill_switch: () => Promise.reject('database is locked') } : {});
    if (pending) {
      await scenario([unreachablePost]);
      await state().setKillSwitch(true, 'hold');
      expect(state().killSwitchSyncError).toBe(STOP_PENDING);
    } else {
      await scenario([], { killSwitch: { active: true, reason: 'hold', set_at_ms: AT + 7, mode: 'cancel' } });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchSetAt]).toEqual([true, AT + 7]);
    }
    expect(local.active).toBe(false);

    await scenario([unreachableGet, unreachablePost]);
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, state().killSwitchReason]).toEqual([true, 'hold']);
  });

  it('says trading is not stopped yet when nothing local took the stop', async () => {
    await scenario([unreachablePost]);
    // a browser: no shell at all
    await state().setKillSwitch(true, undefined, 'flatten');
    expect([state().killSwitchOn, state().killSwitchMode, state().killSwitchSyncError]).toEqual([true, 'flatten', STOP_PENDING]);
    expect(toastTitles()).toEqual([`Stop not synced | ${STOP_PENDING}`]);

    desktop({ risk_set_kill_switch: () => Promise.reject('database is locked') });
    ts.useTradingState.setState(initial, true);
    await state().setKillSwitch(true);
    expect(state().killSwitchSyncError).toBe(STOP_PENDING);
  });

  it('keeps failed per-account stops marked, toasts once, and pushes them again on refresh', async () => {
    desktop();
    await scenario([unreachablePost]);
    await state().stopExchanges(['okx#live', 'binance#testnet#sub1'], 'risky', 'flatten');
    expect(Object.entries(state().stoppedExchanges).map(([k, e]) => [k, e.mode, e.unsynced])).toEqual([
      ['okx#live', 'flatten', true], ['binance#testnet#sub1', 'flatten', true],
    ]);
    expect(toastTitles()).toEqual([`Stop not synced | ${STOP_PENDING}`]);

    await scenario([unreachablePost]);
    await state().refreshKillSwitch();
    expect(Object.keys(state().stoppedExchanges)).toEqual(['okx#live', 'binance#testnet#sub1']);

    await scenario([]);
    await state().refreshKillSwitch();
    expect(Object.keys((await backendState()).killSwitch.per_exchange).sort()).toEqual(['binance#testnet#sub1', 'okx#live']);
    expect(Object.values(state().stoppedExchanges).map((e) => e.unsynced)).toEqual([false, false]);
    await state().refreshKillSwitch();
    expect(Object.keys(state().stoppedExchanges).sort()).toEqual(['binance#testnet#sub1', 'okx#live']);
  });

  it('stops several accounts side by side and resumes them by the key form', async () => {
    desktop();
    const keys = ['okx:paper', 'okx#testnet#acc', 'okx#live', 'kraken'];
    await state().stopExchanges(keys);
    // a later stop keeps the earlier ones
    await state().stopExchange('okx#testnet');
    const sent = posts().sort((a, b) => (String(a.exchange) < String(b.exchange) ? -1 : 1));
    expect(sent).toEqual([...keys, 'okx#testnet'].sort().map((exchange) => ({ active: true, reason: 'Manual stop', mode: 'cancel', exchange })));
    expect(Object.values(state().stoppedExchanges).map((e) => [e.reason, e.mode, e.actions, e.unsynced]))
      .toEqual([...keys, 'okx#testnet'].map(() => ['Manual stop', 'cancel', NO_ACTIONS, false]));

    const cases: Array<[string, string[]]> = [
      ['okx:paper', ['okx#testnet#acc', 'okx#live', 'kraken']], // the venue in that mode, not its accounts
      ['okx#live#acc', ['okx#live', 'kraken']], // the account goes whatever its mode word
      ['okx', ['kraken']],
    ];
    for (const [key, left] of cases) {
      await state().resumeExchange(key);
      expect(Object.keys(state().stoppedExchanges)).toEqual(left);
    }
    expect(Object.keys((await backendState()).killSwitch.per_exchange)).toEqual(['kraken']);
    // Every resume has ended: a stop set elsewhere shows at the next refresh.
    await fetch(`${backend.url}/state/kill-switch`, { method: 'POST', body: JSON.stringify({ active: true, reason: 'desk B', mode: 'cancel' }) });
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, state().killSwitchReason]).toEqual([true, 'desk B']);
  });

  it('changes nothing when a refresh lands while a change waits', async () => {
    let release: (v: unknown) => void = () => undefined;
    desktop({ risk_set_kill_switch: () => new Promise((r) => { release = r; }) });
    const change = state().setKillSwitch(true, 'hold');
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, state().killSwitchReason]).toEqual([true, 'hold']);
    release({ active: true, reason: 'hold', set_at_ms: AT + 5 });
    await change;
    expect(state().killSwitchSetAt).toBe(AT + 5);
  });

  it('a change still waiting holds off a refresh after another change ended, also one of the previous user', async () => {
    const userChange = await import('../src/core/userChange');
    const releases: Array<(v: unknown) => void> = [];
    desktop({ risk_set_kill_switch: (a) => new Promise((r) => { releases.push(() => r({ active: Boolean(a?.active), reason: a?.reason ?? null, set_at_ms: AT + 5 })); }) });
    const first = state().setKillSwitch(true, 'hold');
    await state().stopExchange('okx#live');
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, state().killSwitchReason]).toEqual([true, 'hold']);

    userChange.resetUserStores();
    await vi.waitFor(() => expect(releases).toHaveLength(1), WAIT);
    const second = state().setKillSwitch(true, 'B holds');
    await vi.waitFor(() => expect(releases).toHaveLength(2), WAIT);
    releases[0]!(undefined);
    await first;
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, state().killSwitchReason]).toEqual([true, 'B holds']);
    releases[1]!(undefined);
    await second;
  });

  it.each([
    ['not JSON', '{'],
    ['of the wrong kind', JSON.stringify({ global: 'panic', accounts: 'okx#live' })],
  ])('kept stops whose stored text is %s are none', async (_name, text) => {
    desktop();
    localStorage.setItem(ts.UNSYNCED_STOPS_KEY, text);
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, state().killSwitchSyncError, state().stoppedExchanges]).toEqual([false, null, {}]);
  });

  describe('stops and releases', () => {
    const reload = () => {
      ts.useTradingState.setState(initial, true);
      ts.resetTradingStateModule();
      ts.markUserScopeKnown();
    };

    it('an empty or repeated account key is stopped once and never as a stop of everything', async () => {
      desktop();
      await state().stopExchanges(['', 'okx#live', 'okx#live']);
      await state().stopExchanges(['']);
      expect(posts().map((b) => b.exchange)).toEqual(['okx#live']);
      expect([Object.keys(state().stoppedExchanges), state().killSwitchOn, toastTitles()]).toEqual([['okx#live'], false, []]);
    });

    it('a reload brings back the account stops the backend has not taken, as they were set; a resume forgets them', async () => {
      desktop();
      await scenario([unreachablePost]);
      await state().stopExchanges(['okx#live'], 'risky', 'flatten');
      const setAt = state().stoppedExchanges['okx#live']!.setAt;
      reload();
      await state().refreshKillSwitch();
      expect(state().stoppedExchanges).toEqual({ 'okx#live': { reason: 'risky', setAt, mode: 'flatten', actions: null, unsynced: true } });

      await state().resumeExchange('okx#live');
      reload();
      await scenario([]);
      await state().refreshKillSwitch();
      expect([state().stoppedExchanges, posts()]).toEqual([{}, []]);
    });

    // The user resumes an account while its stop is still on its way; the stop's answer comes after.
    it.each([
      ['taken', 200, { ok: true, actions: { cancelled: 2 } }],
      ['not taken', 503, { error: 'down' }],
    ])('a stop %s by the backend after its resume stays resumed, also for a reload', async (_name, status, body) => {
      desktop();
      await scenario([{ method: 'POST', path: '/state/kill-switch', status, body, held: true }]);
      // one attempt each: a retry would be held again
      cloud.cloudStateTiming.retryDelaysMs = [];
      try {
        const stop = state().stopExchange('okx#live', 'risky');
        await vi.waitFor(() => expect(posts()).toHaveLength(1), WAIT);
        const resume = state().resumeExchange('okx#live');
        await vi.waitFor(() => expect(posts()).toHaveLength(2), WAIT);
        await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
        await Promise.all([stop, resume]);
      } finally {
        cloud.cloudStateTiming.retryDelaysMs = [1, 1, 1];
      }
      expect([state().stoppedExchanges, toastTitles()]).toEqual([{}, []]);
      reload();
      await scenario([]);
      await state().refreshKillSwitch();
      expect([state().stoppedExchanges, posts()]).toEqual([{}, []]);
    });

    it('a stop of everything keeps the account stops kept for a reload', async () => {
      desktop();
      await scenario([unreachablePost]);
      await state().stopExchanges(['okx#live']);
      await scenario([]);
      await state().setKillSwitch(true, 'all');
      reload();
      await state().refreshKillSwitch();
      expect([Object.keys(state().stoppedExchanges), Object.keys((await backendState()).killSwitch.per_exchange)]).toEqual([['okx#live'], ['okx#live']]);
    });

    it('a release forgets the stop kept for a reload, also when it cannot reach the backend', async () => {
      desktop();
      await scenario([unreachablePost]);
      await state().setKillSwitch(true, 'panic');
      await state().setKillSwitch(false);
      reload();
      await scenario([]);
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, posts()]).toEqual([false, []]);
    });

    it('a stop kept by another page of the user shows its sync error here too, and is pushed again', async () => {
      desktop();
      await scenario([unreachablePost]);
      await state().setKillSwitch(true, 'panic');
      ts.useTradingState.setState({ killSwitchSyncError: null });
      await scenario([]);
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchReason, (await backendState()).killSwitch.active]).toEqual([true, 'panic', true]);
    });

    it("a stop pushed again: account stops the backend meanwhile holds are no longer kept, the others are pushed", async () => {
      desktop();
      await scenario([unreachablePost]);
      await state().setKillSwitch(true, 'panic');
      await state().stopExchanges(['okx#live', 'kraken#live']);
      await scenario([], { killSwitch: { active: false, per_exchange: { 'okx#live': { active: true, reason: 'desk B', set_at_ms: AT + 5, mode: 'cancel' } } } });
      await state().refreshKillSwitch();
      expect(posts().map((b) => b.exchange ?? 'all').sort()).toEqual(['all', 'kraken#live']);
      expect(Object.values(state().stoppedExchanges).map((e) => e.unsynced)).toEqual([false, false]);
      expect(JSON.parse(localStorage.getItem(ts.UNSYNCED_STOPS_KEY) ?? '{}')).toEqual({ global: null, accounts: {} });
    });

    it('reads a backend record without account stops', async () => {
      desktop();
      await scenario([unreachablePost]);
      await state().stopExchanges(['okx#live']);
      await scenario([{ method: 'GET', path: '/state/kill-switch', body: { kill_switch: { active: false } } }]);
      await state().refreshKillSwitch();
      expect([posts().map((b) => b.exchange), state().stoppedExchanges['okx#live']?.unsynced]).toEqual([['okx#live'], false]);
    });

    it('an answer without actions shows none', async () => {
      const { local } = desktop();
      await scenario([{ method: 'POST', path: '/state/kill-switch', body: { ok: true } }]);
      await state().setKillSwitch(true, 'panic');
      expect(state().killSwitchActions).toBeNull();
      Object.assign(local, { active: true, reason: 'desk', set_at_ms: AT + 42 });
      await state().mirrorKillSwitchToCloud();
      await state().stopExchange('okx#live');
      expect([state().killSwitchActions, state().stoppedExchanges['okx#live']?.actions]).toEqual([null, null]);
    });

    it('shows the sync error but no toast while the device is offline', async () => {
      const online = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
      try {
        await scenario([unreachablePost]);
        await state().setKillSwitch(true);
        await state().stopExchanges(['okx#live']);
        expect([state().killSwitchSyncError, toastTitles()]).toEqual([STOP_PENDING, []]);
        await state().setKillSwitch(false);
        expect([state().killSwitchSyncError, toastTitles()]).toEqual(['Could not reach the server; trading may still be halted on the server', []]);
      } finally {
        online.mockRestore();
      }
    });

    it("the shell's answer sets the reason and time; a release ends the account stops, also those kept for a reload", async () => {
      const { shell } = desktop({ risk_set_kill_switch: (a) => ({ active: Boolean(a?.active), reason: '', set_at_ms: a?.active ? AT + 77 : null }) });
      await scenario([unreachablePost]);
      await state().stopExchanges(['okx#live']);
      await scenario([]);
      await state().setKillSwitch(true, 'panic', 'flatten');
      expect([state().killSwitchReason, state().killSwitchSetAt, state().killSwitchMode]).toEqual(['Manual stop', AT + 77, 'flatten']);
      expect(shell.calls.filter((c) => c.command === 'risk_set_kill_switch').map((c) => c.args)).toEqual([{ active: true, reason: 'panic' }]);
      expect(posts().at(-1)).toEqual({ active: true, reason: 'panic', mode: 'flatten' });
      expect(state().killSwitchActions).toEqual(NO_ACTIONS);

      await state().setKillSwitch(false);
      expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchSetAt, state().killSwitchMode, state().stoppedExchanges])
        .toEqual([false, null, null, 'cancel', {}]);
      expect(posts().at(-1)).toEqual({ active: false, reason: '', mode: 'cancel' });
      reload();
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().stoppedExchanges]).toEqual([false, {}]);
    });

    // The answer to setting the switch goes through the one kill-switch reader: what it cannot read
    // is reported and never stored; the stop the user set stands as set.
    it.each<[string, unknown]>([
      ['an empty record', {}],
      ['"active" as text', { active: 'false' }],
      ['a reason and a time of the wrong type', { active: true, reason: 42, set_at_ms: 'soon' }],
      ['a time in no unit near now', { active: true, reason: 'desk', set_at_ms: 1e300 }],
    ])("the shell's answer to a stop: %s", async (_name, answer) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      (await import('../src/core/schema')).resetReadReports();
      desktop({ risk_set_kill_switch: () => answer });
      const before = Date.now();
      await state().setKillSwitch(true, 'panic');
      const { killSwitchOn, killSwitchReason, killSwitchSetAt } = state();
      expect(killSwitchOn).toBe(true);
      expect(typeof killSwitchReason).toBe('string');
      expect(typeof killSwitchSetAt === 'number' && killSwitchSetAt >= before).toBe(true);
      expect(warn.mock.calls.map((c) => String(c[0])).filter((n) => n.includes('local kill switch') || n.includes('kill switch time'))).toHaveLength(1);
      warn.mockRestore();
    });

    it('a stop the backend took after an earlier failure is no longer kept: a later release elsewhere is followed', async () => {
      const { local } = desktop();
      await scenario([unreachablePost]);
      await state().setKillSwitch(true, 'panic');
      await scenario([]);
      await state().setKillSwitch(true, 'panic');
      expect(state().killSwitchSyncError).toBeNull();
      await fetch(`${backend.url}/state/kill-switch`, { method: 'POST', body: JSON.stringify({ active: false, reason: '', mode: 'cancel' }) });
      reload();
      await state().refreshKillSwitch();
      await vi.waitFor(() => expect([state().killSwitchOn, local.active]).toEqual([false, false]), WAIT);
      expect(posts().filter((b) => b.active === false)).toEqual([{ active: false, reason: '', mode: 'cancel' }]);
    });
  });

  describe("the shell's own stop mirrored to the backend", () => {

    it.each([
      ['with its reason', 'desk', 'desk', 'desk'],
      ['without a reason', null, 'Manual stop', ''],
    ])('the shell\'s own stop %s shows and reaches the backend', async (_name, reason, shown, sent) => {
      const { local } = desktop();
      Object.assign(local, { active: true, reason, set_at_ms: AT + 42 });
      ts.useTradingState.setState({ killSwitchMode: 'flatten', killSwitchActions: { cancelled: 9 }, killSwitchSyncError: 'old' });
      await state().mirrorKillSwitchToCloud();
      expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchSetAt, state().killSwitchMode, state().killSwitchSyncError])
        .toEqual([true, shown, AT + 42, 'cancel', null]);
      expect(state().killSwitchActions).toEqual(NO_ACTIONS);
      expect(posts()).toEqual([{ active: true, reason: sent, mode: 'cancel' }]);
    });

    it('a stop the backend did not take is kept for the next refresh, which pushes it again', async () => {
      const { local } = desktop();
      Object.assign(local, { active: true, reason: 'desk', set_at_ms: AT + 42 });
      await scenario([unreachablePost]);
      await state().mirrorKillSwitchToCloud();
      expect([state().killSwitchOn, state().killSwitchSyncError, state().killSwitchActions]).toEqual([true, STOP_LOCAL, null]);

      // a reload: the shell took it, so the stop is only local
      ts.useTradingState.setState(initial, true);
      Object.assign(local, { active: false, reason: null, set_at_ms: null });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchSyncError]).toEqual([true, STOP_LOCAL]);
      await scenario([]);
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchSetAt]).toEqual([true, 'desk', AT + 42]);
      expect((await backendState()).killSwitch).toMatchObject({ active: true, reason: 'desk' });
    });

    it('with the shell off, or unable to say, it refreshes from the backend', async () => {
      const extras: Array<Record<string, CommandHandler>> = [{}, { risk_kill_switch_status: () => Promise.reject('database is locked') }];
      for (const extra of extras) {
        desktop(extra);
        ts.useTradingState.setState(initial, true);
        await scenario([], { killSwitch: { active: true, reason: 'desk B', set_at_ms: AT + 5, mode: 'flatten' } });
        await state().mirrorKillSwitchToCloud();
        expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchMode, posts()]).toEqual([true, 'desk B', 'flatten', []]);
      }
    });
  });

  describe('a refresh', () => {
    const unreachableGet: FakeRoute = { method: 'GET', path: '/state/kill-switch', status: 503, body: { error: 'down' } };

    // With the backend out of reach, the shell's own switch is what shows.
    it.each([
      ['a stop the shell holds shows with its reason and time', { active: true, reason: 'desk', set_at_ms: AT + 42 }, [true, 'desk', AT + 42]],
      ['with no stop anywhere the switch stays off', { active: false, reason: null, set_at_ms: null }, [false, null, null]],
    ])('unreachable backend: %s', async (_name, shellSwitch, want) => {
      const { local } = desktop();
      Object.assign(local, shellSwitch);
      await scenario([unreachableGet]);
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchSetAt]).toEqual(want);
    });

    // One reader, through the schema, for the shell's switch and both copies of the backend's.
    describe('a record the kill-switch reader refuses changes nothing and is reported', () => {
      const unreadable = () => vi.mocked(console.warn).mock.calls.filter((c) => String(c[0]).includes('unreadable'));
      const shown = () => [state().killSwitchOn, state().killSwitchReason, state().killSwitchSetAt];

      beforeEach(async () => {
        vi.spyOn(console, 'warn').mockImplementation(() => undefined);
        (await import('../src/core/schema')).resetReadReports();
      });
      afterEach(() => vi.restoreAllMocks());

      it.each([
        ['"active" as text', { active: 'false' }],
        ['"active" as a number', { active: 1 }],
        ['a list for a record', [{ active: false }]],
      ])('%s', async (_name, record) => {
        for (const where of ['browser', 'desktop'] as const) {
          for (const before of [[false, null, null], [true, 'hold', 7]] as const) {
            vi.mocked(console.warn).mockClear();
            (await import('../src/core/schema')).resetReadReports();
            if (where === 'desktop') desktop({ risk_kill_switch_status: () => record });
            ts.useTradingState.setState({ killSwitchOn: before[0], killSwitchReason: before[1], killSwitchSetAt: before[2] });
            await scenario([{ path: '/state/kill-switch', body: { kill_switch: record } }]);
            await state().refreshKillSwitch();
            expect([where, ...shown()]).toEqual([where, ...before]);
            expect(unreadable().length).toBeGreaterThan(0);
          }
        }
      });

      it.each([
        ['a refresh', () => state().refreshKillSwitch()],
        ['the switch mirrored to the backend', () => state().mirrorKillSwitchToCloud()],
      ])('a reason or a time of the wrong type is not taken: %s', async (_name, run) => {
        const now = Date.now();
        await scenario([{ path: '/state/kill-switch', body: { kill_switch: { active: true, reason: 42, set_at_ms: 'soon' } } }]);
        await run();
        const [on, reason, setAt] = shown();
        expect([on, reason]).toEqual([true, 'Manual stop']);
        expect(typeof setAt === 'number' && setAt >= now).toBe(true);
      });
    });

    it("the backend's stop shows when the shell cannot say", async () => {
      desktop({ risk_kill_switch_status: () => Promise.reject('database is locked') });
      await scenario([], { killSwitch: { active: true, reason: 'desk B', set_at_ms: AT + 5, mode: 'flatten' } });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchMode]).toEqual([true, 'desk B', 'flatten']);
    });

    it('a change made while a refresh waits for its answers wins over them', async () => {
      let release: (v: unknown) => void = () => undefined;
      desktop({ risk_set_kill_switch: () => new Promise((r) => { release = r; }) });
      const refresh = state().refreshKillSwitch();
      const change = state().setKillSwitch(true, 'hold');
      await refresh;
      expect([state().killSwitchOn, state().killSwitchReason]).toEqual([true, 'hold']);
      release({ active: true, reason: 'hold', set_at_ms: AT + 5 });
      await change;
    });

    it('a resume kept through a refresh that could not reach the backend still yields to a newer stop', async () => {
      desktop();
      await state().setKillSwitch(true, 'panic');
      await scenario([unreachablePost]);
      await state().setKillSwitch(false);
      await scenario([unreachableGet]);
      await state().refreshKillSwitch();
      await scenario([], { killSwitch: { active: true, reason: 'desk B', set_at_ms: Date.now() + 60_000 } });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchReason, posts()]).toEqual([true, 'desk B', []]);
    });

    it("rebuilds the account stops from the backend's, keeping the actions seen and the stops it has not taken", async () => {
      desktop();
      const entry = (reason: string, more: Partial<StopEntry> = {}): StopEntry => ({ reason, setAt: 1, mode: 'cancel', actions: null, ...more });
      ts.useTradingState.setState({
        killSwitchMode: 'flatten',
        stoppedExchanges: {
          'okx#live': entry('old', { actions: { cancelled: 3 } }), 'kraken#live': entry('released elsewhere'), 'bybit#live': entry('held', { unsynced: true }),
        },
      });
      await scenario([], {
        killSwitch: {
          active: false,
          per_exchange: {
            'okx#live': { active: true, reason: '', set_at_ms: AT + 9, mode: 'flatten' },
            'binance#live': { active: true, reason: 'r', set_at_ms: null, mode: 'other' },
            'gate#live': { active: false, reason: 'lifted' },
            'htx#live': null,
          },
        },
      });
      await state().refreshKillSwitch();
      const stopped = state().stoppedExchanges;
      expect(Object.keys(stopped).sort()).toEqual(['binance#live', 'bybit#live', 'okx#live']);
      expect(stopped['okx#live']).toEqual(entry('Manual stop', { setAt: AT + 9, mode: 'flatten', actions: { cancelled: 3 } }));
      expect(stopped['binance#live']).toEqual(entry('r', { setAt: expect.any(Number) as number }));
      expect([stopped['bybit#live']?.reason, stopped['bybit#live']?.unsynced, state().killSwitchMode]).toEqual(['held', false, 'cancel']);
    });

    it('a resume kept from the backend, which another device released meanwhile, ends quietly', async () => {
      desktop();
      await state().setKillSwitch(true, 'panic');
      await scenario([unreachablePost]);
      await state().setKillSwitch(false);
      await scenario([], { killSwitch: { active: false } });
      toasts.setState({ toasts: [] });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchSyncError, state().killSwitchNotice, toastTitles(), posts()]).toEqual([false, null, null, [], []]);
      // a later stop elsewhere is an ordinary one, not one "after your resume"
      await scenario([], { killSwitch: { active: true, reason: 'desk B', set_at_ms: Date.now() + 60_000 } });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchNotice, toastTitles()]).toEqual([true, null, []]);
    });

    it('a stop kept on this device is not pushed over a stop the backend holds, and a later release elsewhere is followed', async () => {
      const { local } = desktop();
      await scenario([unreachablePost]);
      await state().setKillSwitch(true, 'panic');
      await scenario([], { killSwitch: { active: true, reason: 'desk B', set_at_ms: AT + 5, mode: 'cancel' } });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchSyncError, posts()]).toEqual([true, 'desk B', null, []]);

      await fetch(`${backend.url}/state/kill-switch`, { method: 'POST', body: JSON.stringify({ active: false, reason: '', mode: 'cancel' }) });
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, local.active, (await backendState()).killSwitch.active]).toEqual([false, false, false]);
    });
  });

  describe('a resume that never reached the backend', () => {
    // When the backend's stop was set, relative to the failed resume; null: the record has no time.
    it.each([
      ['a stop set on another device after it wins', 60_000, true],
      ['a stop without a time counts as newer', null, true],
      ['a stop set in the very millisecond of it wins', 0, true],
      ['the stop it released is released again', -60_000, false],
    ])('%s', async (_name, offset, stopWins) => {
      const { shell, local } = desktop();
      await state().setKillSwitch(true, 'panic');
      await scenario([unreachablePost]);
      const resumedAt = Date.now();
      const now = vi.spyOn(Date, 'now').mockReturnValue(resumedAt);
      try {
        await state().setKillSwitch(false);
      } finally {
        now.mockRestore();
      }
      expect([state().killSwitchOn, local.active, state().killSwitchSyncError]).toEqual([false, false, 'Could not reach the server; trading may still be halted on the server']);

      const setAt = offset === null ? null : resumedAt + offset;
      await scenario([], { killSwitch: { active: true, reason: offset === -60_000 ? 'panic' : 'desk B', set_at_ms: setAt, mode: 'flatten' } });
      toasts.setState({ toasts: [] });
      await state().refreshKillSwitch();
      await state().refreshKillSwitch();
      const resumesSent = backend.requests().filter((r) => r.path === '/state/kill-switch' && r.method === 'POST');
      if (stopWins) {
        expect([state().killSwitchOn, state().killSwitchReason, state().killSwitchMode, state().killSwitchSyncError]).toEqual([true, 'desk B', 'flatten', null]);
        expect(state().killSwitchNotice).toContain('desk B');
        expect(toastTitles()).toEqual([`Trading stopped again | ${state().killSwitchNotice}`]);
        expect(resumesSent).toEqual([]);
        expect((await backendState()).killSwitch.active).toBe(true);
      } else {
        expect([state().killSwitchOn, state().killSwitchSyncError, state().killSwitchNotice]).toEqual([false, null, null]);
        expect(resumesSent.map((r) => (r.body as { active: boolean }).active)).toEqual([false]);
        expect((await backendState()).killSwitch.active).toBe(false);
      }
      expect(shell.calls.filter((c) => c.command === 'risk_set_kill_switch').map((c) => c.args?.active)).toEqual([true, false]);
    });

    it('clears the notice with the next change the user makes', async () => {
      desktop();
      await state().setKillSwitch(true, 'panic');
      await scenario([unreachablePost]);
      await state().setKillSwitch(false);
      await scenario([], { killSwitch: { active: true, reason: 'desk B', set_at_ms: Date.now() + 60_000 } });
      await state().refreshKillSwitch();
      expect(state().killSwitchNotice).not.toBeNull();
      await state().setKillSwitch(false);
      expect([state().killSwitchOn, state().killSwitchNotice, (await backendState()).killSwitch.active]).toEqual([false, null, false]);
    });
  });

  describe('a switch never read', () => {
    const unreachableGet: FakeRoute = { method: 'GET', path: '/state/kill-switch', status: 503, body: { error: 'down' } };
    const unreadable = () => desktop({ risk_kill_switch_status: () => Promise.reject('database is locked') });

    it('is not known to be off until one side answers, and is unknown again when neither does', async () => {
      unreadable();
      await scenario([unreachableGet]);
      expect(state().killSwitchKnown).toBe(false);
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchKnown]).toEqual([false, false]);
      await scenario([]);
      await state().refreshKillSwitch();
      expect([state().killSwitchOn, state().killSwitchKnown]).toEqual([false, true]);
      await scenario([unreachableGet]);
      await state().refreshKillSwitch();
      expect(state().killSwitchKnown).toBe(false);
    });

    it('holds an order for the user: no countdown while the switch is unknown, also with the gate off', async () => {
      const gate = await import('../src/agent/approvalGate');
      const { userScope } = await import('../src/core/scope');
      const responses: unknown[] = [];
      gate.setElicitationResponder((id, action) => responses.push([id, action]) > 0);
      unreadable();
      await scenario([unreachableGet]);
      await state().refreshKillSwitch();
      const order = (id: number) => {
        gate.noteAgentEvent('item/started', { threadId: 't1', itemId: `i${id}`, item: { id: `i${id}`, tool: 'cancel_order' } });
        gate.handleElicitation(id, { threadId: 't1', message: 'ok?' }, null, { scope: userScope().child('turn') });
      };
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
      try {
        gate.useApprovalGate.setState({ config: { ...gate.DEFAULT_APPROVAL_CONFIG, auto_approve: true, auto_approve_countdown_s: 3, sound_alert: false } });
        order(1);
        gate.useApprovalGate.setState({ config: { ...gate.DEFAULT_APPROVAL_CONFIG, enabled: false, sound_alert: false } });
        order(2);
        expect(gate.useApprovalGate.getState().queue.map((r) => [r.rpcId, r.holdReason])).toEqual([[1, 'check'], [2, 'check']]);
        gate.showApproval(gate.approvalKey(1));
        vi.advanceTimersByTime(600_000);
        expect(responses).toEqual([]);
        // The user may still decide.
        expect(gate.decideApproval(gate.approvalKey(2), 'approve', false)).toBe(true);
        expect(responses).toEqual([[2, 'accept']]);
      } finally {
        vi.useRealTimers();
        gate.useApprovalGate.setState({ queue: [], resolved: [] });
        gate.setElicitationResponder(() => false);
      }
    });
  });

  it('does not refresh before the user is known, so a stop kept for that user is not released', async () => {
    const backendModule = await import('../src/core/backend');
    const { shell, local } = desktop();
    backendModule.setCurrentUserEmail('ana@example.com');
    await scenario([unreachablePost]);
    await state().setKillSwitch(true, 'panic');
    expect(local.active).toBe(true);

    // The next start: nobody is known yet, and the backend answers "off".
    ts.useTradingState.setState(initial, true);
    ts.resetTradingStateModule();
    backendModule.setCurrentUserEmail(null);
    await scenario([]);
    shell.calls.length = 0;
    await state().refreshKillSwitch();
    expect(shell.calls).toEqual([]);
    expect(backend.requests()).toEqual([]);

    backendModule.setCurrentUserEmail('ana@example.com');
    ts.markUserScopeKnown();
    await state().refreshKillSwitch();
    expect([state().killSwitchOn, state().killSwitchReason, local.active]).toEqual([true, 'panic', true]);
    expect((await backendState()).killSwitch.active).toBe(true);
    expect(shell.calls.filter((c) => c.command === 'risk_set_kill_switch')).toEqual([]);
    backendModule.setCurrentUserEmail(null);
  });

  describe("the previous user's late answers", () => {
    // Each action starts for A; its answer (the shell's, or the backend's held by the fake) arrives
    // once B holds the page, and nothing of it may land in B's store, B's kept stops or B's backend.
    type Late = Deferred<unknown>;
    const heldPost = (path: string, status: number, body: unknown): FakeRoute[] => [{ method: 'POST', path, status, body, held: true }];
    const down = heldPost('/state/kill-switch', 503, { error: 'down' });
    const rows: Array<[string, (late: Late) => Record<string, CommandHandler>, FakeRoute[], () => Promise<unknown>, (late: Late) => void]> = [
      ["the mirror's reading of the shell", (late) => ({ risk_kill_switch_status: () => late.promise }), [],
        () => state().mirrorKillSwitchToCloud(), (late) => late.resolve({ active: true, reason: 'A desk', set_at_ms: AT + 4 })],
      ["the mirror's push", () => ({ risk_kill_switch_status: () => ({ active: true, reason: 'A desk', set_at_ms: AT + 4 }) }), down,
        () => state().mirrorKillSwitchToCloud(), () => undefined],
      ['a stop the shell could not take', (late) => ({ risk_set_kill_switch: () => late.promise }), [],
        () => state().setKillSwitch(true, 'A stops'), (late) => late.reject('database is locked')],
      ['a stop the backend did not take', () => ({}), down, () => state().setKillSwitch(true, 'A stops'), () => undefined],
      ['an account stop the backend did not take', () => ({}), down, () => state().stopExchange('okx#live', 'A stops one'), () => undefined],
      ['God State turned on', () => ({}), heldPost('/state/god-mode', 200, { ok: true, god_mode: { active: true, expires_at_ms: SOON + 5, reason: 'A' } }),
        () => state().activateGodMode(30), () => undefined],
      ['God State turned off', () => ({}), heldPost('/state/god-mode', 200, { ok: true }), () => state().deactivateGodMode(), () => undefined],
    ];

    it.each(rows)('%s', async (_name, extra, routes, act, answer) => {
      const backendModule = await import('../src/core/backend');
      const userChange = await import('../src/core/userChange');
      const late = deferred<unknown>();
      const { shell } = desktop(extra(late));
      await scenario(routes);
      backendModule.setCurrentUserEmail('a@example.com');
      try {
        const started = act();
        await vi.waitFor(() => expect(routes.length === 0 ? shell.calls : backend.requests()).not.toHaveLength(0), WAIT);
        userChange.resetUserStores();
        backendModule.setCurrentUserEmail('b@example.com');
        const [postsBefore, callsBefore] = [posts().length, shell.calls.length];
        answer(late);
        await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
        const result = await started;
        if (typeof result === 'boolean') expect(result).toBe(false);
        expect(state()).toMatchObject({
          killSwitchOn: false, killSwitchReason: null, killSwitchSyncError: null, killSwitchActions: null, stoppedExchanges: {},
          godMode: initial.godMode, godModeError: null,
        });
        expect(localStorage.getItem(backendModule.userScopedKey(ts.UNSYNCED_STOPS_KEY))).toBeNull();
        // Turning God State off on this device is left to go on: it only takes a permission away. The
        // shell's paper flag is put back for B, not by A.
        const after = shell.calls.slice(callsBefore).map((c) => c.command).filter((c) => c !== 'risk_deactivate_god_mode' && c !== 'set_paper_mode');
        expect([posts().slice(postsBefore), after]).toEqual([[], []]);
      } finally {
        backendModule.setCurrentUserEmail(null);
      }
    });

    it("an account stop's late failure leaves the next user's own stop of that account as it is", async () => {
      const backendModule = await import('../src/core/backend');
      const userChange = await import('../src/core/userChange');
      desktop();
      await scenario(down);
      backendModule.setCurrentUserEmail('a@example.com');
      try {
        const started = state().stopExchange('okx#live', 'A stops one', 'flatten');
        await vi.waitFor(() => expect(posts()).toHaveLength(1), WAIT);
        userChange.resetUserStores();
        backendModule.setCurrentUserEmail('b@example.com');
        await scenario([]);
        await state().stopExchange('okx#live', 'B stops one');
        await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
        await started;
        expect(state().stoppedExchanges['okx#live']).toMatchObject({ reason: 'B stops one', mode: 'cancel', unsynced: false });
        expect(localStorage.getItem(backendModule.userScopedKey(ts.UNSYNCED_STOPS_KEY))).toBe(JSON.stringify({ global: null, accounts: {} }));
      } finally {
        backendModule.setCurrentUserEmail(null);
      }
    });
  });

  it('gives up on a cloud request that hangs', async () => {
    cloud.cloudStateTiming.attemptTimeoutMs = 30;
    await scenario([{ method: 'POST', path: '/state/kill-switch', hang: true }]);
    expect(await cloud.pushKillSwitchToCloud(true, 'x')).toBeNull();
    // A timed-out attempt is left running, so the last one can reach the fake after the give-up.
    await vi.waitFor(() => expect(backend.requests().filter((r) => r.path === '/state/kill-switch')).toHaveLength(4), WAIT);
  });
});

describe('God State', () => {
  const godRoute = (body: unknown, status = 200): FakeRoute => ({ method: 'POST', path: '/state/god-mode', status, body });

  it('follows the backend: an inactive record has no expiry and a missing reason is blank', async () => {
    desktop();
    const cases: Array<[Record<string, unknown>, { active: boolean; expires_at_ms: number | null; reason: string }]> = [
      [{ active: true, expires_at_ms: SOON + 99, reason: 'desk B' }, { active: true, expires_at_ms: SOON + 99, reason: 'desk B' }],
      [{ active: true, expires_at_ms: null, reason: null }, { active: true, expires_at_ms: null, reason: '' }],
      [{ active: false, expires_at_ms: SOON + 99, reason: 'ended' }, { active: false, expires_at_ms: null, reason: 'ended' }],
    ];
    for (const [record, view] of cases) {
      await scenario([], { godMode: record });
      await state().refreshGodMode();
      expect(state().godMode).toEqual(view);
    }
    // an unreachable backend changes nothing
    await scenario([{ method: 'GET', path: '/state/god-mode', status: 503, body: {} }]);
    await state().refreshGodMode();
    expect(state().godMode).toEqual(cases[2]![1]);
  });

  it('turns on for the minutes asked, with the expiry and reason the backend kept, and tells the shell', async () => {
    const { shell } = desktop();
    const own = 'GOD STATE ACTIVE: your risk limits are lifted.';
    const cases: Array<[FakeRoute[], number | 'asked', string]> = [
      [[], 'asked', own],
      [[godRoute({ ok: true, god_mode: { active: true, expires_at_ms: SOON + 123, reason: 'kept' } })], SOON + 123, 'kept'],
      [[godRoute({ ok: true, god_mode: { active: true, reason: '' } })], 'asked', own],
    ];
    for (const [routes, expiry, reason] of cases) {
      await scenario(routes);
      const before = Date.now();
      expect(await state().activateGodMode(30)).toBe(true);
      const after = Date.now();
      const view = state().godMode;
      expect([view.active, view.reason, state().godModeError]).toEqual([true, reason, null]);
      if (expiry === 'asked') {
        expect(view.expires_at_ms).toBeGreaterThanOrEqual(before + 30 * 60_000);
        expect(view.expires_at_ms).toBeLessThanOrEqual(after + 30 * 60_000);
      } else {
        expect(view.expires_at_ms).toBe(expiry);
      }
    }
    const sent = backend.requests().filter((r) => r.method === 'POST' && r.path === '/state/god-mode').map((r) => r.body as { reason: string });
    expect(sent.at(-1)?.reason).toBe(own);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.command === 'risk_activate_god_mode').map((c) => c.args)).toEqual([
      { durationMinutes: 30 }, { durationMinutes: 30 }, { durationMinutes: 30 },
    ]), WAIT);
  });

  it.each([
    ['refused', godRoute({ ok: false })],
    ['taken as off', godRoute({ ok: true, god_mode: { active: false } })],
    ['answered without a record', godRoute({ ok: true })],
    ['out of reach', godRoute({ error: 'down' }, 503)],
  ])('an activation the backend %s reports it and shows the backend\'s own state', async (_name, route) => {
    const { shell } = desktop();
    await scenario([route], { godMode: { active: true, expires_at_ms: SOON + 77, reason: 'desk B' } });
    expect(await state().activateGodMode(30)).toBe(false);
    expect(state().godModeError).toBe('God State was not turned on because the server did not accept it. It lasts at most 60 minutes. Try again.');
    expect(toastTitles()).toEqual([state().godModeError]);
    await vi.waitFor(() => expect(state().godMode).toEqual({ active: true, expires_at_ms: SOON + 77, reason: 'desk B' }), WAIT);
    expect(shell.calls.some((c) => c.command === 'risk_activate_god_mode')).toBe(false);
  });

  it('turning off: an unreachable backend is reported and its view kept; in a browser no shell is asked', async () => {
    const { shell } = desktop();
    await scenario([godRoute({ error: 'down' }, 503)], { godMode: { active: true, expires_at_ms: SOON + 77, reason: 'on' } });
    expect(await state().deactivateGodMode()).toBe(false);
    expect(state().godModeError).toBe('God State could not be turned off because the server could not be reached. It ends by itself when its time runs out. Try again.');
    expect(toastTitles()).toEqual([state().godModeError]);
    await vi.waitFor(() => expect(state().godMode).toEqual({ active: true, expires_at_ms: SOON + 77, reason: 'on' }), WAIT);

    shell.uninstall();
    await scenario([], { godMode: { active: true, expires_at_ms: SOON + 77, reason: 'on' } });
    toasts.setState({ toasts: [] });
    expect(await state().deactivateGodMode()).toBe(true);
    expect([state().godMode, state().godModeError, toastTitles()]).toEqual([{ active: false, expires_at_ms: null, reason: 'manually deactivated' }, null, []]);
    expect((await backendState()).godMode).toMatchObject({ active: false, reason: 'manually deactivated' });
  });
  it('reports a refused activation and leaves the shell alone', async () => {
    const { shell } = desktop();
    await scenario([{ method: 'POST', path: '/state/god-mode', body: { ok: false } }]);
    expect(await state().activateGodMode(30)).toBe(false);
    expect(state().godMode.active).toBe(false);
    expect(state().godModeError).toMatch(/was not turned on/);
    expect(toastTitles()).toEqual([state().godModeError]);
    expect(shell.calls.some((c) => c.command === 'risk_activate_god_mode')).toBe(false);

    await scenario([]);
    expect(await state().activateGodMode(30)).toBe(true);
    expect([state().godMode.active, state().godModeError]).toEqual([true, null]);
  });

  it('waits for the shell when turning it off and reports its failure', async () => {
    desktop({ risk_deactivate_god_mode: () => Promise.reject('config locked') });
    expect(await state().deactivateGodMode()).toBe(false);
    expect(state().godModeError).toBe('God State is off on the server but could not be turned off on this device. Try again.');
    expect(state().godMode.active).toBe(false);

    desktop();
    expect(await state().deactivateGodMode()).toBe(true);
    expect(state().godModeError).toBeNull();
  });
});

describe('the paper flag', () => {
  it('the agent follows a change of paper flag, set or synced from the account', async () => {
    const { appServerClient } = await import('../src/agent/appServerClient');
    const refresh = vi.spyOn(appServerClient, 'refreshMcpServers').mockResolvedValue();
    try {
      desktop({ set_paper_mode: (a) => a?.paperMode });
      state().setPaperMode(false);
      await vi.waitFor(() => expect(refresh).toHaveBeenCalledTimes(1), WAIT);
      sources.bindBridgeStores({ connections: () => [{ exchange: 'okx', testnet: true, accountId: 'a1' }] });
      ts.useTradingState.setState({ activeExchange: 'okx', activeExchangeAccountId: 'a1' });
      state().syncPaperMode();
      await vi.waitFor(() => expect(refresh).toHaveBeenCalledTimes(2), WAIT);
    } finally {
      refresh.mockRestore();
    }
  });
  it('counts as sent only once the shell took it, and a sync after a failed switch sends it', async () => {
    const { shell } = desktop({ set_paper_mode: (a) => a?.paperMode });
    sources.bindBridgeStores({ connections: () => [{ exchange: 'okx', testnet: false, accountId: 'a1' }] });
    state().setActiveExchange('OKX', 'a1');
    expect([state().activeExchange, state().paperMode, localStorage.getItem('orbeline_active_exchange')]).toEqual(['okx', false, 'okx']);
    await vi.waitFor(() => expect(shell.calls.map((c) => c.command)).toContain('set_active_exchange'), WAIT);
    state().syncPaperMode();
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.command === 'set_paper_mode').map((c) => c.args)).toEqual([{ paperMode: false }]), WAIT);
    state().syncPaperMode();
    state().setLeverageConfig(3, true);
    expect([state().leverageCap, state().allowShort]).toEqual([3, true]);
    await state().stopExchange('noop#live'); // lets the queue drain behind a change that awaits
    expect(shell.calls.filter((c) => c.command === 'set_paper_mode')).toHaveLength(1);
  });

  it("keeps the paper flag when no account decides it, and takes the account's otherwise", async () => {
    const { shell } = desktop({ set_paper_mode: (a) => a?.paperMode, set_active_exchange: (a) => a?.exchange });
    ts.useTradingState.setState({ paperMode: false, activeExchange: 'kraken', activeExchangeAccountId: 'x' });
    state().syncPaperMode();
    expect(state().paperMode).toBe(false);
    state().setActiveExchange('kraken', 'y');
    expect([state().paperMode, state().activeExchangeAccountId]).toEqual([false, 'y']);
    sources.bindBridgeStores({ connections: () => [{ exchange: 'kraken', testnet: true, accountId: 'y' }] });
    state().syncPaperMode();
    expect(state().paperMode).toBe(true);
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.command === 'set_paper_mode').map((c) => c.args)).toEqual([{ paperMode: false }, { paperMode: true }]), WAIT);
  });

  it('sends scope changes one at a time in call order', async () => {
    const seen: boolean[] = [];
    let first = true;
    const { shell } = desktop({
      async set_paper_mode(a) {
        if (first) {
          first = false;
          await new Promise((r) => setTimeout(r, 20));
        }
        seen.push(Boolean(a?.paperMode));
        return a?.paperMode;
      },
    });
    state().setPaperMode(false);
    expect(state().paperMode).toBe(false);
    state().setPaperMode(true);
    await vi.waitFor(() => expect(seen).toEqual([false, true]), WAIT);
    expect(state().paperMode).toBe(true);
    expect(shell.calls.map((c) => c.command)).toEqual(['set_paper_mode', 'set_paper_mode']);
  });

  it('removes the stored account for no exchange and still tells the shell', async () => {
    const { shell } = desktop({ set_active_exchange: (a) => a?.exchange, set_paper_mode: (a) => a?.paperMode });
    localStorage.setItem('orbeline_active_exchange', 'okx');
    localStorage.setItem('orbeline_active_account_id', 'a');
    state().setActiveExchange(null, null);
    expect([localStorage.getItem('orbeline_active_exchange'), localStorage.getItem('orbeline_active_account_id'), state().activeExchange]).toEqual([null, null, '']);
    await vi.waitFor(() => expect(shell.calls[0]).toEqual({ command: 'set_active_exchange', args: { exchange: '', accountId: null } }), WAIT);
  });
});
