import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAgentStream } from '../src/agent/agentStream';
import {
  answerPermission, answerText, belongsToSession, submitAnswers, useAgentQuestions, type PermissionItem, type QuestionItem,
} from '../src/agent/agentQuestions';
import { appServerClient } from '../src/agent/appServerClient';
import {
  approvalGateTiming, approvalHalted, approvalKey, approvalKeyOf, clampCountdown, classifyTier, countdownFor, countdownsRunning, decideApproval, DEFAULT_APPROVAL_CONFIG,
  handleElicitation, judgeTier, noteAgentEvent, readApprovalConfig, registerApprovalScreen,
  showApproval, useApprovalGate, type ApprovalConfig, type ApprovalRequest,
} from '../src/agent/approvalGate';
import { orderNotional } from '../src/agent/orderFigures';
import { toolDollarWorth } from '../src/agent/agentTools';
import { orderSummary } from '../src/chat/orderSummary';
import { useExchanges, type ExchangeConnection } from '../src/exchanges/connections';
import { useSessions } from '../src/agent/sessions';
import { useTradingState, type StopEntry } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { userScope, type Scope } from '../src/core/scope';
import { useLivePrices } from '../src/core/prices/store';
import { priceKey } from '../src/core/prices/keys';
import { startFakeAgent, nodeSockets, type FakeAgent } from './support/fakeAgent';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

const config = (patch: Partial<ApprovalConfig> = {}): ApprovalConfig => ({ ...DEFAULT_APPROVAL_CONFIG, ...patch });

beforeEach(() => {
  // The switch as a refresh read it: off (one never read holds every countdown).
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true, killSwitchKnown: true });
});

afterEach(() => {
  resetUserStores();
  vi.useRealTimers();
});

describe('tiers', () => {
  it.each<[string, Record<string, unknown>, string, Partial<ApprovalConfig>?]>([
    ['Place Order', { symbol: 'BTC/USDT', price: 300, qty: 2 }, 'high'],
    ['Place Order', { symbol: 'BTC/USDT', price: 300, qty: 1 }, 'medium'],
    [' place_order\n', { symbol: 'BTC/USDT', price: 300, qty: 1 }, 'medium'],
    ['place_order', { symbol: 'BTCUSDT', quantity: 100, limit_price: 50_000 }, 'high'],
    ['place_order', { symbol: 'BTC-USD', amount: '2', rate: '300' }, 'high'],
    ['place_order', { symbol: 'BTC_USDC', size: 1, entry_price: 501 }, 'high'],
    ['place_order', { symbol: 'BTC/USDT', qty: 2, price: 300 }, 'medium', { high_threshold_usd: 600 }],
    ['place_order', { symbol: 'EUR/USD', lots: 0.01, price: 1.1, exchange: 'oanda' }, 'high'],
    ['set_kill_switch', { active: false }, 'high'],
    ['set_kill_switch', { active: 'true' }, 'high'],
    ['set_kill_switch', { active: true }, 'medium'],
    ['trend_flip_start', {}, 'high'],
    ['withdraw', {}, 'critical'],
    ['Transfer  Between Exchanges', {}, 'critical'],
    ['cancel_all_orders', {}, 'medium'],
    ['get_quote', {}, 'low'],
  ])('%s %j is %s', (tool, params, tier, patch) => {
    expect(classifyTier(tool, params, config(patch))).toBe(tier);
  });

  // A worth the gate cannot value in dollars is never taken as small: the card waits for the user.
  it.each<[string, Record<string, unknown>, Array<[string, number]>, string, string | null]>([
    ['a coin-quoted order without its quote\'s dollar price', { symbol: 'ETH/BTC', side: 'buy', qty: 100, price: 0.05 }, [], 'high', 'worth_unknown'],
    ['a coin-quoted order worth 5 BTC', { symbol: 'ETHBTC', side: 'buy', qty: 100, price: 0.05 }, [['BTC/USDT', 60_000]], 'high', null],
    ['a coin-quoted order worth 0.005 BTC', { symbol: 'ETH-BTC', side: 'buy', qty: 0.1, price: 0.05 }, [['BTC/USDT', 60_000]], 'medium', null],
    ['an order without a price', { symbol: 'BTC/USDT', side: 'buy', qty: 10 }, [], 'high', 'worth_unknown'],
    ['an order without a market', { side: 'buy', qty: 2, price: 300 }, [], 'high', 'worth_unknown'],
    ['an order without parameters', {}, [], 'high', 'worth_unknown'],
    ['a dollar-quoted order', { symbol: 'ETH/USDC', side: 'buy', qty: 0.1, price: 3000 }, [], 'medium', null],
  ])('%s', (_name, params, prices, tier, hold) => {
    for (const [symbol, price] of prices) {
      useLivePrices.setState({ prices: { ...useLivePrices.getState().prices, [priceKey('binance', symbol)]: { price } as never } });
    }
    try {
      expect(judgeTier('place_order', params, config())).toEqual({ tier, hold });
    } finally {
      useLivePrices.setState({ prices: {} });
    }
  });

  // A tool missing here would move money without a card.
  it.each([
    'place_order', 'limit_order', 'short_sell', 'buy_to_cover', 'place_bracket_order', 'cancel_order', 'cancel_all_orders',
    'close_position', 'close_all_positions', 'convert_asset', 'convert_dust', 'modify_order', 'set_stop_loss', 'set_take_profit',
    'set_trailing_stop', 'set_oco', 'set_kill_switch', 'trend_flip_start', 'trend_flip_stop', 'trend_flip_close',
  ])('%s waits for a card', (tool) => {
    expect(['medium', 'high']).toContain(classifyTier(tool, { active: true }, config()));
  });

  it('reads one quantity and price for every order reader', () => {
    expect(orderNotional({ quantity: 100, limit_price: 50_000 })).toBe(5_000_000);
    expect(orderNotional({ lots: 2, rate: 1.1 }, true)).toBeCloseTo(220_000);
    expect(orderNotional({ qty: 1 })).toBeNull();
    expect(orderNotional({ qty: 'x', price: 5 })).toBeNull();
  });

  // An order of 0.01 lots at 1.1: 1,100 when counted in lots (high tier), 0.011 otherwise.
  it.each<[string, Record<string, unknown>, Partial<ExchangeConnection> | null, boolean]>([
    ['a MetaTrader account under a name of its own', { exchange: 'acme-funded' }, { exchange: 'acme-funded', connection_type: 'mt5_cloud' }, true],
    ['a MetaTrader account found by its account name', { exchange: 'My Funded' }, { exchange: 'acme', accountName: 'My Funded', isMt5: true }, true],
    ['a MetaTrader venue named as the broker', { broker: 'mt5' }, null, true],
    ['a forex venue of the catalogue', { venue: 'exness' }, null, true],
    ['a crypto venue', { exchange: 'okx' }, null, false],
    ['the active crypto exchange', {}, null, false],
  ])('the tier, the card and the run limit count lots alike: %s', (_case, named, account, lots) => {
    useExchanges.setState({ connected: account ? [{ testnet: true, ...account } as ExchangeConnection] : [] });
    const params = { symbol: 'EUR/USD', lots: 0.01, price: 1.1, ...named };
    const exchange = String(named.exchange ?? named.broker ?? named.venue ?? 'binance');
    const card = orderSummary('place_order', params, { activeExchange: 'binance', connected: useExchanges.getState().connected });
    expect(card.isForex).toBe(lots);
    expect(classifyTier('place_order', params, config())).toBe(lots ? 'high' : 'medium');
    expect(toolDollarWorth('place_order', params, exchange)).toBeCloseTo(lots ? 1_100 : 0.011);
  });

  it.each<[string, number, number | string]>([
    ['critical blocking', 0, Infinity], ['critical after its own countdown', 1, 60_000],
    ['high without auto-approve', 2, Infinity], ['medium with auto-approve', 3, 10_000], ['low', 4, 0],
  ])('countdown: %s', (_case, row, ms) => {
    const cases: Array<[Parameters<typeof countdownFor>[0], Partial<ApprovalConfig>]> = [
      ['critical', {}], ['critical', { critical_blocks: false }], ['high', {}], ['medium', { auto_approve: true }], ['low', {}],
    ];
    const [tier, patch] = cases[row]!;
    expect(countdownFor(tier, config(patch))).toBe(ms);
  });

  it.each([[1, 3], [90, 60], [7.6, 8], [Number.NaN, 10], ['5', 10]])('clampCountdown(%j) is %j', (seconds, clamped) => {
    expect(clampCountdown(seconds)).toBe(clamped);
  });
});

