// The Sentinel's arm dialog, header control, proposal card and panel focus against the fake
// backend's Sentinel; the live screen's view model.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { WAIT } from './support/wait';

vi.mock('../src/core/sounds', () => ({ playSound: () => undefined }));

let backend: FakeBackend;
beforeAll(async () => {
  backend = await startFakeBackend();
});
afterAll(() => backend.close());

const TRADE = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };
const WATCH = { level: 'guard', guardDrawdowns: true, autoTrade: false, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: true };
const RECORD = { exchange: 'binance', state: 'watching', armedAt: '2026-01-01T00:00:00.000Z', cashMode: 'test', threadId: 'th-1', permissions: TRADE, drawdownShieldPct: 5 };

const posts = (path: string) => backend.requests().filter((r) => r.method === 'POST' && r.path === path).map((r) => r.body as Record<string, unknown>);
const control = (path: string, body?: unknown) =>
  fetch(`${backend.url}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());

async function fresh(sentinel: Record<string, unknown> = {}) {
  backend.scenario({ sentinel });
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
  vi.resetModules();
  const store = await import('../src/sentinel/store');
  const { useExchanges } = await import('../src/exchanges/connections');
  const { useTradingState } = await import('../src/core/tradingState');
  const { useSessions } = await import('../src/agent/sessions');
  const { useAgentStream } = await import('../src/agent/agentStream');
  useExchanges.setState({ connected: [{ exchange: 'binance', testnet: true, accountId: 'a1' }], loaded: true });
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'a1', paperMode: true });
  const sent: Array<{ text: string; display?: string }> = [];
  useAgentStream.setState({
    sendUserMessage: async (text: string, _files?: unknown, display?: string) => {
      sent.push({ text, display });
      const { currentId } = useSessions.getState();
      if (currentId) useSessions.getState().setThreadId(currentId, 'th-new');
    },
  });
  return { store, useSessions, sent };
}

describe('the arm dialog', () => {
  it('turns on only once a mode is chosen, clamps the shield, and tells the agent once armed', async () => {
    const { store, useSessions, sent } = await fresh();
    const { SentinelArmDialog } = await import('../src/sentinel/SentinelArmDialog');
    const onClose = vi.fn();
    render(<SentinelArmDialog onClose={onClose} />);
    const invoke = screen.getByTestId('sentinel-invoke');
    expect(invoke).toBeDisabled();
    const shield = screen.getByTestId('sentinel-shield');
    for (const [typed, kept] of [['40', '25'], ['0', '1'], ['7.3', '7.5']]) {
      fireEvent.change(shield, { target: { value: typed } });
      fireEvent.blur(shield);
      expect(shield).toHaveValue(Number(kept));
    }
    fireEvent.click(screen.getByTestId('sentinel-mode-watch'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '  watch gold  ' } });
    expect(invoke).toBeEnabled();
    fireEvent.click(invoke);
    expect(onClose).toHaveBeenCalled();
    await vi.waitFor(() => expect(posts('/sentinel/update-thread')).toHaveLength(1), WAIT);
    expect(posts('/sentinel/arm')[0]).toMatchObject({ exchange: 'binance', accountId: 'a1', cashMode: 'test', drawdownShieldPct: 7.5, customDirective: 'watch gold', permissions: WATCH });
    expect(sent).toHaveLength(1);
    expect(sent[0]!.display).toBe('Turn on Didizaza Duvizeze');
    expect(sent[0]!.text).toContain('with permissions: WATCH AND TELL ONLY.');
    expect(sent[0]!.text).toContain('Drawdown alert level: 7.5%. Custom directive: "watch gold" Begin 24/7');
    expect(posts('/sentinel/update-thread')[0]).toEqual({ exchange: 'binance', threadId: 'th-new' });
    const session = useSessions.getState().sessions.find((s) => s.id === useSessions.getState().currentId);
    expect(session).toMatchObject({ hasSentinel: true, sentinelMode: 'watch' });
    expect(session?.title).toMatch(/^Didizaza Duvizeze · Binance \(Paper\) · /);
    expect(store.useSentinelStore.getState().sentinel?.userId).toBe('user-1');
  });

  it('a refused arm sends nothing to the agent, keeps the new conversation and says so', async () => {
    const { useSessions, sent } = await fresh({ refuse: { arm: true } });
    const { turnOn } = await import('../src/sentinel/SentinelArmDialog');
    const { permissionsFor } = await import('../src/sentinel/account');
    const { useToasts } = await import('../src/core/toast');
    const ok = await turnOn({ exchange: 'binance', cashMode: 'test', drawdownShieldPct: 5, permissions: permissionsFor('trade') }, 'Binance (Paper)', 'trade', '');
    expect(ok).toBe(false);
    expect(sent).toEqual([]);
    expect(posts('/sentinel/update-thread')).toEqual([]);
    expect(useSessions.getState().sessions[0]?.hasSentinel).toBe(true);
    expect(useToasts.getState().toasts.map((t) => t.title)).toContain('Didizaza Duvizeze was not turned on. Try again.');
  });

  it('writes the arm message of each mode', async () => {
    const { armMessage } = await import('../src/sentinel/account');
    const trade = armMessage('Binance (Live)', 'trade', 5, '');
    expect(trade).toMatch(/^\[SYSTEM: Didizaza Duvizeze has been armed on Binance \(Live\) with permissions: drawdown guard, auto-execute trades\. Drawdown shield: 5%\. Begin 24\/7/);
    expect(trade).toContain('NEVER say "want me to..." or "should I...".');
    expect(trade.endsWith('state what you are watching.]')).toBe(true);
    expect(armMessage('X', 'trade', 3, 'keep "BTC"')).toContain('Drawdown shield: 3%. Custom directive: "keep "BTC"" Begin');
  });

  it('with another Sentinel on, offers only to turn that one off first (keeping what it holds)', async () => {
    const { store } = await fresh({ sentinel: { ...RECORD, exchange: 'okx' } });
    await store.useSentinelStore.getState().fetchStatus();
    const { SentinelArmDialog } = await import('../src/sentinel/SentinelArmDialog');
    render(<SentinelArmDialog onClose={() => undefined} />);
    fireEvent.click(screen.getByTestId('sentinel-mode-trade'));
    expect(screen.getByTestId('sentinel-invoke')).toBeDisabled();
    fireEvent.click(screen.getByText('Turn off the current one first'));
    // Like every other Turn off, it asks first.
    expect(posts('/sentinel/disarm')).toEqual([]);
    fireEvent.click(within(screen.getByTestId('sentinel-turn-off-choice')).getByText('Turn off'));
    await vi.waitFor(() => expect(posts('/sentinel/disarm')).toEqual([{ exchange: 'okx', keep: true }]), WAIT);
  });

  it('opened over a running Sentinel, starts on a control that changes nothing', async () => {
    const { store } = await fresh({ sentinel: { ...RECORD, exchange: 'okx' } });
    await store.useSentinelStore.getState().fetchStatus();
    const { SentinelArmDialog } = await import('../src/sentinel/SentinelArmDialog');
    render(<SentinelArmDialog onClose={() => undefined} initialDirective="from the agent" />);
    const first = document.activeElement as HTMLElement;
    expect(first.tagName).toBe('TEXTAREA');
    // The key a hurried user presses: it lands on the first control, and whatever that control
    // does by a click it does now.
    fireEvent.keyDown(first, { key: 'Enter' });
    fireEvent.click(first);
    expect(screen.queryByTestId('sentinel-turn-off-choice')).toBeNull();
    expect(posts('/sentinel/disarm')).toEqual([]);
    expect(store.useSentinelStore.getState().sentinel?.exchange).toBe('okx');
  });

  it('configure mode sends the whole permissions; a failed save keeps the dialog open with the failure', async () => {
    const { store } = await fresh({ sentinel: RECORD, refuse: { config: true } });
    await store.useSentinelStore.getState().fetchStatus();
    const { SentinelArmDialog } = await import('../src/sentinel/SentinelArmDialog');
    const onClose = vi.fn();
    render(<SentinelArmDialog configureMode onClose={onClose} />);
    fireEvent.click(screen.getByTestId('sentinel-mode-watch'));
    expect(screen.getByText('Anything it opened by itself will be closed.')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('sentinel-invoke'));
    expect(await screen.findByRole('alert')).toHaveTextContent('That did not save. Try again.');
    expect(onClose).not.toHaveBeenCalled();
    await control('/__fake/sentinel', { refuse: {} });
    fireEvent.click(screen.getByTestId('sentinel-invoke'));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled(), WAIT);
    expect(posts('/sentinel/update-config').at(-1)).toEqual({ exchange: 'binance', drawdownShieldPct: 5, permissions: WATCH });
    expect((await control('/__fake/sentinel')).record.permissions).toEqual(WATCH);
  });
});

describe('the header control', () => {
  it('offers to turn on when off, and a single Turn off that keeps what may be held', async () => {
    const { store } = await fresh();
    const { SentinelHeaderControl } = await import('../src/sentinel/SentinelHeaderControl');
    render(<SentinelHeaderControl />);
    fireEvent.click(screen.getByTestId('sentinel-header-button'));
    fireEvent.click(await screen.findByText('Invoke on Binance (Paper)'));
    expect(await screen.findByTestId('sentinel-arm-dialog')).toBeInTheDocument();
    act(() => store.useSentinelStore.getState().closeArmModal());

    await act(() => store.useSentinelStore.getState().arm({ exchange: 'binance', cashMode: 'test', permissions: TRADE as never }));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-header-button')).toHaveAttribute('data-state', 'on'), WAIT);
    fireEvent.click(screen.getByTestId('sentinel-header-button'));
    const panel = await screen.findByTestId('sentinel-status-panel');
    expect(panel).toHaveTextContent('Shield 5% · trades on its own');
    expect(panel).toHaveTextContent('none yet');
    fireEvent.click(screen.getByText('Pause'));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-header-button')).toHaveAttribute('data-state', 'paused'), WAIT);
    fireEvent.click(await screen.findByText('Resume'));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-header-button')).toHaveAttribute('data-state', 'on'), WAIT);
    fireEvent.click(screen.getByText('Turn off'));
    const choice = screen.getByTestId('sentinel-turn-off-choice');
    expect(choice).not.toHaveTextContent('Sell and turn off');
    fireEvent.click(choice.querySelectorAll('button')[1]!);
    await vi.waitFor(() => expect(posts('/sentinel/disarm')).toEqual([{ exchange: 'binance', keep: true }]), WAIT);
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-header-button')).toHaveAttribute('data-state', 'off'), WAIT);
  });

  it('opens from the Auto Mode proposal card with the proposal as its directive', async () => {
    await fresh();
    const { SentinelHeaderControl } = await import('../src/sentinel/SentinelHeaderControl');
    const { AutoModeProposalCard } = await import('../src/automode/ProposalCard');
    const meta = JSON.stringify({ goal_summary: 'Grow the paper account 5% on BTC', goals: { target_return_pct: 5 }, exchange: 'binance' });
    render(<><SentinelHeaderControl /><AutoModeProposalCard meta={meta} onRevise={() => undefined} onReject={() => undefined} /></>);
    fireEvent.click(screen.getByRole('button', { name: 'Turn on Didizaza Duvizeze' }));
    const dialog = await screen.findByTestId('sentinel-arm-dialog');
    expect(within(dialog).getByDisplayValue('Grow the paper account 5% on BTC')).toBeInTheDocument();
  });

  it('asks to keep or sell when it holds positions', async () => {
    const { store } = await fresh({ sentinel: { ...RECORD, hunter: { positions: [{ symbol: 'BTC/USDT', entry: 1, qty: 1 }] } } });
    await store.useSentinelStore.getState().fetchStatus();
    const { SentinelHeaderControl } = await import('../src/sentinel/SentinelHeaderControl');
    render(<SentinelHeaderControl />);
    expect(screen.getByTestId('sentinel-pill-change')).toHaveTextContent('0.00% · 1 holding');
    fireEvent.click(screen.getByTestId('sentinel-header-button'));
    fireEvent.click(await screen.findByText('Turn off'));
    fireEvent.click(screen.getByText('Sell and turn off'));
    await vi.waitFor(() => expect(posts('/sentinel/disarm')).toEqual([{ exchange: 'binance' }]), WAIT);
    expect((await control('/__fake/sentinel')).turnedOff).toEqual([{ exchange: 'binance', keep: false, sold: true }]);
  });
});

describe('the proposal card', () => {
  it('arms with what it shows, whatever level the agent proposed, and reopens on a refusal', async () => {
    await fresh({ refuse: { arm: 'exchange_refused' } });
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    const proposal = JSON.stringify({ exchange: 'binance', permission_level: 'guard', drawdown_shield_pct: 40, scouting_directive: ' never sell ETH ' });
    render(<SentinelProposalCard proposal={proposal} />);
    expect(screen.getByTestId('sentinel-proposal-shield')).toHaveValue(25);
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Didizaza Duvizeze was not turned on');
    expect(screen.getByTestId('sentinel-proposal')).toHaveAttribute('data-state', 'open');
    expect(posts('/sentinel/arm')).toEqual([{ exchange: 'binance', accountId: 'a1', cashMode: 'test', drawdownShieldPct: 25, customDirective: 'never sell ETH', permissions: TRADE }]);
    await control('/__fake/sentinel', { refuse: {} });
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-proposal')).toHaveAttribute('data-state', 'accepted'), WAIT);
    expect(screen.getByTestId('sentinel-proposal')).toHaveTextContent('Watching Binance 24/7. 25% drawdown shield active.');
  });

  it.each([
    ['a shield that is a flag', { exchange: 'binance', drawdown_shield_pct: true, scouting_directive: 'gold' }, 5, 'gold'],
    ['a shield that is a list', { exchange: 'binance', drawdown_shield_pct: [12], scouting_directive: ['gold'] }, 5, ''],
    ['a shield sent as text', { exchange: 'binance', drawdown_shield_pct: '12' }, 12, ''],
    ['a proposal that is a list', [{ exchange: 'binance', drawdown_shield_pct: 12 }], 5, ''],
  ])('reads %s through its schema, showing the defaults for what it cannot read', async (_what, proposal, shield, directive) => {
    await fresh();
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    render(<SentinelProposalCard proposal={JSON.stringify(proposal)} />);
    expect(screen.getByTestId('sentinel-proposal-shield')).toHaveValue(shield);
    expect(screen.getByTestId('sentinel-proposal')).not.toHaveTextContent('[object');
    if (directive) expect(screen.getByDisplayValue(directive)).toBeInTheDocument();
  });

  it.each([
    // okx live is active and binance paper connected: a card naming binance arms the binance account.
    ['another venue than the active one', 'binance', { exchange: 'binance', accountId: 'bin-paper-1', cashMode: 'test' }, 'Binance (Paper)', 'PAPER'],
    ['the active venue', 'okx', { exchange: 'okx', accountId: 'okx-live-1', cashMode: 'live' }, 'OKX (Live)', 'LIVE'],
  ])('naming %s arms an account of the venue it names and shows it on its face', async (_name, venue, target, label, mode) => {
    await fresh();
    const { useExchanges } = await import('../src/exchanges/connections');
    const { useTradingState } = await import('../src/core/tradingState');
    useExchanges.setState({ connected: [{ exchange: 'okx', testnet: false, accountId: 'okx-live-1' }, { exchange: 'binance', testnet: true, accountId: 'bin-paper-1' }] });
    useTradingState.setState({ activeExchange: 'okx', activeExchangeAccountId: 'okx-live-1', paperMode: false });
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    render(<SentinelProposalCard proposal={JSON.stringify({ exchange: venue })} />);
    const account = screen.getByTestId('sentinel-proposal-account');
    expect(account).toHaveTextContent(label);
    expect(account).toHaveTextContent(mode);
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-proposal')).toHaveAttribute('data-state', 'accepted'), WAIT);
    expect(posts('/sentinel/arm')).toEqual([expect.objectContaining(target)]);
  });

  it('naming a venue with no connected account says so and arms nothing', async () => {
    await fresh();
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    render(<SentinelProposalCard proposal={JSON.stringify({ exchange: 'kraken' })} />);
    expect(screen.getByTestId('sentinel-proposal-account')).toHaveTextContent('No Kraken account is connected.');
    expect(screen.getByTestId('sentinel-proposal-arm')).toBeDisabled();
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    expect(posts('/sentinel/arm')).toEqual([]);
  });

  // Two PAPER accounts of one venue: with one of them active the card names and arms that one;
  // with none active it cannot know which is meant and says so.
  it.each<[string, string, string | null, string]>([
    ['the active account of the venue', 'b-2', 'b-2', 'Second'],
    ['no active account among several', '', null, 'Several Binance accounts are connected.'],
  ])('with two accounts of the venue, %s', async (_name, active, armed, face) => {
    await fresh();
    const { useExchanges } = await import('../src/exchanges/connections');
    const { useTradingState } = await import('../src/core/tradingState');
    useExchanges.setState({ connected: [
      { exchange: 'binance', testnet: true, accountId: 'b-1', accountName: 'PAPER Main' },
      { exchange: 'binance', testnet: true, accountId: 'b-2', accountName: 'Second' },
    ] });
    useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: active, paperMode: true });
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    render(<SentinelProposalCard proposal={JSON.stringify({ exchange: 'binance' })} />);
    const account = screen.getByTestId('sentinel-proposal-account');
    expect(account).toHaveTextContent(face);
    expect(account).not.toHaveTextContent('PAPER Main');
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    if (armed) {
      await vi.waitFor(() => expect(screen.getByTestId('sentinel-proposal')).toHaveAttribute('data-state', 'accepted'), WAIT);
      expect(posts('/sentinel/arm')).toEqual([expect.objectContaining({ exchange: 'binance', accountId: armed })]);
    } else {
      expect(screen.getByTestId('sentinel-proposal-arm')).toBeDisabled();
      await act(async () => undefined);
      expect(posts('/sentinel/arm')).toEqual([]);
    }
  });

  // The account the card names is the account it arms; where that cannot be told it says so and
  // arms nothing. The arm dialog and the header read the same choice.
  it.each<[string, Array<Record<string, unknown>>, string, Record<string, unknown> | null, string, string]>([
    ['an active account that is not connected names no other account and arms nothing',
      [{ exchange: 'binance', testnet: false, accountId: 'b-live', accountName: 'Main' }, { exchange: 'binance', testnet: true, accountId: 'b-paper', accountName: 'Practice' }],
      'gone', null, 'The active account is not among your connected Binance accounts', 'Main'],
    ['the venue\'s default account beside a second account of it is armed',
      [{ exchange: 'binance', testnet: true }, { exchange: 'binance', testnet: true, accountId: 'b-2', accountName: 'Second' }],
      '', { exchange: 'binance', cashMode: 'test' }, 'Binance (Paper)', 'Second'],
    ['the active account found by its key is named and armed',
      [{ exchange: 'binance', testnet: true, accountId: 'b-1', exchangeKey: 'binance#testnet#k1', accountName: 'Main' }, { exchange: 'binance', testnet: true, accountId: 'b-2', accountName: 'Second' }],
      'binance#testnet#k1', { exchange: 'binance', accountId: 'b-1', cashMode: 'test' }, 'Main', 'Second'],
  ])('%s', async (_name, connected, active, armed, face, notFace) => {
    await fresh();
    const { useExchanges } = await import('../src/exchanges/connections');
    const { useTradingState } = await import('../src/core/tradingState');
    const { armChoice } = await import('../src/sentinel/account');
    useExchanges.setState({ connected: connected as never });
    useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: active, paperMode: true });
    expect(armChoice(connected as never).target).toEqual(armed ? expect.objectContaining({ exchange: 'binance', accountId: armed.accountId }) : null);
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    render(<SentinelProposalCard proposal={JSON.stringify({ exchange: 'binance' })} />);
    const account = screen.getByTestId('sentinel-proposal-account');
    expect(account).toHaveTextContent(face);
    expect(account).not.toHaveTextContent(notFace);
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    if (armed) {
      await vi.waitFor(() => expect(screen.getByTestId('sentinel-proposal')).toHaveAttribute('data-state', 'accepted'), WAIT);
      const sent = posts('/sentinel/arm') as Array<Record<string, unknown>>;
      expect(sent).toEqual([expect.objectContaining(armed)]);
      if (!('accountId' in armed)) expect(sent[0]).not.toHaveProperty('accountId');
    } else {
      expect(screen.getByTestId('sentinel-proposal-arm')).toBeDisabled();
      await act(async () => undefined);
      expect(posts('/sentinel/arm')).toEqual([]);
    }
  });

  it('with a Sentinel running on another venue, asks to turn it off first and arms nothing until then', async () => {
    const { store } = await fresh({ sentinel: { ...RECORD, exchange: 'okx', cashMode: 'live' } });
    const { useExchanges } = await import('../src/exchanges/connections');
    useExchanges.setState({ connected: [{ exchange: 'binance', testnet: true, accountId: 'a1' }, { exchange: 'okx', testnet: false, accountId: 'o1' }] });
    await store.useSentinelStore.getState().fetchStatus();
    expect(store.useSentinelStore.getState().sentinel?.exchange).toBe('okx');
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    render(<SentinelProposalCard proposal={JSON.stringify({ exchange: 'binance' })} />);
    expect(screen.getByTestId('sentinel-one-at-a-time')).toHaveTextContent('Didizaza Duvizeze already active on OKX (Live)');
    expect(screen.getByTestId('sentinel-proposal-arm')).toBeDisabled();
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    await act(async () => undefined);
    expect(posts('/sentinel/arm')).toEqual([]);
    fireEvent.click(screen.getByTestId('sentinel-disarm-current'));
    fireEvent.click(within(screen.getByTestId('sentinel-turn-off-choice')).getByRole('button', { name: 'Turn off' }));
    await vi.waitFor(() => expect(screen.queryByTestId('sentinel-one-at-a-time')).toBeNull(), WAIT);
    expect(posts('/sentinel/disarm')).toEqual([expect.objectContaining({ exchange: 'okx' })]);
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-proposal')).toHaveAttribute('data-state', 'accepted'), WAIT);
    expect(posts('/sentinel/arm')).toEqual([expect.objectContaining({ exchange: 'binance', accountId: 'a1' })]);
  });

  it('marks its conversation as the Sentinel’s only once the arm went through', async () => {
    const { useSessions } = await fresh({ refuse: { arm: 'exchange_refused' } });
    const id = useSessions.getState().newSession();
    const marked = () => useSessions.getState().sessions.find((s) => s.id === id)?.hasSentinel ?? false;
    const { SentinelProposalCard } = await import('../src/sentinel/SentinelProposalCard');
    render(<SentinelProposalCard proposal={JSON.stringify({ exchange: 'binance' })} />);
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Didizaza Duvizeze was not turned on');
    expect(marked()).toBe(false);
    await control('/__fake/sentinel', { refuse: {} });
    fireEvent.click(screen.getByTestId('sentinel-proposal-arm'));
    await vi.waitFor(() => expect(screen.getByTestId('sentinel-proposal')).toHaveAttribute('data-state', 'accepted'), WAIT);
    expect(marked()).toBe(true);
  });
});

describe('the panel area’s Sentinel focus', () => {
  it('opens for a new run, shows beside the agent panel over a minimised chart, stays minimised for that run and comes back in its conversation', async () => {
    const { store, useSessions } = await fresh();
    const { registerSentinelStage, useSentinelFocus } = await import('../src/sentinel/screen/focus');
    const minimise = vi.fn();
    registerSentinelStage({ minimise, openByUser: () => undefined });
    const { useSentinelScreen } = await import('../src/sentinel/screen/screenStore');
    const { usePanels } = await import('../src/shell/layout/panels');
    usePanels.setState({ visible: { agent: false, account: false, market: true } });
    useSessions.setState({
      sessions: [
        { id: 'own', threadId: 'th-1', title: 'S', created_ms: 1, last_active_ms: 1, turns: 0, mode: 'paper', exchange: 'binance' },
        { id: 'other', threadId: 'th-2', title: 'O', created_ms: 1, last_active_ms: 1, turns: 0, mode: 'paper', exchange: 'binance' },
      ],
      currentId: 'own',
    });
    function Probe() {
      return <div data-testid="probe">{useSentinelFocus() ? 'shown' : 'hidden'}</div>;
    }
    render(<Probe />);
    expect(screen.getByTestId('probe')).toHaveTextContent('hidden');
    act(() => store.useSentinelStore.setState({ sentinel: RECORD }));
    await vi.waitFor(() => expect(screen.getByTestId('probe')).toHaveTextContent('shown'), WAIT);
    expect(useSentinelScreen.getState().shown).toBe(true);
    expect(usePanels.getState().visible).toEqual({ agent: true, account: false, market: true });
    expect(minimise).toHaveBeenCalledTimes(1);

    act(() => useSentinelScreen.getState().minimize(store.useSentinelStore.getState().sentinel));
    expect(screen.getByTestId('probe')).toHaveTextContent('hidden');
    expect(localStorage.getItem('ob.sentinel.minimizedRun')).toBe('binance|2026-01-01T00:00:00.000Z');
    act(() => useSessions.setState({ currentId: 'other' }));
    act(() => useSessions.setState({ currentId: 'own' }));
    await vi.waitFor(() => expect(screen.getByTestId('probe')).toHaveTextContent('shown'), WAIT);

    act(() => store.useSentinelStore.setState({ sentinel: null }));
    await vi.waitFor(() => expect(useSentinelScreen.getState()).toMatchObject({ open: false, shown: false }), WAIT);
  });

  it('keeps the minimised run per user: the next user starts from their own mark', async () => {
    await fresh();
    const { setCurrentUserEmail } = await import('../src/core/backend');
    const { resetUserStores } = await import('../src/core/userChange');
    const { useSentinelScreen } = await import('../src/sentinel/screen/screenStore');
    const run = 'binance|2026-01-01T00:00:00.000Z';
    try {
      setCurrentUserEmail('a@orbeline.test');
      resetUserStores();
      useSentinelScreen.getState().minimize(RECORD);
      expect(useSentinelScreen.getState().minimizedRun).toBe(run);
      setCurrentUserEmail('b@orbeline.test');
      resetUserStores();
      expect(useSentinelScreen.getState().minimizedRun).toBeNull();
      setCurrentUserEmail('a@orbeline.test');
      resetUserStores();
      expect(useSentinelScreen.getState().minimizedRun).toBe(run);
    } finally {
      setCurrentUserEmail(null);
    }
  });

  it('gives the agent panel 36 % while shown', async () => {
    const { sentinelSizes } = await import('../src/shell/layout/PanelArea');
    expect(sentinelSizes(['agent', 'account', 'market'])).toEqual([36, 32, 32]);
    expect(sentinelSizes(['agent', 'market'])).toEqual([36, 64]);
    expect(sentinelSizes(['agent'])).toBeNull();
    expect(sentinelSizes(['account', 'market'])).toBeNull();
  });
});

describe('the live screen’s header', () => {
  it('"Chart" opens the chart on the coin the Sentinel holds, on its account', async () => {
    const { store } = await fresh();
    const { registerSentinelStage } = await import('../src/sentinel/screen/focus');
    const openByUser = vi.fn();
    registerSentinelStage({ minimise: () => undefined, openByUser });
    const { SentinelLiveScreen } = await import('../src/sentinel/screen/SentinelLiveScreen');
    const record = { ...RECORD, accountId: 'a1', hunter: { positions: [{ symbol: 'ETH/USDT', entry: 3000, qty: 0.5, stop: 2900, openedAt: '2026-01-01T01:00:00.000Z' }] } };
    act(() => store.useSentinelStore.setState({ sentinel: record }));
    render(<SentinelLiveScreen record={record} />);
    fireEvent.click(screen.getByTestId('sentinel-open-chart'));
    expect(openByUser).toHaveBeenCalledWith('binance', 'a1', 'ETH/USDT');
    registerSentinelStage(null);
  });
});

describe('the live screen’s view model', () => {
  it.each([
    [{ exchange: 'binanceusdm', tradingPlan: { mode: 'steady' } }, 'steady'],
    [{ exchange: 'binanceusdm#2', tradingPlan: { mode: 'steady' } }, 'steady'],
    [{ exchange: 'bybit', tradingPlan: { mode: 'steady' } }, 'guard'],
    [{ exchange: 'robinhood', tradingPlan: { mode: 'hunt' } }, 'guard'],
    [{ exchange: 'alpaca', tradingPlan: { mode: 'hunt' } }, 'trend'],
    [{ exchange: 'oanda', tradingPlan: {} }, 'trend'],
    [{ exchange: 'binance', tradingPlan: {} }, 'hunt'],
    [{ exchange: 'binance', timeZone: 'UTC', tradingPlan: { mode: 'hunt', timetable: [{ at: '06:00', mode: 'guard' }, { at: '20:00', mode: 'trend' }] } }, 'guard'],
  ])('mode in effect of %j is %s', async (record, mode) => {
    const { modeInEffect } = await import('../src/sentinel/screen/model');
    const { normalisePlan } = await import('../src/sentinel/record');
    // 12:00 UTC: after 06:00, before 20:00
    expect(modeInEffect(record, normalisePlan(record.tradingPlan), Date.parse('2026-03-02T12:00:00Z'))).toBe(mode);
  });

  it('the timetable wraps to the last entry of the day before the first', async () => {
    const { timetableSlot } = await import('../src/sentinel/screen/model');
    const { normalisePlan } = await import('../src/sentinel/record');
    const plan = normalisePlan({ timetable: [{ at: '06:00', mode: 'guard' }, { at: '20:00', mode: 'trend' }] });
    expect(timetableSlot(plan, 'UTC', Date.parse('2026-03-02T03:00:00Z'))?.mode).toBe('trend');
  });

  it.each([
    [{ accountKind: 'stocks', exchange: 'binance' }, 'stocks'],
    [{ exchange: 'binance', trendFlip: { markets: { a: { ticket: 5 } } } }, 'forex'],
    [{ exchange: 'icmarkets-mt5' }, 'forex'],
    [{ exchange: 'tradestation' }, 'stocks'],
    [{ exchange: 'kraken' }, 'coins'],
  ])('account kind of %j is %s', async (record, kind) => {
    const { accountKind } = await import('../src/sentinel/screen/model');
    expect(accountKind(record)).toBe(kind);
  });

  it('moves a fresh snapshot by the live prices and ignores one older than 90 s', async () => {
    const { snapshotEquity } = await import('../src/sentinel/screen/model');
    const now = 1_000_000;
    const snapshot = { exchange: 'binance', equity: 1000, at: now - 60_000, holdings: [{ symbol: 'BTC/USDT', price: 100, qty: 2 }, { symbol: 'ETH/USDT', price: 10, qty: 1 }] };
    expect(snapshotEquity(snapshot, { 'BTC/USD': 110 }, now)).toBe(1020);
    expect(snapshotEquity({ ...snapshot, at: now - 91_000 }, { 'BTC/USD': 110 }, now)).toBeNull();
    expect(snapshotEquity({ ...snapshot, equity: 0 }, {}, now)).toBeNull();
    expect(snapshotEquity(null, {}, now)).toBeNull();
  });

  it('keeps the hunter’s stop at least 0.25 % over entry once up by lockAt', async () => {
    const { buildSentinelView } = await import('../src/sentinel/screen/model');
    const record = {
      exchange: 'binance', currentEquityUsd: 1000, startEquityUsd: 1000, drawdownShieldPct: 5,
      tradingPlan: { hunt: { trail: 0.1, lockAt: 0.04 }, riskAccepted: true },
      hunter: { positions: [{ symbol: 'BTC/USDT', entry: 100, qty: 1, stop: 90, peak: 100, price: 100 }] },
    };
    const view = buildSentinelView(record, [], Date.now(), null, { 'BTC/USD': 105 });
    const h = view.holdings[0]!;
    expect(h.stop).toBeCloseTo(100.25);
    expect(h.locked).toBe(true);
    expect(h.pnl).toBe(5);
    expect(view.equity).toBe(1005);
    const still = buildSentinelView(record, [], Date.now(), null, { 'BTC/USD': 103 }).holdings[0]!;
    expect(still.stop).toBeCloseTo(92.7);
    expect(still.locked).toBe(false);
  });
});
