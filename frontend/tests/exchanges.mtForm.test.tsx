// The MetaTrader form's own decisions: which environment and platform it offers, what its button
// says, and what it refuses before anything is sent.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRiskSettings } from '../src/agent/riskSettings';
import { useTradingState } from '../src/core/tradingState';
import { useExchangeCatalog, type CatalogEntry } from '../src/exchanges/catalog';
import { resetExchangesModule, useExchanges } from '../src/exchanges/connections';
import { MetaTraderConnectForm } from '../src/exchanges/MetaTraderConnectForm';
import { venueConnectMeta, type VenueConnectMeta } from '../src/exchanges/venueConnectMeta';
import { installBrokerShell, type BrokerShell } from './support/brokerShell';
import { WAIT } from './support/wait';

// The attempts the form starts, so a test can wait for one to end.
const attempts = vi.hoisted(() => [] as Array<Promise<unknown>>);
vi.mock('../src/exchanges/mtConnect', async (original) => {
  const real = await original<typeof import('../src/exchanges/mtConnect')>();
  return {
    ...real,
    connectMetaTrader: (...args: Parameters<typeof real.connectMetaTrader>) => {
      const attempt = real.connectMetaTrader(...args);
      attempts.push(attempt);
      return attempt;
    },
  };
});

let broker: BrokerShell;

beforeEach(() => {
  resetExchangesModule();
  useExchanges.setState({ connected: [], busy: false, error: null, loaded: true });
  useTradingState.setState({ activeExchange: '', activeExchangeAccountId: '', paperMode: true });
  useRiskSettings.setState({ settings: { exchange_rules: {}, configured: false }, loaded: true });
  useExchangeCatalog.setState({ entries: {}, ctraderSignIn: false, loadedAt: Date.now() });
  broker = installBrokerShell();
  attempts.length = 0;
});

afterEach(() => broker.shell.uninstall());

function form(venue: string, paper = true) {
  const onDone = vi.fn();
  render(<MetaTraderConnectForm venueId={venue} meta={venueConnectMeta[venue] as VenueConnectMeta} paper={paper} nickname="" onDone={onDone} onBack={() => undefined} />);
  return onDone;
}

async function fill(user: ReturnType<typeof userEvent.setup>, login: string, password: string, server: string) {
  if (login) await user.type(screen.getByLabelText('MetaTrader login (account number)'), login);
  if (password) await user.type(screen.getByLabelText('Trading password'), password);
  if (server) await user.type(screen.getByLabelText('Server'), server);
}

describe('the MetaTrader form', () => {
  it('offers the broker\'s platforms as tabs, with the example server of the tab', async () => {
    const user = userEvent.setup();
    form('pepperstone');
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['MT5', 'MT4', 'cTrader']);
    expect(screen.getByLabelText('Server')).toHaveAttribute('placeholder', 'Server (e.g. Pepperstone-Demo)');
    await user.click(screen.getByRole('tab', { name: 'MT4' }));
    expect(screen.getByLabelText('Server')).toHaveAttribute('placeholder', 'Server (e.g. Pepperstone-Demo01)');
    await user.click(screen.getByRole('tab', { name: 'cTrader' }));
    expect(screen.getByLabelText('cTrader access token')).toBeInTheDocument();
  });

  it.each([
    // chosen paper, server, button, panel
    [true, 'Exness-MT5Real7', 'Connect as Live Account', 'Detected: Live Trading Server'],
    [false, 'Exness-MT5Trial7', 'Connect as Demo Account', 'Detected: Demo Trading Server'],
    [true, 'Exness-MT5Trial7', 'Connect Paper', null],
    [false, 'Exness-Live-Trial', 'Connect Live', null],
  ])('paper %s with server %s reads "%s"', async (paper, server, button, panel) => {
    const user = userEvent.setup();
    form('exness', paper);
    await user.type(screen.getByLabelText('Server'), server);
    expect(screen.getByRole('button', { name: button })).toBeEnabled();
    if (panel) expect(screen.getByText(panel)).toBeInTheDocument();
    else expect(screen.queryByText(/^Detected: (Live|Demo) Trading Server$/)).toBeNull();
  });

  it('asks for every field before sending anything', async () => {
    const user = userEvent.setup();
    form('mt5');
    await fill(user, '123', '', 'Broker-Demo');
    await user.click(screen.getByRole('button', { name: 'Connect Paper' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Enter your MetaTrader login, password, and server.');
    expect(broker.connects).toEqual([]);
  });

  it('holds MetaTrader 4 back while the catalogue says it is coming soon', async () => {
    const user = userEvent.setup();
    useExchangeCatalog.setState({ entries: { mt4: { id: 'mt4', comingSoon: true } as CatalogEntry } });
    form('exness');
    const mt4 = screen.getByRole('tab', { name: /MT4/ });
    expect(mt4).toBeDisabled();
    expect(mt4).toHaveAttribute('title', 'MetaTrader 4 is coming soon');
    await fill(user, '1', 'pw', 'Exness-MT4Trial');
    expect(screen.getByText('Detected: MetaTrader 4 Server')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Connect Paper' })).toBeDisabled();
  });

  it('turns into a live connection when the backend says the login is live', async () => {
    const user = userEvent.setup();
    broker.connectFailures = ['environment_mismatch_to_live: live login'];
    const onDone = form('exness');
    await fill(user, '5551234', 'pw', 'Exness-Server');
    await user.click(screen.getByRole('button', { name: 'Connect Paper' }));
    await user.click(await screen.findByRole('button', { name: 'Connect as Live Account' }, WAIT));
    await waitFor(() => expect(onDone).toHaveBeenCalled(), WAIT);
    expect(broker.connects.map((c) => c.testnet)).toEqual([true, false]);
    // The password leaves the form once the account is connected.
    expect(screen.getByLabelText('Trading password')).toHaveValue('');
  });

  it('ends the attempt when the dialog closes, so it never switches the active account later', async () => {
    const user = userEvent.setup();
    let provisioned: (answer: unknown) => void = () => undefined;
    broker.postAnswers = { '/cloud-mt5/provision': new Promise((resolve) => { provisioned = resolve; }) };
    const onDone = form('exness');
    await fill(user, '5551234', 'pw', 'Exness-MT5Trial7');
    await user.click(screen.getByRole('button', { name: 'Connect Paper' }));
    await waitFor(() => expect(broker.posts.some((p) => p.path === '/cloud-mt5/provision')).toBe(true), WAIT);
    cleanup();
    provisioned({ ok: true });
    expect(await attempts[0]).toEqual({ kind: 'cancelled' });
    expect(broker.gets.filter((g) => g.startsWith('/cloud-mt5/ready'))).toEqual([]);
    expect(useTradingState.getState().activeExchange).toBe('');
    expect(onDone).not.toHaveBeenCalled();
  });

  it('shows the broker named by the server on the generic form and links the brokers of the platform', async () => {
    const user = userEvent.setup();
    form('mt4');
    expect(screen.getAllByRole('button').map((b) => b.textContent).filter((x) => /^(Exness|Pepperstone|IC Markets|XM|FxPro|HFM|Axi|Deriv)$/.test(x ?? ''))).toHaveLength(8);
    await user.type(screen.getByLabelText('Server'), 'FTMO-Demo2');
    expect(screen.getByTestId('detected-broker')).toHaveTextContent('Detected: FTMO');
  });
});