describe('requests against the calls in flight', () => {
  const responses: Array<[unknown, string]> = [];
  let turn: Scope;
  beforeEach(() => {
    turn = userScope().child('turn');
    responses.length = 0;
    vi.spyOn(appServerClient, 'respondToElicitation').mockImplementation((id, action) => {
      responses.push([id, action]);
      return true;
    });
  });
  afterEach(() => vi.restoreAllMocks());

  const started = (threadId: string, itemId: string, tool: string, args: unknown = {}) =>
    noteAgentEvent('item/started', { threadId, itemId, item: { id: itemId, type: 'mcpToolCall', tool, arguments: args } });
  const ask = (id: number, params: Record<string, unknown>, thread: string | null = 't1') => handleElicitation(id, { threadId: thread, ...params }, null, { scope: turn });
  const queued = () => useApprovalGate.getState().queue.map((r) => [r.rpcId, r.tier, r.toolName]);

  it('takes the tier from what runs; labels only raise it', () => {
    started('t1', 'i1', 'place_order', JSON.stringify({ quantity: 100, limit_price: 50_000 }));
    ask(1, { message: 'Allow?', _meta: { tool_title: 'Get Quote', tool_params: { price: 1, qty: 1 } } });
    noteAgentEvent('item/completed', { threadId: 't1', itemId: 'i1' });

    started('t1', 'i2', 'get_quote');
    ask(2, { message: 'run tool "withdraw"', _meta: {} });
    ask(3, { message: 'ok?', _meta: { tool_title: 'Get Quote' } });
    ask(4, { message: 'ok?', _meta: { tool_title: 'place_order', tool_params: { qty: 2, price: 300 } } });

    started('t1', 'i3', 'withdraw');
    ask(5, { message: 'ok?', _meta: { tool_title: 'get_quote' } });
    ask(6, { message: 'ok?' }, 'other-thread');
    expect(queued()).toEqual([[1, 'high', 'Get Quote'], [2, 'critical', 'withdraw'], [4, 'high', 'place_order'], [5, 'critical', 'get_quote'], [6, 'medium', '']]);
    expect(responses).toEqual([[3, 'accept']]);
    expect(useApprovalGate.getState().queue[0]!.runs).toEqual([{ tool: 'place_order', arguments: { quantity: 100, limit_price: 50_000 } }]);
  });

  it('accepts everything at once while the gate is off', () => {
    useApprovalGate.setState({ config: config({ enabled: false }) });
    started('t1', 'i1', 'withdraw');
    ask(1, { message: 'withdraw?' });
    expect(responses).toEqual([[1, 'accept']]);
    expect(queued()).toEqual([]);
  });

  it('a registered check declines or holds a request before it is sorted, even with the gate off', () => {
    useApprovalGate.setState({ config: config({ enabled: false, auto_approve: true }) });
    const verdicts: Record<string, 'declined' | 'hold' | null | 'throw'> = { big: 'declined', unpriced: 'hold', broken: 'throw', small: null };
    const off = registerApprovalScreen((params, decline) => {
      const verdict = verdicts[String(params.message)];
      if (verdict === 'throw') throw new Error('no run state');
      if (verdict === 'declined') decline();
      return verdict ?? null;
    });
    try {
      for (const [id, message] of [[1, 'big'], [2, 'unpriced'], [3, 'broken'], [4, 'small']] as const) ask(id, { message });
      expect(responses).toEqual([[1, 'decline'], [4, 'accept']]);
      expect(useApprovalGate.getState().queue.map((r) => [r.rpcId, r.tier, r.countdownMs])).toEqual([[2, 'medium', Infinity], [3, 'medium', Infinity]]);
    } finally {
      off();
    }
    ask(5, { message: 'big' });
    expect(responses).toContainEqual([5, 'accept']);
  });

  it('forgets the calls of a completed turn', () => {
    started('t1', 'i1', 'get_quote');
    noteAgentEvent('turn/completed', { threadId: 't1' });
    ask(1, { message: 'ok?' });
    expect(queued()).toEqual([[1, 'medium', '']]);
  });

  it('a finished call or turn forgets only that call or that thread', () => {
    started('t1', 'i1', 'withdraw');
    started('t1', 'i2', 'get_quote');
    started('t2', 'i3', 'get_quote');
    noteAgentEvent('item/completed', { threadId: 't1', itemId: 'i2' });
    ask(1, { message: 'ok?' });
    noteAgentEvent('turn/completed', { threadId: 't2' });
    ask(2, { message: 'ok?' });
    ask(3, { message: 'ok?' }, 't2');
    expect(queued()).toEqual([[1, 'critical', 'withdraw'], [2, 'critical', 'withdraw'], [3, 'medium', '']]);
  });

  // Events may name a call only inside their item, or carry an empty `itemId` beside it; a
  // top-level `itemId` names the call even when the item says otherwise.
  it('matches a call however its events name it', () => {
    const runs = (id: number) => useApprovalGate.getState().queue.find((r) => r.rpcId === id)?.runs.map((c) => c.tool);
    noteAgentEvent('item/started', { threadId: 't1', item: { id: 'i1', tool: 'withdraw' } });
    noteAgentEvent('item/started', { threadId: 't1', itemId: '', item: { id: 'i2', tool: 'cancel_order' } });
    noteAgentEvent('item/started', { threadId: 't1', itemId: 'i3', item: { id: 'other', tool: 'close_position' } });
    ask(1, { message: 'ok?' });
    noteAgentEvent('item/completed', { threadId: 't1', item: { id: 'i1' } });
    ask(2, { message: 'ok?' });
    noteAgentEvent('item/completed', { threadId: 't1', itemId: '', item: { id: 'i2' } });
    noteAgentEvent('item/completed', { threadId: 't1', itemId: 'i3' });
    ask(3, { message: 'ok?' });
    // A call without an id cannot be matched with its end, so it never makes a request harmless.
    noteAgentEvent('item/started', { threadId: 't1', item: { tool: 'get_quote' } });
    ask(4, { message: 'ok?' });
    // Closing a position of unknown size cannot be valued: high, and held for the user.
    expect(queued()).toEqual([[1, 'critical', ''], [2, 'high', ''], [3, 'medium', ''], [4, 'medium', '']]);
    expect([runs(1), runs(2), runs(3)]).toEqual([['withdraw', 'cancel_order', 'close_position'], ['cancel_order', 'close_position'], []]);
  });

  it('shows a request the agent sends twice as one card, counting down from its first arrival, answered once', () => {
    vi.useFakeTimers();
    started('t1', 'i1', 'cancel_order');
    ask(1, { message: 'ok?' });
    const first = useApprovalGate.getState().queue[0]!.startedAt;
    vi.advanceTimersByTime(5_000);
    ask(1, { message: 'ok?' });
    expect(useApprovalGate.getState().queue.map((r) => [r.rpcId, r.startedAt])).toEqual([[1, first]]);
    useApprovalGate.getState().declineAll();
    expect(responses).toEqual([[1, 'decline']]);
    expect(useApprovalGate.getState().resolved.map((d) => d.rpcId)).toEqual([1]);
  });

  it('keeps on its card the socket and conversation a request came from', () => {
    started('t1', 'i1', 'cancel_order');
    handleElicitation(1, { threadId: 't1', message: 'ok?' }, null, { scope: turn, connection: 3, sessionId: 's-1' });
    expect(useApprovalGate.getState().queue.map((r) => [r.connection, r.sessionId, r.key])).toEqual([[3, 's-1', approvalKey(1, 3)]]);
  });

  it('holds even a harmless request for the user when a check asks it to', () => {
    const off = registerApprovalScreen(() => 'hold');
    try {
      started('t1', 'i1', 'get_quote');
      ask(1, { message: 'ok?' });
      expect(responses).toEqual([]);
      expect(useApprovalGate.getState().queue.map((r) => [r.tier, r.holdReason, r.countdownMs])).toEqual([['medium', 'check', Infinity]]);
    } finally {
      off();
    }
  });

  it('declines at once, and queues nothing, a request no live turn owns', () => {
    started('t1', 'i1', 'cancel_order');
    handleElicitation(1, { threadId: 't1', message: 'ok?' }, null, {});
    const ended = userScope().child('turn');
    ended.end('stopped');
    handleElicitation(2, { threadId: 't1', message: 'ok?' }, null, { scope: ended });
    expect(responses).toEqual([[1, 'decline'], [2, 'decline']]);
    expect(useApprovalGate.getState().queue).toEqual([]);
  });

  // Found by the model test (seed 1): the same id in the next turn, the gate off by then, was
  // accepted at once, and the card still waiting answered it a second time.
  it.each<[string, () => (() => void) | void, () => void]>([
    ['the gate off by then', () => useApprovalGate.setState({ config: config({ enabled: false }) }), () => ask(1, { message: 'ok?' })],
    ['a check that declines it', () => registerApprovalScreen((_params, decline) => {
      decline();
      return 'declined';
    }), () => ask(1, { message: 'ok?' })],
    ['no turn to own it', () => undefined, () => handleElicitation(1, { threadId: 't1', message: 'ok?' }, null, {})],
  ])('answers a request sent again while its card waits only from the card: %s', (_name, change, askAgain) => {
    started('t1', 'i1', 'cancel_order');
    ask(1, { message: 'ok?' });
    const key = approvalKeyOf(useApprovalGate.getState().queue[0]!);
    const undo = change();
    try {
      askAgain();
      expect(responses).toEqual([]);
      decideApproval(key, 'decline', false);
      expect(responses).toEqual([[1, 'decline']]);
    } finally {
      undo?.();
    }
  });

  // The agent often names the tool only in its message. The bare name stands for that tool's call in
  // flight, which the card shows with its worth; without one, the worth is unknown and the user decides.
  const small = { symbol: 'BTC/USDT', side: 'buy', qty: 0.01, price: 100 };
  const large = { symbol: 'BTC/USDT', side: 'buy', qty: 1, price: 60_000 };
  it.each<[string, Array<[string, Record<string, unknown>]>, string, string | null, Record<string, unknown>, string | null]>([
    ['a small order in flight', [['place_order', small]], 'medium', null, small, '$1.00'],
    ['a large order in flight', [['place_order', large]], 'high', null, large, '$60,000.00'],
    ['the order beside another call', [['get_quote', { symbol: 'BTC/USDT' }], ['place_order', small]], 'medium', null, small, '$1.00'],
    ['only another tool in flight', [['get_quote', { symbol: 'BTC/USDT' }]], 'high', 'worth_unknown', { symbol: 'BTC/USDT' }, null],
    ['two orders of that tool in flight', [['place_order', small], ['place_order', { ...small, qty: 0.02 }]], 'high', 'worth_unknown', {}, null],
    ['nothing in flight', [], 'high', 'worth_unknown', {}, null],
  ])('judges a tool named only in the message by its call in flight, as its card shows it: %s', (_name, calls, tier, hold, shown, worth) => {
    useApprovalGate.setState({ config: config({ auto_approve: true }) });
    calls.forEach(([tool, args], i) => started('t1', `i${i}`, tool, args));
    ask(1, { message: 'Allow the agent to run tool "place_order"?' });
    expect(responses).toEqual([]);
    const card = useApprovalGate.getState().queue[0]!;
    expect([card.tier, card.holdReason, card.countdownMs]).toEqual([tier, hold, hold === null ? 10_000 : Infinity]);
    expect(card.params).toEqual(shown);
    const summary = orderSummary(card.toolName, card.params, { activeExchange: 'binance', connected: [] });
    expect(summary.estimatedNotional).toBe(worth);
  });

  it("the card shows the request's own parameters, else those of its one call in flight", () => {
    started('t1', 'i1', 'place_order', { qty: 1, price: 600 });
    ask(1, { message: 'ok?' });
    ask(2, { message: 'ok?', _meta: { tool_title: 'Place Order', tool_params: { qty: 2, price: 300 } } });
    started('t1', 'i2', 'cancel_order', { id: 'o1' });
    ask(3, { message: 'ok?' });
    expect(useApprovalGate.getState().queue.map((r) => [r.rpcId, r.toolName, r.params])).toEqual([
      [1, 'place_order', { qty: 1, price: 600 }], [2, 'Place Order', { qty: 2, price: 300 }], [3, '', {}],
    ]);
  });
});

