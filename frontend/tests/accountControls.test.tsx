// The header's account controls and the deletion card; the dashboard's re-entry, broker-starting
// and stopped-account rules.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import { translate } from '../src/core/i18n';
import { useTradingState } from '../src/core/tradingState';
import { useExchanges, type ExchangeConnection } from '../src/exchanges/connections';
import { AccountChip, AccountDeletionCard, AccountSwitcher, chipInitial, chipName, filterAccounts } from '../src/shell/account';
import { stoppedText } from '../src/shell/dashboard';
import { brokerStillConnecting, needsReentry, reentryRawError } from '../src/shell/dashboard/reentry';
import { installFakeShell } from './support/fakeShell';

const session = (email: string, name: string | null = null) => ({ email, name, picture: null, expires_at_unix: 0, expires_in_seconds: 0 });

describe('account chip', () => {
  afterEach(() => useAuthStore.setState({ session: null, busy: false, error: null }));

  it.each([
    [session('jo.smith@example.com', 'Jo Anne Smith'), 'Jo', 'J'],
    [session('ann lee@example.com'), 'ann', 'A'],
    [session('bob@example.com', '  '), 'bob', 'B'],
    [session('zed@example.com'), 'zed', 'Z'],
  ])('%o shows %s and the initial %s', (s, name, initial) => {
    expect([chipName(s), chipInitial(s.email)]).toEqual([name, initial]);
  });

  it.each([
    [{ session: session('sam@example.com'), busy: false, error: null }, 'sam'],
    [{ session: null, busy: true, error: null }, 'signing in...'],
    [{ session: null, busy: false, error: 'invalid_grant' }, 'auth failed'],
    [{ session: null, busy: false, error: null }, 'sign in'],
  ])('state %o reads %s', (state, text) => {
    useAuthStore.setState(state);
    render(<AccountChip />);
    expect(screen.getByTestId('account-chip')).toHaveTextContent(text);
  });
});

