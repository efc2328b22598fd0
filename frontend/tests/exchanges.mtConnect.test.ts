// The MetaTrader connect flow on the desktop path, with the shell's commands faked and the
// readiness polls driven by fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetExchangesModule, useExchanges } from '../src/exchanges/connections';
import { connectMetaTrader, isDuplicateConnectionError, type MtConnectInput } from '../src/exchanges/mtConnect';
import type { MtPhase } from '../src/exchanges/metaTrader';
import { useTradingState } from '../src/core/tradingState';
import { useRiskSettings } from '../src/agent/riskSettings';
import { installBrokerShell, type BrokerShell } from './support/brokerShell';

const LIMITS = { daily_loss_usd: 200, max_exposure_usd: 1000, max_single_trade_usd: 100, currency: 'USD' };
const PASSWORD = 'pw-Secret-771';

function input(patch: Partial<MtConnectInput> = {}): MtConnectInput {
  return {
    venue: 'exness', login: ' 5551234 ', password: ` ${PASSWORD} `, server: ' Exness-MT5Trial7 ', paper: true,
    platform: 'mt5', accountName: 'Exness MT5', limits: LIMITS, ...patch,
  };
}

let broker: BrokerShell;
let phases: MtPhase[];

/** Runs the flow to its end, moving the fake clock through every readiness poll. */
async function run(patch: Partial<MtConnectInput> = {}) {
  const done = connectMetaTrader(input(patch), { phase: (p) => phases.push(p) });
  await vi.runAllTimersAsync();
  return done;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetExchangesModule();
  useExchanges.setState({ connected: [], busy: false, error: null, loaded: true });
  useTradingState.setState({ activeExchange: '', activeExchangeAccountId: '', paperMode: true });
  useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: true });
  broker = installBrokerShell();
  phases = [];
});

afterEach(() => {
  vi.useRealTimers();
  broker.shell.uninstall();
});

const provisionCalls = () => broker.posts.filter((p) => p.path === '/cloud-mt5/provision');
const disconnects = () => broker.shell.calls.filter((c) => c.command === 'exchanges_disconnect');