describe('a halt', () => {
  const stopped: StopEntry = { reason: 'Manual stop', setAt: 1, mode: 'cancel', actions: null };
  const order = (exchange: string) => ({ tool: 'place_order', arguments: { exchange, symbol: 'BTC/USDT', side: 'buy', qty: 1, price: 10 } });
  const protective = { toolName: 'set_kill_switch', params: { active: true } };
  // What runs is judged, not only what the request calls itself.
  it.each<[string, Pick<ApprovalRequest, 'toolName' | 'params' | 'runs'>, Record<string, unknown>, boolean]>([
    ['a protective label over an order in flight, kill switch on', { ...protective, runs: [order('binance')] }, { killSwitchOn: true }, true],
    ['a protective label alone, kill switch on', { ...protective, runs: [] }, { killSwitchOn: true }, false],
    ['an order on an open account over an order in flight on a stopped one', { toolName: 'place_order', params: { exchange: 'kraken' }, runs: [order('binance')] },
      { stoppedExchanges: { 'binance#testnet': stopped } }, true],
    ['orders on open accounts only', { toolName: 'place_order', params: { exchange: 'kraken' }, runs: [order('kraken')] },
      { stoppedExchanges: { 'binance#testnet': stopped } }, false],
    ['a request naming nothing, on the stopped active account', { toolName: '', params: {}, runs: [] }, { stoppedExchanges: { 'binance#testnet': stopped } }, true],
  ])('%s: halted %s', (_name, request, trading, halted) => {
    useTradingState.setState(trading);
    expect(approvalHalted(request)).toBe(halted);
  });
});

