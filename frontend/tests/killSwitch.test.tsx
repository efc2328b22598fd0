// The kill-switch control, the God State chip and the two risk shortcuts, with the real
// trading-state store on the fake shell and the fake backend.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeConnection } from '../src/core/bridge/types';
import { startFakeBackend, type FakeBackend, type FakeRoute } from './support/fakeBackend';
import type { FakeShell } from './support/fakeShell';
import { installTradingShell } from './support/tradingShell';
import { WAIT } from './support/wait';

let backend: FakeBackend;
let ts: typeof import('../src/core/tradingState');
let ks: typeof import('../src/core/killSwitch');
let confirm: typeof import('../src/core/window/confirm');
let toasts: typeof import('../src/core/toast').useToasts;
let headerLevel: typeof import('../src/core/headerLevel').useHeaderLevel;
let intents: typeof import('../src/core/intents').useUiIntents;
let initial: ReturnType<typeof ts.useTradingState.getState>;
let shell: FakeShell;

const OKX: BridgeConnection = { exchange: 'okx', testnet: true, accountId: 'main', accountName: 'OKX Main' };
const BINANCE: BridgeConnection = { exchange: 'binance', testnet: false, exchangeKey: 'binance_key_1' };
const KRAKEN: BridgeConnection = { exchange: 'kraken', testnet: false };

async function scenario(routes: FakeRoute[] = [], state?: unknown): Promise<void> {
  await backend.scenario({ routes, state });
}

const killPosts = () => backend.requests().filter((r) => r.method === 'POST' && r.path === '/state/kill-switch').map((r) => r.body as Record<string, unknown>);
const localSets = () => shell.calls.filter((c) => c.command === 'risk_set_kill_switch');
let exchanges: typeof import('../src/exchanges/connections').useExchanges;
const connect = (...list: BridgeConnection[]) => act(() => exchanges.setState({ connected: list as never }));

function mount() {
  return render(<><ks.KillSwitchControl /><ks.GodStateChip /><confirm.ConfirmDialog /></>);
}

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  ts = await import('../src/core/tradingState');
  ks = await import('../src/core/killSwitch');
  confirm = await import('../src/core/window/confirm');
  exchanges = (await import('../src/exchanges/connections')).useExchanges;
  toasts = (await import('../src/core/toast')).useToasts;
  headerLevel = (await import('../src/core/headerLevel')).useHeaderLevel;
  intents = (await import('../src/core/intents')).useUiIntents;
  const cloud = await import('../src/agent/cloudState');
  cloud.cloudStateTiming.retryDelaysMs = [1, 1, 1];
  cloud.cloudStateTiming.jitterMs = 0;
  initial = ts.useTradingState.getState();
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(async () => {
  await scenario();
  ts.useTradingState.setState(initial, true);
  ts.resetTradingStateModule();
  ts.markUserScopeKnown();
  toasts.setState({ toasts: [] });
  connect();
  ({ shell } = installTradingShell(backend.url));
});