describe('connecting a MetaTrader account', () => {
  it('saves the account, starts its terminal, waits for the login and makes it active', async () => {
    broker.readyAnswers = [{ status: 'starting' }, { status: 'login' }, { ready: true }];
    expect(await run()).toEqual({ kind: 'ready' });
    expect(broker.connects).toEqual([{
      exchange: 'exness', connection_type: 'mt5_cloud', api_key: '5551234', api_secret: PASSWORD, passphrase: 'Exness-MT5Trial7',
      testnet: true, scopes: ['read', 'trade'], accountName: 'Exness MT5',
      mt5_login: '5551234', mt5_password: PASSWORD, mt5_server: 'Exness-MT5Trial7',
    }]);
    expect(phases).toEqual(['saving', 'starting', 'login', 'login', 'login']);
    expect(broker.posts.find((p) => p.path === '/state/risk-settings')?.body).toEqual({
      exchange_rules: { 'exness:demo:acct-1': LIMITS },
    });
    expect(broker.shell.calls.find((c) => c.command === 'clear_account_cache')?.args).toEqual({ exchange: 'exness', testnet: true, accountId: 'acct-1' });
    expect(provisionCalls()[0]?.body).toEqual({
      exchange: 'exness', mt5_login: '5551234', mt5_password: PASSWORD, mt5_server: 'Exness-MT5Trial7', mode: 'demo', accountId: 'acct-1', platform: 'mt5',
    });
    expect(broker.gets.filter((g) => g.startsWith('/cloud-mt5/ready'))[0]).toBe('/cloud-mt5/ready?exchange=exness&mode=demo&accountId=acct-1');
    expect(useTradingState.getState()).toMatchObject({ activeExchange: 'exness', activeExchangeAccountId: 'acct-1', paperMode: true });
  });

  it('sends MetaTrader 4 accounts as mt4_cloud with the mt4 platform', async () => {
    await run({ venue: 'mt4', platform: 'mt4', paper: false, server: 'Broker-MT4-Live' });
    expect(broker.connects[0]?.connection_type).toBe('mt4_cloud');
    expect(provisionCalls()[0]?.body).toMatchObject({ mode: 'live', platform: 'mt4' });
  });

  it.each([
    ['environment_mismatch_to_live: these credentials are live', 'live'],
    ['environment_mismatch_to_demo: demo server', 'paper'],
  ] as const)('stops on %s for the user to confirm', async (failure, verdict) => {
    broker.connectFailures = [failure];
    expect(await run()).toEqual({ kind: 'mismatch', verdict });
    expect(provisionCalls()).toEqual([]);
  });

  it('shows why a save failed and goes no further', async () => {
    broker.connectFailures = ['invalid_mt5_login: letters'];
    expect(await run()).toEqual({ kind: 'failed', error: 'The MetaTrader login is your account number, digits only.', reconnect: false });
    expect(provisionCalls()).toEqual([]);
  });

  it('goes on with an account that is already saved, finding its id by the login', async () => {
    const saved = { exchange: 'exness', testnet: true, accountId: 'old-7', login: '5551234' };
    broker.accounts.push(saved);
    useExchanges.setState({ connected: [saved] });
    broker.connectFailures = ['DUPLICATE_CONNECTION: this account exists'];
    broker.readyAnswers = [{ status: 'auth_failed', reason: 'Invalid account' }];
    const outcome = await run();
    expect(provisionCalls()[0]?.body.accountId).toBe('old-7');
    expect(outcome).toEqual({
      kind: 'failed',
      error: 'Your broker did not accept this login. Check the server name and the password (your details are still filled in), then try again. Your broker said: Invalid account',
      reconnect: false,
    });
    // The refused login does not remove an account the attempt did not create.
    expect(disconnects()).toEqual([]);
  });

  describe('reconnecting an account that is already saved', () => {
    const TIGHT = { daily_loss_usd: 50, max_exposure_usd: 300, max_single_trade_usd: 20, currency: 'USD' };
    const riskPosts = () => broker.posts.filter((p) => p.path === '/state/risk-settings').map((p) => p.body);
    it.each([
      ['keeps the tighter limits its user set', { 'exness:demo:old-7': TIGHT }, []],
      ['keeps limits saved under the account\'s other key form', { 'exness:paper:old-7': TIGHT }, []],
      ['gives the wizard\'s limits to an account that has none', { 'exness:demo:other': TIGHT }, [{ exchange_rules: { 'exness:demo:old-7': LIMITS } }]],
      ['writes nothing when the saved limits cannot be read', null, []],
      ['writes nothing when the saved limits come as a list', [TIGHT] as unknown as Record<string, unknown>, []],
    ] as const)('%s', async (_name, rules, posted) => {
      const saved = { exchange: 'exness', testnet: true, accountId: 'old-7', login: '5551234' };
      broker.accounts.push(saved);
      useExchanges.setState({ connected: [saved] });
      broker.riskRules = rules;
      broker.connectFailures = ['DUPLICATE_CONNECTION: this account exists'];
      expect(await run()).toEqual({ kind: 'ready' });
      expect(riskPosts()).toEqual(posted);
      expect(useTradingState.getState()).toMatchObject({ activeExchange: 'exness', activeExchangeAccountId: 'old-7' });
    });

    it('writes the wizard\'s limits for an account it created, whatever is saved', async () => {
      broker.riskRules = { 'exness:demo:acct-1': TIGHT };
      expect(await run()).toEqual({ kind: 'ready' });
      expect(riskPosts()).toEqual([{ exchange_rules: { 'exness:demo:acct-1': LIMITS } }]);
    });
  });

  // The dialog closes while the attempt is in the named phase.
  it.each([
    ['saving', 0, 0],
    ['starting', 1, 0],
    ['login', 1, 0],
  ] as const)('stops when cancelled while %s, and never switches the active account', async (at, provisions, polls) => {
    broker.readyAnswers = [{ status: 'login' }, { ready: true }];
    // Watched at the store: the shell's own list can still receive the queued scope writes of the
    // earlier cases' accounts, which a slow machine delivers late.
    const switched = vi.spyOn(useTradingState.getState(), 'setActiveExchange');
    const controller = new AbortController();
    const done = connectMetaTrader(input(), {
      phase: (p) => {
        phases.push(p);
        if (p === at) controller.abort();
      },
      signal: controller.signal,
    });
    await vi.runAllTimersAsync();
    expect(await done).toEqual({ kind: 'cancelled' });
    expect(provisionCalls()).toHaveLength(provisions);
    expect(broker.gets.filter((g) => g.startsWith('/cloud-mt5/ready'))).toHaveLength(polls);
    expect(useTradingState.getState().activeExchange).toBe('');
    expect(switched).not.toHaveBeenCalled();
    switched.mockRestore();
  });

  it.each([
    ['the provision answer', { '/cloud-mt5/provision': { ok: false, error: 'auth_failed: bad password' } }, [{ ready: true }],
      'Your broker did not accept this login. Check the server name and the password (your details are still filled in), then try again.'],
    ['a readiness poll', {}, [{ status: 'starting' }, { status: 'auth_failed', reason: 'Invalid password' }],
      'Your broker did not accept this login. Check the server name and the password (your details are still filled in), then try again. Your broker said: Invalid password'],
  ])('removes the account it created when the broker refuses the login in %s', async (_, answers, ready, text) => {
    broker.postAnswers = answers;
    broker.readyAnswers = ready;
    expect(await run()).toEqual({ kind: 'failed', error: text, reconnect: false });
    expect(disconnects().map((c) => c.args)).toEqual([{ exchange: 'exness', testnet: true, accountId: 'acct-1', action: 'disconnect' }]);
    expect(broker.accounts).toEqual([]);
  });

  it.each([
    ['provision failure', { ok: false, error: 'mt_gateway_unavailable' }, "MetaTrader connections aren't open for your account yet. Please try again soon."],
    ['provision failure without a text', { ok: false }, "We couldn't start MetaTrader right now. Please try again in a minute."],
  ])('keeps the account on a %s', async (_, answer, text) => {
    broker.postAnswers = { '/cloud-mt5/provision': answer };
    expect(await run()).toEqual({ kind: 'failed', error: text, reconnect: false });
    expect(disconnects()).toEqual([]);
  });

  it('shows the unreachable phase and offers Reconnect when the broker never answers', async () => {
    broker.readyAnswers = [{ status: 'starting' }, { status: 'broker_unreachable' }];
    const outcome = await run();
    expect(outcome).toEqual({
      kind: 'failed',
      error: "We couldn't reach your broker's server. Check the server name exactly as your broker shows it, then try again.",
      reconnect: true,
    });
    expect(phases.slice(0, 5)).toEqual(['saving', 'starting', 'login', 'login', 'unreachable']);
    expect(phases.at(-1)).toBe('unreachable');
  });

  it('offers Reconnect when the login stalls for seven minutes', async () => {
    broker.readyAnswers = [{ status: 'starting' }];
    const started = Date.now();
    expect(await run()).toEqual({
      kind: 'failed',
      error: 'Your broker has not finished the login. This usually means the server is not the right one. Check the server, then press Reconnect.',
      reconnect: true,
    });
    expect(Date.now() - started).toBeGreaterThanOrEqual(420_000);
    expect(useTradingState.getState().activeExchange).toBe('');
  });

  it('leaves the password out of the store, browser storage and the console', async () => {
    const logged: unknown[] = [];
    const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(...args)));
    broker.postAnswers = { '/cloud-mt5/provision': { ok: false, error: 'provision_failed' } };
    await run();
    broker.connectFailures = ['internal: refused'];
    await run();
    for (const spy of spies) spy.mockRestore();
    const seen = JSON.stringify([useExchanges.getState(), { ...localStorage }, logged.map(String)]);
    expect(seen).not.toContain(PASSWORD);
  });
});

describe('isDuplicateConnectionError', () => {
  it.each([
    ['DUPLICATE_CONNECTION: exists', true],
    ['Duplicate entry for this login', true],
    ['You have already connected this exchange account. Please edit or re-verify your existing connection.', true],
    ['This MetaTrader account is already connected in Orbeline.', false],
    ['', false],
  ])('%s → %s', (text, expected) => {
    expect(isDuplicateConnectionError(text)).toBe(expected);
  });
});