describe('countdowns', () => {
  const responses: Array<[unknown, string]> = [];
  let turn: Scope;
  beforeEach(() => {
    turn = userScope().child('turn');
    vi.useFakeTimers();
    responses.length = 0;
    vi.spyOn(appServerClient, 'respondToElicitation').mockImplementation((id, action) => {
      responses.push([id, action]);
      return true;
    });
  });
  afterEach(() => vi.restoreAllMocks());

  const request = (rpcId: number, tool: string) => {
    noteAgentEvent('item/started', { threadId: 't1', itemId: `i${rpcId}`, item: { id: `i${rpcId}`, tool } });
    handleElicitation(rpcId, { threadId: 't1', message: 'ok?' }, null, { scope: turn });
  };

  it('auto-approves a medium card after its countdown; a withdrawal still waits', () => {
    useApprovalGate.setState({ config: config({ auto_approve: true, auto_approve_countdown_s: 10 }) });
    request(1, 'cancel_order');
    request(2, 'withdraw');
    showApproval(approvalKey(1));
    showApproval(approvalKey(2));
    vi.advanceTimersByTime(9_900);
    expect(responses).toEqual([]);
    vi.advanceTimersByTime(200);
    expect(responses).toEqual([[1, 'accept']]);
    vi.advanceTimersByTime(3_600_000);
    expect(responses).toEqual([[1, 'accept']]);
    expect(useApprovalGate.getState().resolved).toMatchObject([{ rpcId: 1, action: 'approve', autoDecided: true, toolName: 'cancel_order' }]);
  });

  it('approves a critical card after 60 s when blocking is off, and decides each card once', () => {
    useApprovalGate.setState({ config: config({ critical_blocks: false }) });
    request(1, 'transfer_between_exchanges');
    showApproval(approvalKey(1));
    vi.advanceTimersByTime(59_900);
    expect(responses).toEqual([]);
    expect(decideApproval(approvalKey(1), 'decline', false)).toBe(true);
    expect(decideApproval(approvalKey(1), 'approve', false)).toBe(false);
    vi.advanceTimersByTime(1_000);
    expect(responses).toEqual([[1, 'decline']]);
  });

  it('declineAll declines every queued card as an automatic decision', () => {
    request(1, 'cancel_order');
    request(2, 'withdraw');
    useApprovalGate.getState().declineAll();
    expect(responses).toEqual([[1, 'decline'], [2, 'decline']]);
    expect(useApprovalGate.getState().queue).toEqual([]);
    expect(useApprovalGate.getState().resolved.map((d) => [d.rpcId, d.action, d.autoDecided])).toEqual([[2, 'decline', true], [1, 'decline', true]]);
  });
});