afterEach(() => {
  act(() => confirm.useConfirm.getState().close(false));
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('helpers', () => {
  it.each([
    [null, ''],
    [{}, ''],
    [{ cancelled: 1 }, '1 order cancelled'],
    [{ cancelled: 3, closed: [{}], skipped: [{}, {}] }, '3 orders cancelled · 1 position closed · 2 skipped'],
    [{ cancelled: 0, closed: [{}, {}], cancel_failures: [{}], close_failures: [{}, {}] }, '2 positions closed · 3 failed'],
    // What a backend may send though the type says otherwise.
    [{ cancelled: '2', closed: {} } as unknown as Parameters<typeof ks.killActionsSummary>[0], ''],
  ])('killActionsSummary(%j) = %j', (actions, text) => {
    expect(ks.killActionsSummary(actions)).toBe(text);
  });

  it.each([
    [BINANCE, 'binance_key_1'],
    [OKX, 'okx#testnet#main'],
    [KRAKEN, 'kraken:live'],
    [{ exchange: 'bybit', testnet: true }, 'bybit:paper'],
  ])('connectionKey(%j) = %s', (c, key) => {
    expect(ks.connectionKey(c)).toBe(key);
  });

  it.each([
    ['BINANCE_KEY_1', 'binance'],
    ['okx#testnet#main', 'okx'],
    ['MAIN', 'okx'],
    ['okx:paper:main', 'okx'],
    ['okx:live', undefined],
    ['kraken', 'kraken'],
    ['kraken:live', 'kraken'],
    ['kraken:paper', undefined],
    ['okx', 'okx'],
    ['okx:paper:other', undefined],
    ['bybit', undefined],
  ])('findConnectionByKey(%s) finds %s', (key, exchange) => {
    expect(ks.findConnectionByKey([OKX, BINANCE, KRAKEN], key)?.exchange).toBe(exchange);
  });

  it.each([[' Sub-1 ', 'Sub-1'], ['Default', ''], ['TESTNET', ''], [null, '']])('visibleAccountId(%j) = %j', (id, shown) => {
    expect(ks.visibleAccountId(id)).toBe(shown);
  });

  // The demo's paper account is "demo-paper": a technical id no other screen shows.
  const PAPER_A: BridgeConnection = { exchange: 'binance', testnet: true, accountId: 'demo-paper' };
  const PAPER_B: BridgeConnection = { exchange: 'Binance', testnet: true, accountId: 'second' };
  const LIVE_A: BridgeConnection = { exchange: 'binance', testnet: false, accountId: 'main' };
  it.each<[string, BridgeConnection, BridgeConnection[], string]>([
    ['alone', PAPER_A, [PAPER_A], ''],
    ['beside the same venue live', PAPER_A, [PAPER_A, LIVE_A], ''],
    ['beside another venue in the same mode', PAPER_A, [PAPER_A, OKX], ''],
    ['beside a second paper account of its venue', PAPER_A, [PAPER_A, PAPER_B], 'demo-paper'],
    ['a word that only says the mode', { ...PAPER_B, accountId: 'testnet' }, [PAPER_A, { ...PAPER_B, accountId: 'testnet' }], ''],
  ])('accountIdToShow: %s', (_case, c, all, shown) => {
    expect(ks.accountIdToShow(c, all)).toBe(shown);
  });

  it('killModeLabel falls back to the halt label', () => {
    expect(ks.killModeLabel('flatten')).toBe('Flatten All');
    expect(ks.killModeLabel('other')).toBe('Halt & Cancel Orders');
  });
});

describe('kill panel', () => {
  it('without connections offers none and keeps Execute Kill disabled', async () => {
    const user = userEvent.setup();
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    const panel = screen.getByRole('dialog');
    await user.click(within(panel).getByRole('button', { expanded: false }));
    expect(within(panel).getByRole('listbox')).toHaveTextContent('No connected accounts configured');
    expect(within(panel).getByRole('button', { name: 'Execute Kill' })).toBeDisabled();
  });

  it('takes in accounts that arrive while it is open, and so does the stopped label', async () => {
    const user = userEvent.setup();
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    const panel = screen.getByRole('dialog');
    expect(within(panel).getByRole('button', { name: 'Execute Kill' })).toBeDisabled();
    connect(OKX, BINANCE);
    expect(within(panel).getByRole('button', { name: 'Execute Kill' })).toBeEnabled();
    expect(panel).toHaveTextContent('1 / 2 selected');
    await user.click(within(panel).getByRole('button', { expanded: false }));
    expect(within(panel).getAllByRole('option').map((o) => o.getAttribute('data-option'))).toEqual(['everywhere', 'okx#testnet#main', 'binance_key_1']);
    // One arriving now leaves the choice made.
    await user.click(within(panel).getByRole('option', { name: /Binance/ }));
    connect(OKX, BINANCE, KRAKEN);
    expect(panel).toHaveTextContent('2 / 3 selected');
    await user.click(within(panel).getByRole('button', { name: 'Cancel' }));

    connect();
    await act(() => ts.useTradingState.getState().stopExchange('binance_key_1'));
    expect(screen.getByRole('button', { name: /Stopped/ })).toHaveTextContent(/^Binance Stopped$/);
    connect({ ...BINANCE, accountName: 'Binance Spot' });
    expect(screen.getByRole('button', { name: /Stopped/ })).toHaveTextContent('Binance Spot Stopped');
  });

  it('everywhere with three accounts asks a dangerous question, then calls setKillSwitch once and stops no account', async () => {
    const user = userEvent.setup();
    connect(OKX, BINANCE, KRAKEN);
    const stopOne = vi.spyOn(ts.useTradingState.getState(), 'stopExchange');
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    const panel = screen.getByRole('dialog');
    expect(panel).toHaveTextContent('1 / 3 selected');
    await user.click(within(panel).getByRole('button', { expanded: false }));
    await user.click(within(panel).getByRole('option', { name: /Everywhere \(all 3 accounts\)/ }));
    expect(panel).toHaveTextContent('3 / 3 selected');
    expect(panel).toHaveTextContent('Halts trading, Auto Mode and Didizaza Duvizeze across all 3 linked accounts');
    await user.click(within(panel).getByRole('button', { name: 'Execute Kill' }));
    const question = await screen.findByRole('dialog', { name: 'Confirm: Halt & Cancel Orders' });
    expect(question).toHaveTextContent('Are you sure you want to execute Kill? This will halt & cancel orders on all 3 connected accounts (everywhere).');
    expect(document.activeElement).toHaveTextContent('Cancel');
    await user.click(within(question).getByRole('button', { name: 'Yes, Halt & Cancel Orders' }));
    await waitFor(() => expect(killPosts()).toHaveLength(1), WAIT);
    expect(killPosts()[0]).toMatchObject({ active: true, mode: 'cancel', reason: 'Emergency halt: blocking new orders and cancelling pending entries' });
    expect(killPosts()[0]?.exchange).toBeUndefined();
    expect(localSets()).toHaveLength(1);
    expect(stopOne).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(await screen.findByRole('button', { name: 'All Stopped' })).toHaveAttribute('title', 'All trading stopped. Click to release.');
  });

  it('keeps the last selected account selected, and stops several accounts at once in flatten mode', async () => {
    const user = userEvent.setup();
    connect(OKX, BINANCE, KRAKEN);
    ts.useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: false });
    await scenario([{ method: 'POST', path: '/state/kill-switch', held: true, body: { ok: true, actions: { cancelled: 2 } } }]);
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    const panel = screen.getByRole('dialog');
    const target = within(panel).getByRole('button', { expanded: false });
    expect(target).toHaveTextContent('Binance');
    expect(target).toHaveTextContent('Active');
    await user.click(target);
    await user.click(within(panel).getByRole('option', { name: /Binance/ }));
    expect(within(panel).getByRole('option', { name: /Binance/ })).toHaveAttribute('aria-selected', 'true');
    await user.click(within(panel).getByRole('option', { name: /OKX Main/ }));
    await user.click(within(panel).getByRole('option', { name: /Kraken/ }));
    await user.click(within(panel).getByRole('button', { name: /Flatten All/ }));
    expect(panel).toHaveTextContent('Flatten:');
    await user.click(within(panel).getByRole('button', { name: 'Anomaly' }));
    expect(within(panel).getByRole('textbox')).toHaveValue('Anomaly');
    await user.click(within(panel).getByRole('button', { name: 'Execute Kill' }));
    const question = await screen.findByRole('dialog', { name: 'Confirm: Flatten All' });
    expect(question).toHaveTextContent('This will flatten all on 3 selected accounts.');
    await user.click(within(question).getByRole('button', { name: 'Yes, Flatten All' }));
    // Every account's stop is on its way before the first one is answered.
    await waitFor(() => expect(killPosts().map((b) => b.exchange).sort()).toEqual(['binance_key_1', 'kraken:live', 'okx#testnet#main']), WAIT);
    expect(killPosts().every((b) => b.mode === 'flatten' && b.reason === 'Anomaly')).toBe(true);
    expect(localSets()).toHaveLength(0);
    await fetch(`${backend.url}/__fake/release`, { method: 'POST' });
    expect(await screen.findByRole('button', { name: '3 Accounts Stopped' })).toBeInTheDocument();
  });

  it('names one account with its mode, or the raw key; cancelling the question changes nothing', async () => {
    const user = userEvent.setup();
    connect(OKX);
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    await user.type(within(screen.getByRole('dialog')).getByRole('textbox'), '  lunch  ');
    await user.click(screen.getByRole('button', { name: 'Execute Kill' }));
    const question = await screen.findByRole('dialog', { name: 'Confirm: Halt & Cancel Orders' });
    expect(question).toHaveTextContent('on OKX Main (Paper).');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog', { name: /Confirm/ })).toBeNull());
    expect(killPosts()).toHaveLength(0);
    expect(screen.getByRole('dialog', { name: 'Kill' })).toBeInTheDocument();
  });
});

