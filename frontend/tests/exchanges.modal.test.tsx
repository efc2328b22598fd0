// The exchanges dialog on the desktop path: the account list, the wizard's steps, the API-key form
// with its environment check and key files, and the manage and switch dialogs.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../src/account/auth';
import { useRiskSettings } from '../src/agent/riskSettings';
import { useTradingState } from '../src/core/tradingState';
import { useExchangeCatalog } from '../src/exchanges/catalog';
import { resetExchangesModule, useExchanges } from '../src/exchanges/connections';
import { ExchangesModal } from '../src/exchanges/ExchangesModal';
import { ExchangesModalHost, OPEN_EXCHANGES_EVENT } from '../src/exchanges/ExchangesModalHost';
import { installBrokerShell, type BrokerShell } from './support/brokerShell';
import { WAIT } from './support/wait';

let broker: BrokerShell;
const SECRET = 'sk-live-0042-secret';

function signIn(on = true) {
  useAuthStore.setState({
    session: on ? { email: 'ana@example.com', name: 'Ana', picture: null, expires_at_unix: 0, expires_in_seconds: 3600 } : null,
  });
}

beforeEach(() => {
  resetExchangesModule();
  useExchanges.setState({ connected: [], busy: false, error: null, loaded: false });
  useTradingState.setState({ activeExchange: '', activeExchangeAccountId: '', paperMode: true });
  useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: true });
  // A fresh catalogue: the dialog asks no host for it.
  useExchangeCatalog.setState({ entries: {}, ctraderSignIn: false, loadedAt: Date.now() });
  broker = installBrokerShell();
  signIn();
});

afterEach(() => {
  broker.shell.uninstall();
  signIn(false);
});

function openModal() {
  const onClose = vi.fn();
  render(<ExchangesModal open onClose={onClose} />);
  return onClose;
}

const venue = (id: string) => document.querySelector(`[data-venue="${id}"]`) as HTMLButtonElement;

async function startWizard(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByRole('button', { name: /Connect your first account|Connect Another Exchange or Broker/ }, WAIT));
}

describe('the exchanges dialog', () => {
  it('asks to sign in first', () => {
    signIn(false);
    openModal();
    expect(screen.getAllByText('Sign in to connect exchanges').length).toBeGreaterThan(0);
  });

  it('opens on the document event and loads the list and the catalogue each time', async () => {
    render(<ExchangesModalHost />);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => void document.dispatchEvent(new Event(OPEN_EXCHANGES_EVENT)));
    expect(await screen.findByText('No trading accounts connected yet.', {}, WAIT)).toBeInTheDocument();
    expect(broker.shell.calls.filter((c) => c.command === 'exchanges_list')).toHaveLength(1);
  });

  it('lists the accounts with their badges and the active one', async () => {
    broker.accounts.push(
      { exchange: 'binance', testnet: true, accountId: 'b1', accountName: 'Spot paper' },
      { exchange: 'okx', testnet: false, accountId: 'o1' },
    );
    useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'b1', paperMode: true });
    openModal();
    const rows = await screen.findAllByRole('listitem', {}, WAIT);
    expect(rows.map((r) => r.textContent)).toEqual([
      'Spot paperPAPERBinanceActiveManage',
      'OKX AccountLIVEOKXSet ActiveManage',
    ]);
    expect(screen.getByText('2 connected trading account(s)')).toBeInTheDocument();
  });

  it('switches the active account after the confirmation', async () => {
    const user = userEvent.setup();
    broker.accounts.push({ exchange: 'okx', testnet: false, accountId: 'o1', accountName: 'Main' });
    openModal();
    await user.click(await screen.findByRole('button', { name: 'Set Active' }, WAIT));
    const confirm = screen.getByRole('dialog', { name: 'Switch Active Trading Account?' });
    expect(confirm).toHaveTextContent('Switching context will route all market feeds, order execution, chart positions, and AI agent actions to Main (LIVE).');
    await user.click(within(confirm).getByRole('button', { name: 'Confirm & Switch Context' }));
    expect(useTradingState.getState()).toMatchObject({ activeExchange: 'okx', activeExchangeAccountId: 'o1', paperMode: false });
    expect(screen.queryByRole('dialog', { name: 'Switch Active Trading Account?' })).toBeNull();
  });

  it('renames an account at once and ignores a blank name', async () => {
    const user = userEvent.setup();
    broker.accounts.push({ exchange: 'kraken', testnet: false, accountId: 'k1' });
    openModal();
    await user.click(await screen.findByRole('button', { name: 'Manage' }, WAIT));
    const alias = screen.getByLabelText('Account Alias / Nickname');
    await user.clear(alias);
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(broker.posts.filter((p) => p.path === '/exchanges/alias')).toEqual([]);
    await user.type(alias, '  Long term  ');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByRole('button', { name: '✓ Saved' })).toBeInTheDocument();
    expect(useExchanges.getState().connected[0]?.accountName).toBe('Long term');
    expect(broker.posts.find((p) => p.path === '/exchanges/alias')?.body).toEqual({ exchange: 'kraken', testnet: false, accountId: 'k1', alias: 'Long term' });
  });

  it('disconnects after the confirmation and closes the manage dialog', async () => {
    const user = userEvent.setup();
    broker.accounts.push({ exchange: 'kraken', testnet: false, accountId: 'k1' });
    openModal();
    await user.click(await screen.findByRole('button', { name: 'Manage' }, WAIT));
    await user.click(screen.getByRole('button', { name: 'Disconnect Account' }));
    await user.click(screen.getByRole('button', { name: 'Confirm Disconnect' }));
    await waitFor(() => expect(screen.getByText('No trading accounts connected yet.')).toBeInTheDocument(), WAIT);
    expect(broker.shell.calls.find((c) => c.command === 'exchanges_disconnect')?.args).toEqual({ exchange: 'kraken', testnet: false, accountId: 'k1', action: 'disconnect' });
    expect(screen.queryByText('Confirm Disconnection')).toBeNull();
  });
});