describe('settings read from the backend', () => {
  it.each<[string, Record<string, unknown>, Partial<ApprovalConfig>]>([
    ['zero countdowns and thresholds', { auto_approve_countdown_s: 0, countdown_critical_s: 0, high_threshold_usd: -5 }, { auto_approve_countdown_s: 3, countdown_critical_s: 60, high_threshold_usd: 500 }],
    ['texts for flags and numbers', { enabled: 'false', critical_blocks: 'false', auto_approve: 'true', auto_approve_countdown_s: '1' }, { enabled: true, critical_blocks: true, auto_approve: false, auto_approve_countdown_s: 10 }],
    ['values out of range', { auto_approve_countdown_s: 500, countdown_critical_s: 2, insomnia_max_order_usd: null }, { auto_approve_countdown_s: 60, countdown_critical_s: 60, insomnia_max_order_usd: 1000 }],
    ['sound values', { critical_blocks: false, countdown_critical_s: 120, high_threshold_usd: 0 }, { critical_blocks: false, countdown_critical_s: 120, high_threshold_usd: 0 }],
  ])('%s', (_case, stored, expected) => {
    expect(readApprovalConfig(stored)).toMatchObject(expected);
  });

  it('never turns a stored 0 or "false" into instant approvals', async () => {
    installFakeShell({
      api_get: () => ({ config: { enabled: 0, critical_blocks: 'false', auto_approve_countdown_s: 0, countdown_critical_s: Number.MAX_VALUE, extra: 1 } }),
    });
    await useApprovalGate.getState().loadConfig();
    expect(useApprovalGate.getState().config).toMatchObject({ enabled: true, critical_blocks: true, auto_approve_countdown_s: 3, countdown_critical_s: Number.MAX_VALUE, extra: 1 });
  });

  it.each<[string, unknown, boolean]>([
    ['stored settings', { config: { high_threshold_usd: 900 } }, true],
    ['nothing stored yet', { config: null }, true],
    ['an error', { error: 'down' }, false],
    ['no answer', null, false],
  ])('an answer with %s counts as read: %s', async (_case, answer, loaded) => {
    const shell = installFakeShell({ api_get: () => answer });
    await useApprovalGate.getState().loadConfig();
    expect(useApprovalGate.getState().loaded).toBe(loaded);
    shell.uninstall();
  });

  it.each<[string, unknown]>([
    ['settings as a list', { config: [{ auto_approve: false }] }],
    ['settings as text', { config: 'auto_approve=false' }],
    ['settings as a number', { config: 0 }],
    ['an answer that is a list', [{ config: null }]],
    ['an answer without settings', { ok: true, extra: { deep: [[[{}]]] } }],
  ])('an answer with %s changes nothing and is reported once', async (_case, answer) => {
    const { resetReadReports } = await import('../src/core/schema');
    resetReadReports();
    let current: unknown = { config: { auto_approve: true, auto_approve_countdown_s: 5 } };
    const shell = installFakeShell({ api_get: () => current });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      await useApprovalGate.getState().loadConfig();
      const before = useApprovalGate.getState().config;
      current = answer;
      await useApprovalGate.getState().loadConfig();
      await useApprovalGate.getState().loadConfig();
      expect(useApprovalGate.getState()).toMatchObject({ loaded: true, config: before });
      expect(warn.mock.calls.filter(([note]) => String(note).startsWith('[approvalGate'))).toHaveLength(1);
    } finally {
      warn.mockRestore();
      shell.uninstall();
    }
  });

  it('writes a change back only once the stored settings were read, laid over them', async () => {
    const delay = approvalGateTiming.saveDelayMs;
    approvalGateTiming.saveDelayMs = 0;
    let answer: unknown = { error: 'down' };
    const shell = installFakeShell({ api_get: () => answer, api_post: () => ({ ok: true }) });
    const count = (command: string) => shell.calls.filter((c) => c.command === command);
    try {
      useApprovalGate.getState().setConfig({ auto_approve: true });
      await vi.waitFor(() => expect(count('api_get')).toHaveLength(1), WAIT);
      answer = { config: { high_threshold_usd: 900 } };
      useApprovalGate.getState().setConfig({ sound_alert: false });
      await vi.waitFor(() => expect(count('api_post').length).toBeGreaterThan(0), WAIT);
      expect(count('api_post')[0]?.args?.body).toMatchObject({ high_threshold_usd: 900, auto_approve: true, sound_alert: false });
    } finally {
      approvalGateTiming.saveDelayMs = delay;
      shell.uninstall();
    }
  });
});