describe('kill panel, choosing', () => {
  it('every opening starts from the active account in halt mode with no reason and the list shut', async () => {
    const user = userEvent.setup();
    connect(OKX, BINANCE, KRAKEN);
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    let panel = screen.getByRole('dialog', { name: 'Kill' });
    await user.click(within(panel).getByRole('button', { expanded: false }));
    await user.click(within(panel).getByRole('option', { name: /Everywhere/ }));
    await user.click(within(panel).getByRole('button', { name: /Flatten All/ }));
    await user.type(within(panel).getByRole('textbox'), 'lunch');
    // Closed with the list open.
    await user.click(within(panel).getByRole('button', { expanded: false }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();

    // Opened again without a click anywhere (a click outside the list would shut it anyway), after
    // the active account changed.
    act(() => ts.useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: false }));
    act(() => intents.getState().setRequestedModal('kill_switch'));
    panel = screen.getByRole('dialog', { name: 'Kill' });
    expect(within(panel).queryByRole('listbox')).toBeNull();
    expect(within(panel).getByRole('button', { expanded: false })).toHaveTextContent('BinanceActive');
    expect(panel).toHaveTextContent('1 / 3 selected');
    expect(within(panel).getByRole('button', { name: /Halt & Cancel Orders/ })).toHaveAttribute('aria-pressed', 'true');
    expect(within(panel).getByRole('button', { name: /Flatten All/ })).toHaveAttribute('aria-pressed', 'false');
    expect(panel).toHaveTextContent('Halt: Freezes new orders');
    expect(within(panel).getByRole('textbox')).toHaveValue('');
  });

  it('the account list: one stays chosen, leaving everywhere returns to the active account, a click outside shuts it', async () => {
    const user = userEvent.setup();
    connect(OKX, BINANCE, KRAKEN);
    ts.useTradingState.setState({ activeExchange: 'kraken', activeExchangeAccountId: '', paperMode: false });
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    const panel = screen.getByRole('dialog', { name: 'Kill' });
    const target = within(panel).getByRole('button', { expanded: false });
    expect(target).toHaveTextContent('KrakenActiveLIVE');
    await user.click(target);
    const option = (name: RegExp) => within(panel).getByRole('option', { name });

    await user.click(option(/OKX Main/));
    expect(target).toHaveTextContent('2 accounts selected');
    await user.click(option(/Kraken/));
    expect(panel).toHaveTextContent('1 / 3 selected');
    expect(target).toHaveTextContent('OKX Main');
    expect(option(/Kraken/)).toHaveAttribute('aria-selected', 'false');

    await user.click(option(/Everywhere/));
    await user.click(option(/Everywhere/));
    expect(panel).toHaveTextContent('1 / 3 selected');
    expect(target).toHaveTextContent('KrakenActive');

    // An account clicked while everywhere is chosen leaves everywhere and drops that account.
    await user.click(option(/Everywhere/));
    await user.click(option(/Binance/));
    expect(option(/Everywhere/)).toHaveAttribute('aria-selected', 'false');
    expect(option(/Binance/)).toHaveAttribute('aria-selected', 'false');
    expect(panel).toHaveTextContent('2 / 3 selected');

    await user.click(within(panel).getByRole('heading', { name: 'Kill' }));
    expect(within(panel).queryByRole('listbox')).toBeNull();
    expect(target).toHaveAttribute('aria-expanded', 'false');
  });

  it('with one account: no count of chosen ones, and everywhere in the singular', async () => {
    const user = userEvent.setup();
    connect(KRAKEN);
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    const panel = screen.getByRole('dialog', { name: 'Kill' });
    expect(panel).not.toHaveTextContent('selected');
    await user.click(within(panel).getByRole('button', { expanded: false }));
    await user.click(within(panel).getByRole('option', { name: /Everywhere \(all 1 account\)/ }));
    expect(panel.querySelector('[data-kill-target]')).toHaveTextContent(/Halts trading, Auto Mode and Didizaza Duvizeze across all 1 linked account$/);
    await user.click(within(panel).getByRole('button', { name: 'Execute Kill' }));
    expect(await screen.findByRole('dialog', { name: /^Confirm/ })).toHaveTextContent('This will halt & cancel orders on all 1 connected account (everywhere).');
  });

  it('names a live account live and sends the typed reason trimmed', async () => {
    const user = userEvent.setup();
    connect(KRAKEN);
    mount();
    await user.click(screen.getByRole('button', { name: 'Kill' }));
    await user.type(within(screen.getByRole('dialog')).getByRole('textbox'), '  lunch  ');
    await user.click(screen.getByRole('button', { name: 'Execute Kill' }));
    const question = await screen.findByRole('dialog', { name: 'Confirm: Halt & Cancel Orders' });
    expect(question).toHaveTextContent('on Kraken (Live).');
    await user.click(within(question).getByRole('button', { name: 'Yes, Halt & Cancel Orders' }));
    await waitFor(() => expect(killPosts()).toEqual([expect.objectContaining({ exchange: 'kraken:live', reason: 'lunch', mode: 'cancel' })]), WAIT);
  });
});