describe('the connect wizard', () => {
  it('starts in paper, where venues without paper are live only and cannot be chosen', async () => {
    const user = userEvent.setup();
    openModal();
    await startWizard(user);
    expect(screen.getByRole('radio', { name: /Paper Trading/ })).toHaveAttribute('aria-checked', 'true');
    expect(venue('coinbase')).toBeDisabled();
    expect(venue('coinbase')).toHaveTextContent('Live only');
    expect(venue('coinbase')).toHaveAttribute('title', 'Coinbase has no paper (demo) environment');
    expect(screen.getByRole('button', { name: 'Choose an exchange or broker' })).toBeDisabled();

    await user.click(screen.getByRole('radio', { name: /Live Execution/ }));
    await user.click(venue('coinbase'));
    expect(screen.getByRole('button', { name: 'Continue with Coinbase' })).toBeEnabled();
    await user.click(screen.getByRole('radio', { name: /Paper Trading/ }));
    expect(screen.getByRole('button', { name: 'Choose an exchange or broker' })).toBeDisabled();
  });

  it('searches broker names and shows all again when nothing matches', async () => {
    const user = userEvent.setup();
    openModal();
    await startWizard(user);
    const search = screen.getByRole('searchbox', { name: 'Search exchanges and brokers' });
    await user.type(search, 'ftmo');
    expect([...document.querySelectorAll('[data-venue]')].map((b) => b.getAttribute('data-venue'))).toEqual(['mt5', 'mt4', 'ctrader']);
    await user.clear(search);
    await user.type(search, 'nothing like it');
    expect(screen.getByText('No exchange or broker matches that.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Show all' }));
    expect(document.querySelectorAll('[data-venue]').length).toBeGreaterThan(10);
  });

  async function keysStep(user: ReturnType<typeof userEvent.setup>, id: string, live = false, nickname = '') {
    openModal();
    await startWizard(user);
    if (live) await user.click(screen.getByRole('radio', { name: /Live Execution/ }));
    await user.click(venue(id));
    if (nickname) await user.type(screen.getByLabelText('Account nickname (optional)'), nickname);
    await user.click(screen.getByRole('button', { name: /^Continue with/ }));
  }

  it('connects an API-key account with the default limits and makes it active', async () => {
    const user = userEvent.setup();
    await keysStep(user, 'binance', false, 'Play money');
    expect(screen.getByText('Step 2: paper (demo) details')).toBeInTheDocument();
    const submit = screen.getByRole('button', { name: 'Connect Paper' });
    expect(submit).toBeDisabled();
    await user.type(screen.getByLabelText('API Key'), ' key-1 ');
    await user.type(screen.getByLabelText('API Secret'), SECRET);
    await user.click(submit);
    await waitFor(() => expect(screen.getByText('Play money')).toBeInTheDocument(), WAIT);
    expect(broker.connects).toEqual([{
      exchange: 'binance', api_key: 'key-1', api_secret: SECRET, testnet: true, scopes: ['read', 'trade'], accountName: 'Play money',
    }]);
    expect(broker.posts.find((p) => p.path === '/state/risk-settings')?.body).toEqual({
      exchange_rules: { 'binance:demo:acct-1': { daily_loss_usd: 200, max_exposure_usd: 1000, max_single_trade_usd: 100, currency: 'USD' } },
    });
    expect(useTradingState.getState()).toMatchObject({ activeExchange: 'binance', activeExchangeAccountId: 'acct-1', paperMode: true });
    expect(JSON.stringify({ ...localStorage })).not.toContain(SECRET);
  });

  it('offers to connect live keys entered under paper as live, without retyping', async () => {
    const user = userEvent.setup();
    broker.connectFailures = ['environment_mismatch_to_live: these keys are live'];
    await keysStep(user, 'bybit');
    await user.type(screen.getByLabelText('API Key'), 'k');
    await user.type(screen.getByLabelText('API Secret'), SECRET);
    await user.click(screen.getByRole('button', { name: 'Connect Paper' }));
    const panel = await screen.findByText('Detected: Live Trading Account', {}, WAIT);
    expect(panel.parentElement).toHaveTextContent('These API keys are valid for Bybit Live Trading, but you selected Paper Mode in Step 1.');
    expect(screen.queryByRole('alert')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Connect as Live Account' }));
    await waitFor(() => expect(broker.connects).toHaveLength(2), WAIT);
    expect(broker.connects[1]).toMatchObject({ exchange: 'bybit', api_key: 'k', api_secret: SECRET, testnet: false });
    await waitFor(() => expect(useTradingState.getState()).toMatchObject({ activeExchange: 'bybit', paperMode: false }), WAIT);
  });

  it.each([
    ['withdrawal_permission_detected: can withdraw', 'We reject API keys that can withdraw',
      'This API key can withdraw or transfer funds, so we refuse it. Turn off withdrawals and transfers for this key at the exchange, then connect again.'],
    ['invalid_api_key: short', null, 'API key looks too short. Double-check what you pasted.'],
  ])('keeps the fields and explains %s', async (failure, heading, text) => {
    const user = userEvent.setup();
    broker.connectFailures = [failure];
    await keysStep(user, 'kraken', true);
    await user.type(screen.getByLabelText('API Key'), 'k');
    await user.type(screen.getByLabelText('API Secret'), SECRET);
    await user.click(screen.getByRole('button', { name: 'Connect Live' }));
    const alert = await screen.findByRole('alert', {}, WAIT);
    expect(alert).toHaveTextContent(text);
    if (heading) expect(alert).toHaveTextContent(heading);
    else expect(alert).not.toHaveTextContent('We reject API keys that can withdraw');
    expect(screen.getByLabelText('API Key')).toHaveValue('k');
    expect(alert.textContent).not.toContain(SECRET);
  });

  it.each([
    ['a key file without the private key', JSON.stringify({ name: 'organizations/1/apiKeys/2' }),
      'That file doesn\'t look like a Coinbase key file (missing "name" or "privateKey").'],
    ['a file that is not JSON', 'not json', "Couldn't read that file. Make sure it's the JSON key file you downloaded from Coinbase."],
  ])('refuses %s and leaves the fields alone', async (_, content, error) => {
    const user = userEvent.setup();
    await keysStep(user, 'coinbase', true);
    await user.type(screen.getByLabelText('API Key'), 'typed');
    await user.upload(screen.getByTestId('key-file'), new File([content], 'cdp_api_key.json', { type: 'application/json' }));
    expect(await screen.findByRole('alert', {}, WAIT)).toHaveTextContent(error);
    expect(screen.getByLabelText('API Key')).toHaveValue('typed');
  });

  it('fills both fields from a key file and sends its private key with its line breaks', async () => {
    const user = userEvent.setup();
    await keysStep(user, 'coinbase', true);
    const key = { name: ' organizations/1/apiKeys/2 ', privateKey: '-----BEGIN EC PRIVATE KEY-----\nMHcCAQ\n-----END EC PRIVATE KEY-----\n' };
    await user.upload(screen.getByTestId('key-file'), new File([JSON.stringify(key)], 'cdp_api_key.json', { type: 'application/json' }));
    expect(await screen.findByText('Loaded: cdp_api_key.json', {}, WAIT)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Connect Live' }));
    await waitFor(() => expect(broker.connects).toHaveLength(1), WAIT);
    expect(broker.connects[0]).toMatchObject({
      exchange: 'coinbase', api_key: 'organizations/1/apiKeys/2', api_secret: '-----BEGIN EC PRIVATE KEY-----\nMHcCAQ\n-----END EC PRIVATE KEY-----',
    });
  });

  it('starts again at the list with paper and nothing chosen each time it opens', async () => {
    const user = userEvent.setup();
    const { rerender } = render(<ExchangesModal open onClose={() => undefined} />);
    await startWizard(user);
    await user.click(screen.getByRole('radio', { name: /Live Execution/ }));
    await user.click(venue('kraken'));
    rerender(<ExchangesModal open={false} onClose={() => undefined} />);
    rerender(<ExchangesModal open onClose={() => undefined} />);
    await startWizard(user);
    expect(screen.getByRole('radio', { name: /Paper Trading/ })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('button', { name: 'Choose an exchange or broker' })).toBeDisabled();
  });
});