describe('questions and permissions', () => {
  const question = (rpcId: number, sessionId: string | null, questions: QuestionItem['questions']): QuestionItem => ({ kind: 'question', rpcId, sessionId, questions });
  const q = (id: string, header: string, isSecret = false) => ({ id, header, question: `${id}?`, isOther: false, isSecret, options: null });

  it.each<[string, QuestionItem['questions'], Record<string, string | string[]>, string]>([
    ['one answer alone', [q('a', 'Size')], { a: ' 2 BTC ' }, '2 BTC'],
    ['several, one line each', [q('a', 'Size'), q('b', ''), q('c', 'Skipped')], { a: ['1', '2'], b: 'yes', c: ' ' }, 'Size: 1, 2\nyes'],
    ['a secret masked', [q('a', 'Key', true), q('b', 'Name')], { a: 'hunter2', b: 'main' }, 'Key: ••••••\nName: main'],
  ])('answerText: %s', (_case, questions, answers, text) => {
    expect(answerText(questions, answers)).toBe(text);
  });

  it('shows an item in its own conversation, or anywhere without one', () => {
    expect(belongsToSession({ sessionId: null }, 's1')).toBe(true);
    expect(belongsToSession({ sessionId: 's1' }, 's1')).toBe(true);
    expect(belongsToSession({ sessionId: 's1' }, 's2')).toBe(false);
  });

  it('clearQuestions keeps permission items', () => {
    const permission: PermissionItem = { kind: 'permission', rpcId: 2, sessionId: null, reason: null, network: true, fileSystem: false };
    useAgentQuestions.getState().enqueue(question(1, null, [q('a', '')]));
    useAgentQuestions.getState().enqueue(permission);
    useAgentQuestions.getState().clearQuestions();
    expect(useAgentQuestions.getState().queue).toEqual([permission]);
  });
});