describe('opening on request', () => {
  it.each([
    ['nothing stopped', {}, 'Kill'],
    ['the kill switch on', { killSwitchOn: true }, 'Circuit Breaker Status'],
    ['an account stopped', { stoppedExchanges: { kraken: { reason: '', setAt: 1, mode: 'cancel' as const, actions: null } } }, 'Circuit Breaker Status'],
  ])('with %s opens the panel %s and clears the request', async (_name, state, title) => {
    ts.useTradingState.setState(state);
    mount();
    act(() => intents.getState().setRequestedModal('kill_switch'));
    expect(await screen.findByRole('dialog', { name: title })).toBeInTheDocument();
    expect(intents.getState().requestedModal).toBeNull();
  });

  it('leaves a request for another dialog alone', () => {
    mount();
    act(() => intents.getState().setRequestedModal('settings'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(intents.getState().requestedModal).toBe('settings');
  });
});

describe('status panel', () => {
  const entry = (reason: string, actions: object | null = null) => ({ reason, setAt: 1, mode: 'cancel' as const, actions });

  /** Two accounts stopped, and the status panel opened from the chip that counts them. */
  async function openTwoStopped(stopped: Record<string, ReturnType<typeof entry>>, ...accounts: BridgeConnection[]) {
    const user = userEvent.setup();
    connect(...accounts);
    ts.useTradingState.setState({ stoppedExchanges: stopped });
    const resume = vi.spyOn(ts.useTradingState.getState(), 'resumeExchange');
    mount();
    const chip = screen.getByRole('button', { name: '2 Accounts Stopped' });
    await user.click(chip);
    return { user, resume, chip, panel: screen.getByRole('dialog', { name: 'Circuit Breaker Status' }) };
  }

  it('two stopped accounts: the chip counts them, Resume All resumes both one after the other', async () => {
    const { user, resume, chip, panel } = await openTwoStopped(
      { 'okx#testnet#main': entry('Stepping away', { cancelled: 2 }), binance_key_1: entry('') }, OKX, BINANCE,
    );
    expect(chip).toHaveAttribute('title', '2 Accounts Stopped. Click to manage and resume.');
    expect(panel).toHaveTextContent('2 Stopped');
    expect(panel).toHaveTextContent('Stepping away · 2 orders cancelled');
    expect(panel).toHaveTextContent('Halted');
    await user.click(within(panel).getByRole('button', { name: 'Resume All (2)' }));
    const question = await screen.findByRole('dialog', { name: 'Resume All Stopped Accounts' });
    expect(question).toHaveTextContent('Resume trading across all 2 stopped accounts?');
    expect(document.activeElement).toHaveTextContent('Resume All');
    await user.click(within(question).getByRole('button', { name: 'Resume All' }));
    await waitFor(() => expect(resume).toHaveBeenCalledTimes(2), WAIT);
    expect(resume.mock.calls.map((c) => c[0])).toEqual(['okx#testnet#main', 'binance_key_1']);
    await waitFor(() => expect(killPosts().map((b) => [b.exchange, b.active])).toEqual([['okx#testnet#main', false], ['binance_key_1', false]]), WAIT);
    expect(await screen.findByRole('button', { name: 'Kill' })).toBeInTheDocument();
  });

  it('with the kill switch on: the halt box, the sync error, and the disarm question before setKillSwitch(false)', async () => {
    const user = userEvent.setup();
    ts.useTradingState.setState({
      killSwitchOn: true, killSwitchReason: null, killSwitchMode: 'flatten', killSwitchActions: { closed: [{}] },
      killSwitchSyncError: 'Could not reach the server', killSwitchNotice: 'Stopped again on another device',
    });
    mount();
    await user.click(screen.getByRole('button', { name: 'All Stopped' }));
    const panel = screen.getByRole('dialog', { name: 'Circuit Breaker Status' });
    expect(panel).toHaveTextContent('All Accounts Halted');
    expect(panel).toHaveTextContent('Flatten All');
    expect(panel).toHaveTextContent('Emergency halt: all trading stopped');
    expect(panel).toHaveTextContent('1 position closed');
    expect(panel).toHaveTextContent('Could not reach the server. It will retry automatically.');
    expect(panel).toHaveTextContent('Stopped again on another device');
    expect(panel).toHaveTextContent('All Linked Accounts');
    await user.click(within(panel).getByRole('button', { name: 'Resume All Trading (Disarm)' }));
    const question = await screen.findByRole('dialog', { name: 'Disarm Circuit Breaker' });
    await user.click(within(question).getByRole('button', { name: 'Keep Stopped' }));
    expect(localSets()).toHaveLength(0);
    await user.click(within(panel).getByRole('button', { name: 'Resume All Trading (Disarm)' }));
    await user.click(await screen.findByRole('button', { name: 'Resume All Trading' }));
    await waitFor(() => expect(localSets().map((c) => c.args?.active)).toEqual([false]), WAIT);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('button', { name: 'Kill' })).toBeInTheDocument();
  });

  it('one stopped account: the chip names it; resuming the last one closes the panel; Halt More opens the kill panel', async () => {
    const user = userEvent.setup();
    connect(OKX);
    ts.useTradingState.setState({ stoppedExchanges: { 'okx#testnet#main': entry('') } });
    mount();
    await user.click(screen.getByRole('button', { name: 'OKX Main Stopped' }));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Resume All (1)' }));
    expect(await screen.findByRole('dialog', { name: 'Resume All Stopped Accounts' })).toHaveTextContent('Resume trading across all 1 stopped account?');
    await user.click(screen.getByRole('button', { name: 'Keep Stopped' }));
    await user.click(screen.getByRole('button', { name: 'Halt More...' }));
    expect(screen.getByRole('dialog', { name: 'Kill' })).toBeInTheDocument();
    expect(screen.queryByRole('dialog', { name: 'Circuit Breaker Status' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('button', { name: 'OKX Main Stopped' }));
    await user.click(screen.getByRole('button', { name: 'Resume' }));
    const question = await screen.findByRole('dialog', { name: 'Resume OKX Main' });
    expect(question).toHaveTextContent('Resume trading on OKX Main?');
    await user.click(within(question).getByRole('button', { name: 'Resume Trading' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull(), WAIT);
    await waitFor(() => expect(killPosts()).toEqual([expect.objectContaining({ active: false, exchange: 'okx#testnet#main' })]), WAIT);
  });

  it('an answer of Keep Stopped resumes nothing; resuming one of two keeps the panel open on the other', async () => {
    const { user, resume, panel } = await openTwoStopped({ 'okx#testnet#main': entry(''), kraken: entry('') }, OKX);
    const row = (key: string) => panel.querySelector<HTMLElement>(`[data-stopped="${key}"]`)!;
    // A stop no connection matches is named after its venue, without a live or paper mark.
    expect(row('kraken')).toHaveTextContent(/^KrakenHalt & Cancel OrdersHaltedResume$/);
    expect(row('okx#testnet#main')).toHaveTextContent('PAPER');

    await user.click(within(panel).getByRole('button', { name: 'Resume All (2)' }));
    await user.click(await screen.findByRole('button', { name: 'Keep Stopped' }));
    await user.click(within(row('kraken')).getByRole('button', { name: 'Resume' }));
    await user.click(await screen.findByRole('button', { name: 'Keep Stopped' }));
    expect(resume).not.toHaveBeenCalled();

    await user.click(within(row('kraken')).getByRole('button', { name: 'Resume' }));
    await user.click(await screen.findByRole('button', { name: 'Resume Trading' }));
    await waitFor(() => expect(panel.querySelector('[data-stopped="kraken"]')).toBeNull(), WAIT);
    expect(resume.mock.calls).toEqual([['kraken']]);
    expect(screen.getByRole('dialog', { name: 'Circuit Breaker Status' })).toHaveTextContent('1 Stopped');
    expect(row('okx#testnet#main')).toBeInTheDocument();
  });
});

describe('God State chip', () => {
  it.each([
    [299_000, '04:59', 'true'],
    [300_000, '05:00', 'false'],
    [-5_000, '00:00', 'true'],
  ])('with %i ms left shows %s (red: %s)', (left, text, urgent) => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(1_000_000);
    ts.useTradingState.setState({ godMode: { active: true, expires_at_ms: 1_000_000 + left, reason: '' } });
    mount();
    const chip = screen.getByTitle('God State active, risk caps bypassed. Click to deactivate.');
    expect(chip).toHaveTextContent(`God State·${text}`);
    expect(chip).toHaveAttribute('data-urgent', urgent);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(chip.className).toContain(urgent === 'true' ? 'text-neg' : 'text-god');
  });

  it('counts down each second, drops its label when the header is compact, and deactivates after asking', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(1_000_000);
    const deactivate = vi.spyOn(ts.useTradingState.getState(), 'deactivateGodMode').mockResolvedValue(true);
    ts.useTradingState.setState({ godMode: { active: true, expires_at_ms: 1_000_000 + 600_000, reason: '' } });
    mount();
    const chip = screen.getByTitle(/God State active/);
    act(() => vi.advanceTimersByTime(1000));
    expect(chip).toHaveTextContent('09:59');
    act(() => headerLevel.getState().setLevel(3));
    expect(chip).toHaveTextContent(/^09:59$/);
    act(() => headerLevel.getState().setLevel(0));
    fireEvent.click(chip);
    fireEvent.click(screen.getByRole('button', { name: 'Keep active' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(chip);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(deactivate).not.toHaveBeenCalled();
    fireEvent.click(chip);
    expect(screen.getByRole('dialog', { name: 'Deactivate God State?' })).toHaveTextContent('Your standard position and daily loss limits will kick back in immediately.');
    fireEvent.click(screen.getByRole('button', { name: 'Deactivate' }));
    expect(deactivate).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['without an expiry', { active: true, expires_at_ms: null, reason: '' }],
    ['while inactive', { active: false, expires_at_ms: Date.now() + 600_000, reason: '' }],
  ])('is hidden %s', (_name, godMode) => {
    ts.useTradingState.setState({ godMode });
    mount();
    expect(screen.queryByTitle(/God State active/)).toBeNull();
  });

  it('counts from the moment it shows, not from when the header was drawn', () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(1_000_000);
    mount();
    vi.setSystemTime(1_600_000);
    act(() => ts.useTradingState.setState({ godMode: { active: true, expires_at_ms: 1_660_000, reason: '' } }));
    expect(screen.getByTitle(/God State active/)).toHaveTextContent('01:00');
  });
});

describe('risk shortcuts', () => {
  const toastLines = () => toasts.getState().toasts.map((t) => `${t.tone}: ${t.title}${t.body ? ` | ${t.body}` : ''}`);

  it('Ctrl+Shift+K halts at once and releases only after the disarm question', async () => {
    mount();
    await act(() => ks.toggleKillSwitchShortcut());
    expect(ts.useTradingState.getState().killSwitchOn).toBe(true);
    expect(localSets()[0]?.args).toMatchObject({ active: true, reason: 'Halt via keyboard shortcut' });
    expect(ts.useTradingState.getState().killSwitchMode).toBe('cancel');
    expect(toastLines()).toEqual(['warn: Trading halted | New orders blocked and unfilled entry orders cancelled. Open positions were kept.']);

    let release: Promise<void> | undefined;
    act(() => {
      release = ks.toggleKillSwitchShortcut();
    });
    const question = await screen.findByRole('dialog', { name: 'Disarm Circuit Breaker' });
    fireEvent.click(within(question).getByRole('button', { name: 'Keep Stopped' }));
    await act(() => release!);
    expect(ts.useTradingState.getState().killSwitchOn).toBe(true);

    act(() => {
      release = ks.toggleKillSwitchShortcut();
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Resume All Trading' }));
    await act(() => release!);
    expect(ts.useTradingState.getState().killSwitchOn).toBe(false);
    expect(toastLines().at(-1)).toBe('success: Trading resumed');
  });

  it('Ctrl+Shift+G: a warning without accounts; otherwise a dangerous question whose Enter answers no', async () => {
    const user = userEvent.setup();
    const activate = vi.spyOn(ts.useTradingState.getState(), 'activateGodMode').mockResolvedValue(true);
    mount();
    await act(() => ks.godStateShortcut());
    expect(toastLines()).toEqual(['warn: God State | Connect an exchange account to activate God State.']);
    expect(screen.queryByRole('dialog')).toBeNull();

    connect(OKX);
    let asked: Promise<void> | undefined;
    act(() => {
      asked = ks.godStateShortcut();
    });
    await screen.findByRole('dialog', { name: 'Activate God State?' });
    await user.keyboard('{Enter}');
    await act(() => asked!);
    expect(activate).not.toHaveBeenCalled();

    act(() => {
      asked = ks.godStateShortcut();
    });
    await user.click(await screen.findByRole('button', { name: 'Activate (30m)' }));
    await act(() => asked!);
    expect(activate).toHaveBeenCalledWith(30);
    expect(toastLines().at(-1)).toMatch(/^success: God State on/);
  });

  it('Ctrl+Shift+G with God State active asks to deactivate early', async () => {
    connect(OKX);
    const deactivate = vi.spyOn(ts.useTradingState.getState(), 'deactivateGodMode').mockResolvedValue(true);
    ts.useTradingState.setState({ godMode: { active: true, expires_at_ms: Date.now() + 60_000, reason: '' } });
    mount();
    let asked: Promise<void> | undefined;
    act(() => {
      asked = ks.godStateShortcut();
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Deactivate Now' }));
    await act(() => asked!);
    expect(deactivate).toHaveBeenCalledTimes(1);
    expect(toastLines().at(-1)).toBe('info: God State off | Your soft risk caps are enforced again.');
  });
});

describe('the chips on stop and God State records the page cannot fully read', () => {
  const nested = (depth: number): unknown => (depth === 0 ? 'x' : { deeper: nested(depth - 1) });
  const stop = { active: true, reason: 'one', set_at_ms: 6, mode: 'cancel' };
  const unreadable = () => vi.mocked(console.warn).mock.calls.filter((c) => String(c[0]).includes('unreadable'));

  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    (await import('../src/core/schema')).resetReadReports();
    connect(OKX, BINANCE);
  });

  async function read(killSwitch: unknown, godMode: unknown = { active: false }): Promise<void> {
    await scenario([{ path: '/state/kill-switch', body: { kill_switch: killSwitch } }, { path: '/state/god-mode', body: { god_mode: godMode } }]);
    await act(() => ts.useTradingState.getState().refreshKillSwitch());
    await act(() => ts.useTradingState.getState().refreshGodMode());
  }

  // record read after a readable one naming OKX Main stopped, the chip's name after, reports
  it.each([
    ['null accounts, extra members and deep nesting: the readable stop is shown',
      { active: false, per_exchange: { 'okx#testnet#main': { ...stop, extra: nested(400) }, binance_key_1: null }, extra: [nested(400)] }, 'OKX Main Stopped', 0],
    ["an account entry of the wrong type: the record is not taken, OKX Main's stop stands",
      { active: false, per_exchange: { binance_key_1: 'stopped' } }, 'OKX Main Stopped', 1],
    ['"active" as text on a record that is a list: the stop stands', [{ active: 'false' }], 'OKX Main Stopped', 1],
    ['50,000 accounts stopped: counted on the chip at once',
      { active: false, per_exchange: Object.fromEntries(Array.from({ length: 50_000 }, (_, i) => [`acct-${i}`, stop])) }, '50000 Accounts Stopped', 0],
  ])('%s', async (_name, record, chip, reports) => {
    await read({ active: false, per_exchange: { 'okx#testnet#main': stop } });
    mount();
    expect(screen.getByRole('button', { name: 'OKX Main Stopped' })).toBeInTheDocument();
    await read(record);
    expect(await screen.findByRole('button', { name: chip })).toBeInTheDocument();
    expect(unreadable()).toHaveLength(reports);
  });

  // The expiry is read when the case runs: a table made when the file loads may be minutes old by then.
  it.each([
    ['extra members and a deep reason: the chip shows the time left', () => ({ active: true, expires_at_ms: Date.now() + 120_000, reason: nested(400), extra: nested(400) }), true],
    ['"active" as text: no chip, the caps stay on', () => ({ active: 'true', expires_at_ms: Date.now() + 120_000 }), false],
  ])('God State, %s', async (_name, record, shown) => {
    mount();
    await read({ active: false }, record());
    expect(screen.queryByTitle('God State active, risk caps bypassed. Click to deactivate.') !== null).toBe(shown);
    expect(unreadable()).toHaveLength(shown ? 0 : 1);
  });
});