describe('account switcher', () => {
  const acct = (exchange: string, accountId: string, accountName: string, testnet = false): ExchangeConnection =>
    ({ exchange, accountId, accountName, testnet, exchangeKey: `${exchange}:${accountId}` });
  const four = [acct('okx', 'o1', 'Main'), acct('binance', 'b1', 'Okx hedge', true), acct('kraken', 'k1', 'Spot'), acct('okx', 'o2', 'Second', true)];

  beforeEach(() => {
    installFakeShell({ set_active_exchange: (a) => (a as { exchange: string }).exchange, set_paper_mode: () => true });
    useTradingState.setState({ activeExchange: 'okx', activeExchangeAccountId: 'o1', paperMode: false });
  });
  afterEach(() => useExchanges.setState({ connected: [], loaded: false }));

  it.each([
    ['okx', ['o1', 'b1', 'o2']],
    ['OKX', ['o1', 'b1', 'o2']],
    ['k1', ['k1']],
    ['nothing', []],
    ['', ['o1', 'b1', 'k1', 'o2']],
  ])('filter %j keeps %o', (filter, ids) => {
    expect(filterAccounts(four, filter).map((c) => c.accountId)).toEqual(ids);
  });

  it('has a filter field from four accounts on, and says when nothing matches', () => {
    useExchanges.setState({ connected: four.slice(0, 3), loaded: true });
    const { unmount } = render(<AccountSwitcher onOpenConnectModal={() => undefined} />);
    fireEvent.click(screen.getByTestId('account-switcher'));
    expect(screen.queryByTestId('switcher-filter')).toBeNull();
    unmount();
    useExchanges.setState({ connected: four });
    render(<AccountSwitcher onOpenConnectModal={() => undefined} />);
    fireEvent.click(screen.getByTestId('account-switcher'));
    fireEvent.change(screen.getByTestId('switcher-filter'), { target: { value: 'zzz' } });
    expect(screen.getByTestId('switcher-menu')).toHaveTextContent('No matching accounts found');
  });

  it('a row of another account asks first and switches on confirmation; the active row only closes', () => {
    const setActive = vi.spyOn(useTradingState.getState(), 'setActiveExchange');
    useExchanges.setState({ connected: four, loaded: true });
    render(<AccountSwitcher onOpenConnectModal={() => undefined} />);
    fireEvent.click(screen.getByTestId('account-switcher'));
    fireEvent.click(screen.getAllByTestId('switcher-row')[0]!);
    expect(screen.queryByTestId('switcher-menu')).toBeNull();
    expect(screen.queryByTestId('switch-confirm')).toBeNull();

    fireEvent.click(screen.getByTestId('account-switcher'));
    fireEvent.click(screen.getAllByTestId('switcher-row')[1]!);
    const dialog = screen.getByTestId('switch-confirm');
    expect(dialog).toHaveTextContent('Okx hedge (PAPER)');
    fireEvent.click(within(dialog).getByText('Confirm & Switch Context'));
    expect(setActive).toHaveBeenCalledWith('binance', 'b1', true);
    expect(screen.queryByTestId('switch-confirm')).toBeNull();
  });

  it('without accounts it offers to connect one', () => {
    const open = vi.fn();
    useExchanges.setState({ connected: [], loaded: true });
    render(<AccountSwitcher onOpenConnectModal={open} />);
    fireEvent.click(screen.getByText('Connect Account'));
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe('deletion card', () => {
  beforeEach(() => useAuthStore.setState({ session: session('sam@example.com') }));
  afterEach(() => {
    useAuthStore.setState({ session: null });
    vi.unstubAllGlobals();
  });

  async function send(): Promise<string | null> {
    render(<AccountDeletionCard />);
    fireEvent.click(screen.getByText('Request Deletion'));
    expect(screen.getByTestId('deletion-line')).toHaveTextContent('Within 30 days');
    await act(async () => {
      fireEvent.click(screen.getByText('Send request'));
    });
    await screen.findByTestId('deletion-line', {}, {});
    const card = screen.getByTestId('account-deletion');
    await vi.waitFor(() => expect(card.dataset.state).not.toBe('sending'));
    return card.dataset.state ?? null;
  }

  it.each([
    ['desktop, ok true', { ok: true }, 'sent'],
    ['desktop, ok false', { ok: false }, 'failed'],
    ['desktop, no ok', {}, 'failed'],
  ])('%s', async (_name, answer, state) => {
    const shell = installFakeShell({ api_delete: () => answer });
    expect(await send()).toBe(state);
    expect(shell.calls).toEqual([{ command: 'api_delete', args: { path: '/me' } }]);
    if (state === 'sent') expect(screen.queryByText('Send request')).toBeNull();
    else expect(screen.getByTestId('deletion-line')).toHaveTextContent('could not be sent');
  });

  it.each([
    [204, 'sent'],
    [500, 'failed'],
  ])('browser, status %i', async (status, state) => {
    localStorage.setItem('orbeline.auth-token', 'tok');
    const fetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response(null, { status }));
    vi.stubGlobal('fetch', fetch);
    expect(await send()).toBe(state);
    expect(fetch.mock.calls[0]![1]).toMatchObject({ method: 'DELETE' });
  });

  it('is not shown while signed out', () => {
    useAuthStore.setState({ session: null });
    const { container } = render(<AccountDeletionCard />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe('dashboard rules', () => {
  const base = { suppressedUntil: 0, now: 1000, connectionStatus: 'ok', margin: true, accountError: null, positionsError: null };
  it.each([
    ['needs_reauth on any account', { ...base, margin: false, connectionStatus: 'needs_reauth' }, true],
    ['a margin account whose account query was rejected', { ...base, accountError: 'Invalid_Credentials from broker' }, true],
    ['a margin account whose positions query says authorization failed', { ...base, positionsError: 'Authorization failed' }, true],
    ['a spot account with the same error', { ...base, margin: false, accountError: 'invalid_credentials' }, false],
    ['suppressed prompts', { ...base, suppressedUntil: 2000, connectionStatus: 'needs_reauth' }, false],
    ['a margin account still starting', { ...base, positionsError: 'terminal_starting' }, false],
  ])('re-entry: %s', (_name, input, want) => {
    expect(needsReentry(input)).toBe(want);
  });

  it('the re-entry explains the status reason of a margin account first, else the errors', () => {
    expect(reentryRawError({ ...base, connectionStatus: 'needs_reauth', statusReason: 'password changed', accountError: 'x' })).toBe('password changed');
    expect(reentryRawError({ ...base, statusReason: 'r', accountError: null, positionsError: 'p' })).toBe('p');
  });

  const connecting = { margin: true, reentry: false, accountError: null, positionsError: null, account: null };
  it.each([
    ['terminal_starting on positions', { ...connecting, positionsError: 'terminal_starting' }, true],
    ['a gateway timeout', { ...connecting, accountError: 'Gateway Timeout' }, true],
    ['reconnecting with zero equity', { ...connecting, account: { reconnecting: true, total_usd: 0 } }, true],
    ['status connecting with money in it', { ...connecting, account: { status: 'connecting', total_usd: 10 } }, false],
    ['a spot account', { ...connecting, margin: false, accountError: 'timeout' }, false],
    ['while re-entry is needed', { ...connecting, reentry: true, accountError: 'timeout' }, false],
    ['a plain rejection', { ...connecting, accountError: 'invalid_credentials' }, false],
  ])('broker still connecting: %s', (_name, input, want) => {
    expect(brokerStillConnecting(input)).toBe(want);
  });

  it.each([
    ['Daily loss limit hit', 'Daily loss limit reached on Main. All orders were cancelled and positions closed. Resume this account when you are ready.'],
    ['DAILY LOSS', 'Daily loss limit reached on Main. All orders were cancelled and positions closed. Resume this account when you are ready.'],
    ['manual stop', 'Kill Switch active on Main: manual stop'],
    ['', 'Kill Switch active on Main: '],
  ])('stopped strip for %j', (reason, text) => {
    expect(stoppedText(translate, 'Main', reason)).toBe(text);
  });
});
