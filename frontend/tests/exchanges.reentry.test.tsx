// Credential re-entry: the failure store and its quiet periods, the blocking prompt, and the update
// form's requests and flow through the fake shell.
import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTradingState } from '../src/core/tradingState';
import { useExchangeCatalog } from '../src/exchanges/catalog';
import { useExchanges, type ExchangeConnection } from '../src/exchanges/connections';
import { useCredentialReentry, type AuthFailure } from '../src/exchanges/credentialReentry';
import { ReconnectPrompt } from '../src/exchanges/ReconnectPrompt';
import {
  UpdateCredentialsModal, isNewAccount, updateContext, updateRequest,
} from '../src/exchanges/UpdateCredentialsModal';
import { installFakeShell, type CommandHandler } from './support/fakeShell';
import { WAIT } from './support/wait';

const MT_FAILURE: AuthFailure = {
  exchange: 'exness', accountId: '61581572', accountName: 'Exness MT5', server: 'Exness-MT5Trial', isMt5: true, testnet: true,
  message: 'Broker rejected credentials.', rawError: 'auth_failed',
};
const KEY_FAILURE: AuthFailure = { exchange: 'binance', accountId: 'b1', testnet: false, message: 'refused', rawError: 'credentials_invalid: bad key' };

const initialReentry = useCredentialReentry.getState();
let picks: Array<[string, string, boolean | undefined]> = [];
let paperSet: boolean[] = [];

