// cTrader sign-in, account discovery and batch connect on the desktop path.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetExchangesModule, useExchanges } from '../src/exchanges/connections';
import {
  connectCTraderBatch, discoverCTraderAccounts, signInWithCTrader, type DiscoveredAccount,
} from '../src/exchanges/ctraderConnect';
import { useTradingState } from '../src/core/tradingState';
import { useRiskSettings } from '../src/agent/riskSettings';
import { installBrokerShell, type BrokerShell } from './support/brokerShell';

const LIMITS = { daily_loss_usd: 200, max_exposure_usd: 1000, max_single_trade_usd: 100, currency: 'USD' };
let broker: BrokerShell;

beforeEach(() => {
  resetExchangesModule();
  useExchanges.setState({ connected: [], busy: false, error: null, loaded: true });
  useTradingState.setState({ activeExchange: '', activeExchangeAccountId: '', paperMode: true });
  useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: true });
  broker = installBrokerShell();
});

afterEach(() => {
  vi.useRealTimers();
  broker.shell.uninstall();
});

describe('sign in with cTrader', () => {
  const START = { ok: true, url: 'https://id.ctrader.example/authorize?s=1', state: 'st-1' };

  async function signIn(paper: boolean) {
    vi.useFakeTimers();
    const done = signInWithCTrader(paper);
    await vi.runAllTimersAsync();
    return done;
  }

  it('opens the sign-in page in the system browser and polls until the token arrives', async () => {
    broker.postAnswers = {
      '/exchanges/ctrader/oauth/start': START,
      '/exchanges/ctrader/oauth/status': [{ status: 'pending' }, { status: 'pending' }, { status: 'done', token: 'tok-1', refresh_token: 'ref-1' }],
    };
    expect(await signIn(true)).toEqual({ kind: 'token', token: 'tok-1', refreshToken: 'ref-1' });
    expect(broker.posts[0]).toEqual({ path: '/exchanges/ctrader/oauth/start', body: { mode: 'demo' } });
    expect(broker.posts.filter((p) => p.path === '/exchanges/ctrader/oauth/status').map((p) => p.body)).toEqual([
      { state: 'st-1' }, { state: 'st-1' }, { state: 'st-1' },
    ]);
    expect(broker.shell.calls.filter((c) => c.command === 'open_external_url').map((c) => c.args)).toEqual([{ url: START.url }]);
  });

  it.each<[string, unknown, unknown, string]>([
    ['expired', START, { status: 'error', error: 'expired' }, 'The cTrader sign-in took too long. Please try again.'],
    ['denied', START, { status: 'error', error: 'access_denied' }, 'cTrader did not approve the sign-in. Please try again, or paste a token below.'],
    ['never approved', START, { status: 'pending' }, 'The cTrader sign-in took too long. Please try again.'],
    ['not offered', { ok: false }, null, 'Sign in with cTrader is not available right now. You can still paste a token below.'],
    ['not offered, with a reason', { ok: false, detail: 'OAuth is off' }, null, 'OAuth is off'],
  ])('reports %s', async (_, start, status, text) => {
    broker.postAnswers = { '/exchanges/ctrader/oauth/start': start, '/exchanges/ctrader/oauth/status': status };
    expect(await signIn(false)).toEqual({ kind: 'failed', error: text });
  });

  it('never opens a sign-in address that is not a web link', async () => {
    broker.postAnswers = {
      '/exchanges/ctrader/oauth/start': { ok: true, url: 'javascript:alert(1)', state: 's' },
      '/exchanges/ctrader/oauth/status': { status: 'error', error: 'expired' },
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await signIn(true);
    warn.mockRestore();
    expect(broker.shell.calls.filter((c) => c.command === 'open_external_url')).toEqual([]);
  });
});

describe('finding cTrader accounts', () => {
  const ACCOUNTS = [
    { accountId: 111, brokerTitle: 'Pepperstone', live: false, currency: 'EUR', accountNumber: '9001' },
    { accountId: '222', brokerTitle: 'IC Markets', live: true },
    { accountId: '333', live: true },
  ];

  it.each<[string, string, string[]]>([
    ['the cTrader venue keeps every account', 'ctrader', ['111', '222', '333']],
    ['a broker keeps its own', 'icmarkets', ['222']],
  ])('%s', async (_, venue, ids) => {
    broker.postAnswers = { '/exchanges/ctrader/discover': { ok: true, accounts: ACCOUNTS } };
    const outcome = await discoverCTraderAccounts(' tok ', venue, 'X');
    expect(broker.posts[0]?.body).toEqual({ token: 'tok' });
    expect(outcome.kind === 'accounts' && outcome.accounts.map((a) => a.accountId)).toEqual(ids);
  });

  it('fills in defaults for what the backend leaves out', async () => {
    broker.postAnswers = { '/exchanges/ctrader/discover': { ok: true, accounts: ACCOUNTS } };
    const outcome = await discoverCTraderAccounts('tok', 'ctrader', 'cTrader Broker');
    expect(outcome).toEqual({
      kind: 'accounts',
      accounts: [
        { accountId: '111', brokerTitle: 'Pepperstone', live: false, currency: 'EUR', accountNumber: '9001', selected: true },
        { accountId: '222', brokerTitle: 'IC Markets', live: true, currency: 'USD', accountNumber: '222', selected: true },
        { accountId: '333', brokerTitle: 'cTrader Broker', live: true, currency: 'USD', accountNumber: '333', selected: true },
      ],
    });
  });

  it.each<[string, string, unknown, string]>([
    ['no token', ' ', null, 'Please paste your cTrader Access Token first to detect accounts.'],
    ['no account of the broker', 'tok', { ok: true, accounts: [{ accountId: '1', brokerTitle: 'FxPro' }] },
      'No Pepperstone trading accounts were found under this cTrader access token. Make sure your account belongs to Pepperstone.'],
    ['a refusal with a detail', 'tok', { ok: false, error: 'invalid_token', detail: 'Token revoked' }, 'Token revoked'],
    ['a refusal without one', 'tok', { ok: false }, 'Failed to query cTrader accounts. Check your access token.'],
  ])('explains %s', async (_, token, answer, text) => {
    broker.postAnswers = { '/exchanges/ctrader/discover': answer };
    expect(await discoverCTraderAccounts(token, 'pepperstone', 'Pepperstone')).toEqual({ kind: 'failed', error: text });
  });
});

describe('connecting several cTrader accounts', () => {
  const account = (accountId: string, live: boolean, selected = true): DiscoveredAccount => ({
    accountId, brokerTitle: 'Pepperstone', live, currency: 'USD', accountNumber: accountId, selected,
  });

  it('connects the selected accounts in order, lists the failed one and leaves the last one active', async () => {
    broker.connectFailures = [null, 'credentials_invalid: account not found'];
    const progress: string[] = [];
    const outcome = await connectCTraderBatch({
      venue: 'ctrader', token: ' tok ', refreshToken: null, limits: LIMITS,
      accounts: [account('1', false), account('2', true), account('9', true, false), account('3', true)],
    }, (text) => progress.push(text));
    expect(broker.connects.map((c) => [c.passphrase, c.testnet, c.accountName, c.api_key, c.api_secret, c.connection_type])).toEqual([
      ['1', true, 'Pepperstone Paper (demo) (1)', 'tok', 'ndtqbbf-fbmxj', 'ctrader'],
      ['2', false, 'Pepperstone Live (2)', 'tok', 'ndtqbbf-fbmxj', 'ctrader'],
      ['3', false, 'Pepperstone Live (3)', 'tok', 'ndtqbbf-fbmxj', 'ctrader'],
    ]);
    expect(progress).toEqual([
      'Connecting 1 of 3: Pepperstone #1...', 'Connecting 2 of 3: Pepperstone #2...', 'Connecting 3 of 3: Pepperstone #3...',
    ]);
    expect(outcome).toEqual({
      kind: 'failed',
      error: 'Connected 2 account(s), but 1 failed: Pepperstone #2: The account ID was not found. Check the account ID exactly as your broker shows it.',
    });
    expect(useTradingState.getState()).toMatchObject({ activeExchange: 'ctrader', activeExchangeAccountId: 'acct-2', paperMode: false });
    const rules = broker.posts.filter((p) => p.path === '/state/risk-settings').map((p) => Object.keys(p.body.exchange_rules as object));
    expect(rules).toEqual([['ctrader:demo:acct-1'], ['ctrader:live:acct-2']]);
  });

  it('sends the refresh token of the sign-in as the secret', async () => {
    await connectCTraderBatch({ venue: 'pepperstone', token: 'tok', refreshToken: 'ref', limits: LIMITS, accounts: [account('5', true)] }, () => undefined);
    expect(broker.connects[0]).toMatchObject({ exchange: 'pepperstone', api_secret: 'ref' });
  });

  it.each<[string, Array<string | null>, DiscoveredAccount[], string]>([
    ['nothing selected', [], [account('1', true, false)], 'Please select at least one account to connect.'],
    ['every account failing', ['internal: down', 'internal: down'], [account('1', true), account('2', true)],
      'Failed to connect selected accounts: Pepperstone #1: down; Pepperstone #2: down'],
  ])('reports %s', async (_, failures, accounts, text) => {
    broker.connectFailures = failures;
    expect(await connectCTraderBatch({ venue: 'ctrader', token: 'tok', refreshToken: null, limits: LIMITS, accounts }, () => undefined))
      .toEqual({ kind: 'failed', error: text });
  });
});