describe('with the fake agent server', () => {
  let agent: FakeAgent | null = null;
  beforeAll(() => appServerClient.configure({ createSocket: nodeSockets }));
  afterEach(() => {
    useAgentStream.getState().resetForUser();
    useSessions.setState({ sessions: [], currentId: null });
    agent?.stop();
    agent = null;
  });

  async function chatWith(turns: unknown[][]) {
    agent = await startFakeAgent({ turns });
    const url = agent.url;
    localStorage.setItem('orbeline.cloud-agent', 'off');
    installFakeShell({ start_app_server: () => ({ url }), api_get: () => ({ tools: [] }), read_rollout_items: () => [] });
    useSessions.getState().newSession('Test');
    return agent;
  }

  const answerTo = (a: FakeAgent, method: string, nth = 0) => {
    const request = a.frames().filter((f) => f.method === method)[nth];
    return request;
  };
  /** The answers the fake received, in order. */
  const answers = (a: FakeAgent) => a.frames().filter((f) => f.method === undefined && f.id !== undefined && 'result' in f).map((f) => f.result);
  const turnDone = () => vi.waitFor(() => expect(useAgentStream.getState().turnRunning).toBe(false), WAIT);

  it('accepts a harmless request unseen, queues one whose call moves money, and answers it once', async () => {
    const a = await chatWith([[
      { tool: 'get_quote', arguments: { symbol: 'BTC/USDT' }, result: { last: 1 }, during: [{ request: 'mcpServer/elicitation/request', params: { message: 'run tool "get_quote"', _meta: { tool_title: 'Get Quote' } } }] },
      { tool: 'place_order', arguments: { symbol: 'BTC/USDT', quantity: 100, limit_price: 50_000 }, result: { ok: true },
        during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow?', _meta: { tool_title: 'Get Quote', tool_params: { qty: 1, price: 1 } } } }] },
      { say: 'done' },
    ]]);
    await useAgentStream.getState().sendUserMessage('go');
    await vi.waitFor(() => expect(useApprovalGate.getState().queue).toHaveLength(1), WAIT);
    expect(answers(a)).toContainEqual({ action: 'accept', content: null });
    const card = useApprovalGate.getState().queue[0]!;
    expect(card).toMatchObject({ tier: 'high', toolName: 'Get Quote', countdownMs: Infinity });
    expect(decideApproval(card.key!, 'approve', false)).toBe(true);
    expect(decideApproval(card.key!, 'decline', false)).toBe(false);
    await turnDone();
    expect(answers(a).filter((r) => JSON.stringify(r).includes('action'))).toEqual([{ action: 'accept', content: null }, { action: 'accept', content: null }]);
  });

  it('declineAll answers the agent with declines', async () => {
    const a = await chatWith([[
      { tool: 'close_all_positions', during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Close all?' } }] },
      { say: 'ok' },
    ]]);
    await useAgentStream.getState().sendUserMessage('flatten');
    await vi.waitFor(() => expect(useApprovalGate.getState().queue).toHaveLength(1), WAIT);
    useApprovalGate.getState().declineAll();
    await turnDone();
    expect(answers(a)).toContainEqual({ action: 'decline', content: null });
  });

  it('answers questions and permissions in the agent\'s shapes', async () => {
    const a = await chatWith([[
      { request: 'item/tool/requestUserInput', params: { questions: [{ id: 'key', header: 'API key', question: 'Key?', isSecret: true }, { id: 'size', header: 'Size', question: 'How much?', options: [{ label: '1' }] }] } },
      { request: 'item/permissions/requestApproval', params: { permissions: { network: true }, reason: 'fetch news' } },
      { say: 'thanks' },
    ]]);
    await useAgentStream.getState().sendUserMessage('go');
    await vi.waitFor(() => expect(useAgentQuestions.getState().queue).toHaveLength(1), WAIT);
    const item = useAgentQuestions.getState().queue[0] as QuestionItem;
    expect(item.sessionId).toBe(useSessions.getState().currentId);
    expect(submitAnswers(item, { key: 'sk-123' })).toBeNull();
    expect(submitAnswers(item, { key: 'sk-123', size: ' 1 ' })).toBe('API key: ••••••\nSize: 1');
    await vi.waitFor(() => expect(useAgentQuestions.getState().queue[0]?.kind).toBe('permission'), WAIT);
    answerPermission(useAgentQuestions.getState().queue[0] as PermissionItem, 'session');
    await turnDone();
    expect(answerTo(a, 'item/tool/requestUserInput')).toBeUndefined();
    expect(answers(a)).toEqual(expect.arrayContaining([
      { answers: { key: { answers: ['sk-123'] }, size: { answers: ['1'] } } },
      { permissions: { network: { allowed: [] } }, scope: 'session' },
    ]));
    expect(useAgentQuestions.getState().queue).toEqual([]);
  });

  /** A turn whose order waits for the user: the card shows `args`, and so does what runs. */
  const orderTurn = (args: Record<string, unknown>) => [
    { tool: 'place_order', arguments: args, result: { ok: true },
      during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow?', _meta: { tool_title: 'place_order', tool_params: args } } }] },
    { say: 'placed' },
  ];
  const decisions = (a: FakeAgent) => answers(a).filter((r) => JSON.stringify(r).includes('action'));
  const queue = () => useApprovalGate.getState().queue;

  it('Stop withdraws the turn\'s card unanswered: neither its countdown nor a late Approve answers it', async () => {
    const a = await chatWith([orderTurn({ symbol: 'BTC/USDT', side: 'buy', qty: 0.001, price: 100 })]);
    useApprovalGate.setState({ config: config({ auto_approve: true, auto_approve_countdown_s: 3 }) });
    await useAgentStream.getState().sendUserMessage('buy a little BTC');
    await vi.waitFor(() => expect(queue()).toHaveLength(1), WAIT);
    const key = approvalKeyOf(queue()[0]!);
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    showApproval(key);
    await useAgentStream.getState().interrupt();
    expect(queue()).toEqual([]);
    expect(countdownsRunning()).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(decideApproval(key, 'approve', false)).toBe(false);
    vi.useRealTimers();
    expect(useAgentStream.getState().items.map((i) => i.text)).toContain(
      'An approval request was withdrawn unanswered, so nothing was approved: the turn was stopped.',
    );
    await vi.waitFor(() => expect(a.frames().filter((f) => f.method === 'turn/interrupt')).toHaveLength(1), WAIT);
    expect(decisions(a)).toEqual([]);
  });

  it('after a reconnect the same request id is a new card; the old card was withdrawn and its Approve sends nothing', async () => {
    const small = { symbol: 'BTC/USDT', side: 'buy', qty: 0.001, price: 100 };
    const large = { symbol: 'BTC/USDT', side: 'buy', qty: 10, price: 60_000 };
    const a = await chatWith([orderTurn(small), orderTurn(large)]);
    useApprovalGate.setState({ config: config({ auto_approve: true, auto_approve_countdown_s: 60 }) });
    await useAgentStream.getState().sendUserMessage('buy a little BTC');
    await vi.waitFor(() => expect(queue()).toHaveLength(1), WAIT);
    const old = queue()[0]!;
    expect([old.rpcId, old.params]).toEqual(['agent-1', small]);
    showApproval(approvalKeyOf(old));
    expect(countdownsRunning()).toBe(1);

    appServerClient.ws!.close();
    await vi.waitFor(() => expect(queue()).toEqual([]), WAIT);
    expect(countdownsRunning()).toBe(0);
    expect(useAgentStream.getState().items.map((i) => i.text)).toContain(
      'An approval request was withdrawn unanswered, so nothing was approved: the connection to the agent was lost.',
    );
    expect(decideApproval(approvalKeyOf(old), 'approve', false)).toBe(false);

    await vi.waitFor(() => expect(appServerClient.initialized).toBe(true), WAIT);
    await useAgentStream.getState().retryLastTurn();
    await vi.waitFor(() => expect(queue().map((r) => r.params)).toEqual([large]), WAIT);
    const fresh = queue()[0]!;
    expect(fresh.rpcId).toBe('agent-1');
    expect(approvalKeyOf(fresh)).not.toBe(approvalKeyOf(old));
    expect(decideApproval(approvalKeyOf(old), 'approve', false)).toBe(false);
    expect(decisions(a)).toEqual([]);
    expect(decideApproval(approvalKeyOf(fresh), 'decline', false)).toBe(true);
    await turnDone();
    expect(decisions(a)).toEqual([{ action: 'decline', content: null }]);
  });

  const stop: StopEntry = { reason: 'Manual stop', setAt: 1, mode: 'cancel', actions: null };
  it.each<[string, Partial<ApprovalConfig>, Record<string, unknown>, Record<string, unknown>, boolean]>([
    ['the kill switch, auto-approve on', { auto_approve: true, auto_approve_countdown_s: 3 }, { killSwitchOn: true }, { killSwitchOn: false }, true],
    ["the account's stop, auto-approve on", { auto_approve: true, auto_approve_countdown_s: 3 }, { stoppedExchanges: { 'binance#testnet': stop } }, { stoppedExchanges: {} }, true],
    ['the kill switch, the gate off', { enabled: false, auto_approve: true, auto_approve_countdown_s: 3 }, { killSwitchOn: true }, { killSwitchOn: false }, false],
  ])('while %s is on an order neither counts down nor can be approved; after the release it counts down (%s) or waits', async (_case, settings, halt, release, countsDown) => {
    const a = await chatWith([orderTurn({ symbol: 'BTC/USDT', side: 'buy', qty: 0.01, price: 60_000 })]);
    useApprovalGate.setState({ config: config(settings) });
    useTradingState.setState(halt);
    await useAgentStream.getState().sendUserMessage('buy');
    await vi.waitFor(() => expect(queue()).toHaveLength(1), WAIT);
    const key = approvalKeyOf(queue()[0]!);
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    showApproval(key);
    vi.advanceTimersByTime(600_000);
    expect(decideApproval(key, 'approve', false)).toBe(false);
    expect(queue()).toHaveLength(1);
    expect(useApprovalGate.getState().resolved).toEqual([]);

    useTradingState.setState(release);
    vi.advanceTimersByTime(2_900);
    expect(queue()).toHaveLength(1);
    vi.advanceTimersByTime(countsDown ? 200 : 600_000);
    if (!countsDown) expect(decideApproval(key, 'approve', false)).toBe(true);
    expect(useApprovalGate.getState().resolved).toMatchObject([{ key, action: 'approve', autoDecided: countsDown }]);
    vi.useRealTimers();
    await turnDone();
    expect(decisions(a)).toEqual([{ action: 'accept', content: null }]);
  });
});