beforeEach(() => {
  useCredentialReentry.setState(initialReentry, true);
  useExchanges.setState({ connected: [], loaded: true, busy: false, error: null });
  useExchangeCatalog.setState({ fetchStaticIps: async () => ['198.51.100.1', '198.51.100.2'] });
  picks = [];
  paperSet = [];
  useTradingState.setState({
    activeExchange: '', activeExchangeAccountId: '', paperMode: true,
    setActiveExchange: (e, a, p) => void picks.push([e ?? '', a ?? '', p]),
    setPaperMode: (p) => void paperSet.push(p),
    syncPaperMode: () => undefined,
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the failure store', () => {
  it('keeps the shown failure for an equal report and replaces it for another message', () => {
    const store = useCredentialReentry.getState();
    store.setAuthError(MT_FAILURE);
    const shown = useCredentialReentry.getState().activeAuthError;
    store.setAuthError({ ...MT_FAILURE, rawError: 'other raw text' });
    expect(useCredentialReentry.getState().activeAuthError).toBe(shown);
    store.setAuthError({ ...MT_FAILURE, message: 'Another text' });
    expect(useCredentialReentry.getState().activeAuthError?.message).toBe('Another text');
    store.setAuthError(null);
    expect(useCredentialReentry.getState().activeAuthError).toBeNull();
  });

  it.each([
    ['clearing', () => useCredentialReentry.getState().clearAuthError(), 15_000],
    ['an update', () => useCredentialReentry.getState().suppressAuthErrors(), 25_000],
  ])('ignores reports for the quiet period after %s', (_name, quiet, ms) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-14T10:00:00Z'));
    useCredentialReentry.getState().setAuthError(MT_FAILURE);
    quiet();
    expect(useCredentialReentry.getState().activeAuthError).toBeNull();
    vi.setSystemTime(Date.now() + ms - 1);
    useCredentialReentry.getState().setAuthError(MT_FAILURE);
    expect(useCredentialReentry.getState().activeAuthError).toBeNull();
    vi.setSystemTime(Date.now() + 1);
    useCredentialReentry.getState().setAuthError(MT_FAILURE);
    expect(useCredentialReentry.getState().activeAuthError).toEqual(MT_FAILURE);
  });

  it('opens the form for the shown failure, and closing drops the target', () => {
    const store = useCredentialReentry.getState();
    store.setAuthError(MT_FAILURE);
    store.openUpdateModal();
    expect(useCredentialReentry.getState()).toMatchObject({ updateModalOpen: true, targetUpdateAccount: MT_FAILURE });
    store.closeUpdateModal();
    expect(useCredentialReentry.getState()).toMatchObject({ updateModalOpen: false, targetUpdateAccount: null });
  });
});

describe('ReconnectPrompt', () => {
  it('names the broker, shows the MetaTrader reason and an account id of digits as the login', async () => {
    useCredentialReentry.getState().setAuthError({ ...MT_FAILURE, rawError: 'broker_unreachable' });
    render(<ReconnectPrompt />);
    expect(screen.getByRole('alertdialog', { name: 'Sign in to Exness again' })).toBeInTheDocument();
    expect(screen.getByTestId('reconnect-reason')).toHaveTextContent('Exness could not find this server name.');
    expect(screen.getByText('Server: Exness-MT5Trial • Account: 61581572')).toBeInTheDocument();
    const opened = vi.fn();
    document.addEventListener('vorn:open-exchanges', opened);
    await userEvent.click(screen.getByRole('button', { name: 'Manage all accounts →' }));
    expect(opened).toHaveBeenCalledTimes(1);
    document.removeEventListener('vorn:open-exchanges', opened);
    await userEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    expect(useCredentialReentry.getState().targetUpdateAccount?.accountId).toBe('61581572');
  });

  it('lists the key checks with the fetched addresses for an API-key account', async () => {
    useCredentialReentry.getState().setAuthError(KEY_FAILURE);
    render(<ReconnectPrompt />);
    expect(screen.getByTestId('key-check-steps')).toHaveTextContent('Binance is not accepting this API key.');
    await vi.waitFor(() => expect(screen.getByTestId('key-check-ips')).toHaveTextContent('198.51.100.1,198.51.100.2'), WAIT);
    expect(screen.queryByTestId('reconnect-reason')).toBeNull();
  });

  it('is not there without a failure', () => {
    render(<ReconnectPrompt />);
    expect(screen.queryByTestId('reconnect-prompt')).toBeNull();
  });

  it('can be set aside: the same failure stays hidden, another one or a recovery first brings it back', async () => {
    const store = () => useCredentialReentry.getState();
    store().setAuthError(KEY_FAILURE);
    render(<ReconnectPrompt />);
    await userEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(screen.queryByTestId('reconnect-prompt')).toBeNull();
    act(() => store().setAuthError({ ...KEY_FAILURE }));
    expect(screen.queryByTestId('reconnect-prompt')).toBeNull();
    act(() => store().setAuthError({ ...KEY_FAILURE, message: 'another refusal' }));
    expect(screen.getByTestId('reconnect-prompt')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Not now' }));
    act(() => store().setAuthError(null));
    act(() => store().setAuthError({ ...KEY_FAILURE, message: 'another refusal' }));
    expect(screen.getByTestId('reconnect-prompt')).toBeInTheDocument();
  });
});

describe('the update request', () => {
  const record = (extra: Partial<ExchangeConnection>): ExchangeConnection => ({ exchange: 'x', accountId: 'a1', accountName: 'Name', ...extra });

  it.each([
    ['MetaTrader, same account',
      { exchange: 'exness', isMt5: true, testnet: true, login: '61581572', server: 'Exness-MT5Trial', connection_type: 'mt5_cloud' }, ['61581572', 'pw', 'Exness-MT5Trial'],
      { exchange: 'exness', connection_type: 'mt5_cloud', testnet: true, accountId: 'a1', accountName: 'Name', api_key: '61581572', api_secret: 'pw', mt5_login: '61581572', mt5_password: 'pw', mt5_server: 'Exness-MT5Trial', passphrase: 'Exness-MT5Trial' }],
    ['MetaTrader 4 by the record\'s type',
      { exchange: 'xm', isMt5: true, testnet: false, login: '5', server: 'XMGlobal-Real 1', connection_type: 'mt4_bridge' }, ['5', 'pw', 'XMGlobal-Real 1'],
      { exchange: 'xm', connection_type: 'mt4_cloud', testnet: false, accountId: 'a1' }],
    ['MetaTrader, another server ending in Demo: a new paper account of the detected broker',
      { exchange: 'pepperstone', isMt5: true, testnet: false, login: '111', server: 'Pepperstone-Live01', connection_type: 'mt5_cloud' }, ['222', 'pw', 'ICMarketsSC-Demo'],
      { exchange: 'icmarkets', testnet: true, accountName: 'IC Markets 222', mt5_server: 'ICMarketsSC-Demo' }],
    ['cTrader: the token in the second field, the account id as passphrase',
      { exchange: 'ctrader', connection_type: 'ctrader', testnet: false }, ['4455', 'TOKEN', ''],
      { exchange: 'ctrader', connection_type: 'ctrader', api_key: 'TOKEN', api_secret: 'ndtqbbf-fbmxj', passphrase: '4455', accountId: 'a1' }],
    ['an API-key venue that needs a passphrase sends it, every value trimmed',
      { exchange: 'okx', connection_type: 'rest', testnet: true }, [' KEY ', ' SECRET ', '', ' PASS '],
      { exchange: 'okx', connection_type: 'rest', api_key: 'KEY', api_secret: 'SECRET', passphrase: 'PASS', testnet: true, scopes: ['read', 'trade'] }],
    ['an API-key venue without a passphrase sends none',
      { exchange: 'binance', connection_type: 'rest', testnet: false }, [' KEY ', ' SECRET ', '', 'ignored'],
      { exchange: 'binance', api_key: 'KEY', api_secret: 'SECRET' }],
    ['MetaTrader sends the password trimmed, as the wizard does',
      { exchange: 'exness', isMt5: true, testnet: true, login: '61581572', server: 'Exness-MT5Trial', connection_type: 'mt5_cloud' }, [' 61581572 ', ' pw ', ' Exness-MT5Trial '],
      { api_key: '61581572', api_secret: 'pw', mt5_password: 'pw', mt5_server: 'Exness-MT5Trial' }],
    ['TradeLocker keeps its type',
      { exchange: 'tradelocker', connection_type: 'tradelocker', testnet: true }, ['JWT', 'x', ''],
      { connection_type: 'tradelocker', api_key: 'JWT', api_secret: 'x' }],
  ] as const)('%s', (_name, rec, [first, second, server, third], expected) => {
    const connection = record(rec as Partial<ExchangeConnection>);
    const ctx = updateContext(null, connection, '', true);
    const request = updateRequest(ctx, null, first, second, server, third);
    expect(request).toMatchObject(expected);
    if (!('passphrase' in expected) && !ctx.metaTrader && rec.connection_type !== 'ctrader') expect(request).not.toHaveProperty('passphrase');
  });

  it('tells a new account by login or server, ignoring the server\'s case', () => {
    const ctx = updateContext(MT_FAILURE, null, '', true);
    expect(ctx.knownLogin).toBe('61581572');
    expect(isNewAccount(ctx, '61581572', 'exness-mt5trial')).toBe(false);
    expect(isNewAccount(ctx, ' 61581573 ', 'Exness-MT5Trial')).toBe(true);
    expect(isNewAccount(ctx, '', 'Exness-MT5Real9')).toBe(true);
  });
});

describe('UpdateCredentialsModal', () => {
  function desktop(extra: Record<string, CommandHandler> = {}) {
    const accounts: ExchangeConnection[] = [
      { exchange: 'exness', testnet: true, accountId: '61581572', accountName: 'Exness MT5', login: '61581572', server: 'Exness-MT5Trial', connection_type: 'mt5_cloud', isMt5: true },
    ];
    return installFakeShell({
      exchanges_list: () => ({ exchanges: accounts }),
      exchanges_connect: (args) => {
        const p = args?.payload as Record<string, string | boolean>;
        if (!p.accountId) accounts.push({ exchange: String(p.exchange), testnet: Boolean(p.testnet), accountId: 'n1', login: String(p.mt5_login), server: String(p.mt5_server), connection_type: 'mt5_cloud' });
        return { ok: true, accountId: p.accountId ?? 'n1' };
      },
      clear_account_cache: () => null,
      api_post: () => ({ ok: true }),
      api_get: () => ({ ready: true }),
      ...extra,
    });
  }

  async function openFor(failure: AuthFailure) {
    useExchanges.setState({ connected: [{ exchange: 'exness', testnet: true, accountId: '61581572', accountName: 'Exness MT5', login: '61581572', server: 'Exness-MT5Trial', connection_type: 'mt5_cloud', isMt5: true }] });
    useCredentialReentry.getState().setAuthError(failure);
    render(<UpdateCredentialsModal />);
    act(() => useCredentialReentry.getState().openUpdateModal());
    return screen.getByRole('dialog');
  }

  it.each([
    ['a blank password', ['61581572', '', 'Exness-MT5Trial'], 'Password is required'],
    ['a blank login', ['', 'pw', 'Exness-MT5Trial'], 'Account number / login ID is required'],
    ['a blank server', ['61581572', 'pw', ''], 'Broker server name is required'],
  ])('refuses %s', async (_name, [login, password, server], text) => {
    const shell = desktop();
    await openFor(MT_FAILURE);
    fireEvent.change(screen.getByLabelText('Account Number / Login ID'), { target: { value: login } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
    fireEvent.change(screen.getByLabelText('Broker Server'), { target: { value: server } });
    fireEvent.click(screen.getByRole('button', { name: 'Update & Reconnect' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(shell.calls).toEqual([]);
  });

  it('reconnects the same MetaTrader account, waits for the terminal and goes quiet for 25 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const shell = desktop();
    await openFor(MT_FAILURE);
    expect(screen.getByLabelText('Account Number / Login ID')).toHaveValue('61581572');
    expect(screen.getByLabelText('Broker Server')).toHaveValue('Exness-MT5Trial');
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'NEW-PASSWORD-1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Update & Reconnect' }));
    await vi.waitFor(() => expect(screen.getByTestId('update-progress')).toHaveTextContent('Connecting to broker account…'), WAIT);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    await vi.waitFor(() => expect(useCredentialReentry.getState().updateModalOpen).toBe(false), WAIT);
    expect(useCredentialReentry.getState()).toMatchObject({ activeAuthError: null, targetUpdateAccount: null });
    expect(useCredentialReentry.getState().suppressedUntil).toBeGreaterThan(Date.now() + 20_000);
    const provision = shell.calls.find((c) => c.command === 'api_post' && c.args?.path === '/cloud-mt5/provision');
    expect(provision?.args?.body).toMatchObject({ exchange: 'exness', mt5_login: '61581572', mode: 'demo', accountId: '61581572', platform: 'mt5' });
    expect(picks).toEqual([]);
    expect(JSON.stringify({ ...localStorage })).not.toContain('NEW-PASSWORD-1');
    expect(JSON.stringify(useExchanges.getState())).not.toContain('NEW-PASSWORD-1');
  });

  it('connects another server ending in Demo as a new paper account and makes it active', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    desktop();
    await openFor(MT_FAILURE);
    fireEvent.change(screen.getByLabelText('Account Number / Login ID'), { target: { value: '777' } });
    fireEvent.change(screen.getByLabelText('Broker Server'), { target: { value: 'Pepperstone-Demo' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw' } });
    expect(screen.getByTestId('new-account-panel')).toHaveTextContent('Detected: New Demo Account');
    fireEvent.click(screen.getByRole('button', { name: 'Connect as Demo Account' }));
    await vi.waitFor(() => expect(screen.getByTestId('update-progress')).toHaveTextContent('Connecting to broker account…'), WAIT);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    await vi.waitFor(() => expect(picks).toEqual([['pepperstone', 'n1', true]]), WAIT);
    expect(paperSet).toEqual([true]);
  });

  it('goes on after a duplicate, and shows the broker\'s refusal from the terminal', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    desktop({
      exchanges_connect: () => { throw 'DUPLICATE_CONNECTION: already connected'; },
      api_get: () => ({ status: 'auth_failed', reason: 'Invalid account' }),
    });
    await openFor(MT_FAILURE);
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Update & Reconnect' }));
    await vi.waitFor(() => expect(screen.getByTestId('update-progress')).toHaveTextContent('Connecting to broker account…'), WAIT);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    await vi.waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent(
      'Your broker did not accept this login. Check the server name and the password (your details are still filled in), then try again. Your broker said: Invalid account'), WAIT);
    expect(useCredentialReentry.getState().updateModalOpen).toBe(true);
  });

  it('shows the credential text of a refused connect and empties the password when it closes', async () => {
    desktop({ exchanges_connect: () => { throw 'auth_failed: Invalid account number'; } });
    await openFor(MT_FAILURE);
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Update & Reconnect' }));
    // The store keeps the friendly text, which the form shows as it is.
    expect(await screen.findByRole('alert')).toHaveTextContent('Account login failed. Please verify your broker credentials in Settings -> Exchanges.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    act(() => useCredentialReentry.getState().openUpdateModal(MT_FAILURE));
    expect(screen.getByLabelText('Password')).toHaveValue('');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['okx', 'OKX'],
    ['kucoin', 'KuCoin'],
    ['bitget', 'Bitget'],
  ])('repairs a %s account with its passphrase, never prefilling the key with the account id', async (venue, name) => {
    const shell = desktop();
    const record = { exchange: venue, testnet: false, accountId: '12345678', accountName: `${name} Main`, connection_type: 'rest' };
    useExchanges.setState({ connected: [record] });
    useCredentialReentry.getState().setAuthError({ exchange: venue, accountId: '12345678', testnet: false, message: 'refused', rawError: 'credentials_invalid' });
    render(<UpdateCredentialsModal />);
    act(() => useCredentialReentry.getState().openUpdateModal());
    expect(screen.getByLabelText('API Key')).toHaveValue('');
    expect(screen.getByLabelText('Passphrase')).toHaveAttribute('type', 'password');
    fireEvent.change(screen.getByLabelText('API Key'), { target: { value: ' new-key ' } });
    fireEvent.change(screen.getByLabelText('API Secret'), { target: { value: ' new-secret ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Update & Reconnect' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Passphrase is required');
    expect(shell.calls).toEqual([]);
    fireEvent.change(screen.getByLabelText('Passphrase'), { target: { value: ' phrase ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Update & Reconnect' }));
    await vi.waitFor(() => expect(useCredentialReentry.getState().updateModalOpen).toBe(false), WAIT);
    expect(shell.calls.find((c) => c.command === 'exchanges_connect')?.args?.payload).toEqual({
      exchange: venue, connection_type: 'rest', testnet: false, scopes: ['read', 'trade'], accountId: '12345678', accountName: `${name} Main`,
      api_key: 'new-key', api_secret: 'new-secret', passphrase: 'phrase',
    });
  });

  it('asks for an API key and secret for an API-key account', async () => {
    desktop();
    useExchanges.setState({ connected: [{ exchange: 'binance', testnet: false, accountId: 'b1', accountName: 'Main', connection_type: 'rest' }] });
    useCredentialReentry.getState().setAuthError(KEY_FAILURE);
    render(<UpdateCredentialsModal />);
    act(() => useCredentialReentry.getState().openUpdateModal());
    expect(screen.getByLabelText('API Key')).toHaveValue('');
    expect(screen.getByLabelText('API Secret')).toHaveAttribute('type', 'password');
    expect(screen.queryByLabelText('Broker Server')).toBeNull();
  });
});
