// The run's limits hold for every kind of order, through a restart, past the end time and under the
// kill switch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sweep } from '../src/automode/cloudReport';
import { buildCheckPrompt } from '../src/automode/engine';
import { judgeRunOrder, screenRunApproval } from '../src/automode/orderGuard';
import { toolDollarWorth } from '../src/agent/agentTools';
import { DEFAULT_APPROVAL_CONFIG, handleElicitation, noteAgentEvent, registerApprovalScreen, useApprovalGate, type ApprovalConfig } from '../src/agent/approvalGate';
import { appServerClient } from '../src/agent/appServerClient';
import { holdApprovalsWhileRunsLive } from '../src/automode/gateSeam';
import { orderSummary } from '../src/chat/orderSummary';
import { activeAutoRuns, driverSettled, setRunDriverLoader, useAutoEngineStatus, useAutoRunStore, type RunDriver } from '../src/automode/runStore';
import { flushLivePrices, useLivePrices } from '../src/core/prices/store';
import { useTradingState } from '../src/core/tradingState';
import { useI18n } from '../src/core/i18n/store';
import type { LanguageCode } from '../src/core/i18n/languages';
import { resetUserStores } from '../src/core/userChange';
import { userScope } from '../src/core/scope';
import { equityChange } from '../src/chat/cards/runSummary';
import { makeRun } from './support/autoMode';
import { deferred } from './support/deferred';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { runEndNotes } from './support/runEndNotes';

beforeEach(() => {
  setRunDriverLoader(async () => ({ start: vi.fn(), stop: vi.fn() }) as RunDriver);
  useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '' });
});

afterEach(() => {
  resetUserStores();
});

// A run on binance with this single-trade limit, in its check, with ETH at $60,000 (set before each test).
function drivenRunInCheck(maxSingleTradeUsd: number): void {
  const driven = makeRun({ goal: { exchange: 'binance', max_single_trade_usd: maxSingleTradeUsd } });
  beforeEach(() => {
    useAutoRunStore.setState({ runs: [driven] });
    useAutoEngineStatus.setState({ runId: driven.id, inCheck: true });
    useLivePrices.getState().ingest('binance', 'ETH/USDT', 60_000, Date.now(), 'poll');
    flushLivePrices();
  });
}

describe('the run\'s trade limit judges every kind of order', () => {
  drivenRunInCheck(500);

  // ETH/USDT trades at 60,000 here; the limit is $500.
  it.each<[string, string, Record<string, unknown>, 'decline' | null]>([
    ['a market short naming a target price is worth its live value', 'short_sell', { symbol: 'ETH/USDT', qty: 0.15, target_price: 3000 }, 'decline'],
    ['a market order naming a stop price is worth its live value', 'place_order', { symbol: 'ETH/USDT', qty: 0.15, type: 'market', stop_price: 3000 }, 'decline'],
    ['a market order with a price field is worth its live value', 'place_order', { symbol: 'ETH/USDT', qty: 0.15, type: 'MARKET', price: 3000 }, 'decline'],
    ['market_order', 'market_order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['a small market_order', 'market_order', { symbol: 'ETH/USDT', qty: 0.001 }, null],
    ['create_order', 'create_order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['submit_order', 'submit_order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['order', 'order', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['trade', 'trade', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['buy_to_cover', 'buy_to_cover', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['place_bracket_order', 'place_bracket_order', { symbol: 'ETH/USDT', qty: 0.15, take_profit: 70_000 }, 'decline'],
    ['modify_order raising the size', 'modify_order', { symbol: 'ETH/USDT', order_id: 'o-1', quantity: 0.15, price: 59_000 }, 'decline'],
    ['modify_order that cannot be valued is declined', 'modify_order', { order_id: 'o-1', price: 59_000 }, 'decline'],
    ['convert_asset that cannot be valued is declined', 'convert_asset', { from_asset: 'ETH', to_asset: 'USDT', amount: 0.15 }, 'decline'],
    ['convert_asset of a pair with a live price', 'convert_asset', { symbol: 'ETH/USDT', amount: 0.15 }, 'decline'],
    ['a buy limit below the market is worth its limit price', 'limit_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, price: 3000 }, null],
    ['a buy limit above the limit', 'limit_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, price: 4000 }, 'decline'],
    // Without its side it may be a sell, which fills at the market at once.
    ['a limit without its side below the market is worth its live value', 'limit_order', { symbol: 'ETH/USDT', qty: 0.15, price: 3000 }, 'decline'],
    ['a sell limit below the market fills at the market', 'limit_order', { symbol: 'ETH/USDT', side: 'sell', qty: 0.15, price: 3000 }, 'decline'],
    ['a limit order of another name', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'limit', limit_price: 3000 }, null],
    ['a stop-limit order at its limit price', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'stop_limit', stop_price: 3100, limit_price: 3000 }, null],
    ['a stop order at its stop price', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'stop', stop_price: 4000 }, 'decline'],
    ['a market order without a live price is declined', 'place_order', { symbol: 'SOL/USDT', qty: 1, target_price: 1 }, 'decline'],
    ['an order without a quantity is declined', 'place_order', { symbol: 'ETH/USDT', price: 3000 }, 'decline'],
    ['a tool that is no order passes', 'get_quote', { symbol: 'ETH/USDT', qty: 100 }, null],
    ['an order worth exactly the limit passes', 'limit_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.1, price: 5000 }, null],
    ['the market named as a pair', 'market_order', { pair: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['the market named as a ticker', 'market_order', { ticker: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['the market named as an instrument', 'market_order', { instrument: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['the market named with blanks around it', 'market_order', { symbol: ' ETH/USDT ', qty: 0.15 }, 'decline'],
    ['closing a position larger than the limit', 'close_position', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    ['closing a small position', 'close_position', { symbol: 'ETH/USDT', qty: 0.001 }, null],
    ['closing a position of unknown size', 'close_position', { symbol: 'ETH/USDT' }, 'decline'],
    ['a take-profit above the limit', 'set_take_profit', { symbol: 'ETH/USDT', qty: 0.15, take_profit: 70_000 }, 'decline'],
    ['a small take-profit', 'set_take_profit', { symbol: 'ETH/USDT', qty: 0.001, take_profit: 70_000 }, null],
    ['a sell moved below the market without its side fills at the market', 'modify_order', { symbol: 'ETH/USDT', order_id: 'o-1', quantity: 0.1, price: 3000 }, 'decline'],
    ['a tool name with blanks and capitals', 'Close Position', { symbol: 'ETH/USDT', qty: 0.15 }, 'decline'],
    // ETH/BTC 100 at 0.05 is worth 5 BTC: $300,000 at BTC's 60,000, never $5.
    ['a coin-quoted order is worth its quote in dollars', 'limit_order', { symbol: 'ETH/BTC', side: 'buy', qty: 100, price: 0.05 }, 'decline'],
    ['a small coin-quoted order', 'limit_order', { symbol: 'ETH/BTC', side: 'buy', qty: 0.1, price: 0.05 }, null],
    ['an order in a quote without a known dollar price', 'limit_order', { symbol: 'ETH/SOL', side: 'buy', qty: 0.001, price: 20 }, 'decline'],
  ])('%s', (_name, toolName, params, action) => {
    useLivePrices.getState().ingest('binance', 'BTC/USD', 60_000, Date.now(), 'poll');
    flushLivePrices();
    expect(judgeRunOrder({ threadId: 'th-1', toolName, params })?.action ?? null).toBe(action);
  });
});

describe('a declined order says its figures in the user\'s language', () => {
  drivenRunInCheck(1500);
  afterEach(() => useI18n.getState().setLanguage('en'));

  it.each<[LanguageCode, string, string]>([
    ['en', '$9,000.00', '$1,500.00'],
    ['de', '9.000,00\u00a0$', '1.500,00\u00a0$'],
    ['fr', '9\u202f000,00\u00a0$US', '1\u202f500,00\u00a0$US'],
    ['ru', '9\u00a0000,00\u00a0$', '1\u00a0500,00\u00a0$'],
  ])('%s', (language, amount, limit) => {
    useI18n.getState().setLanguage(language);
    const line = judgeRunOrder({ threadId: 'th-1', toolName: 'market_order', params: { symbol: 'ETH/USDT', qty: 0.15 } });
    expect(line?.action).toBe('decline');
    expect(line?.line).toContain(amount);
    expect(line?.line).toContain(limit);
    const unvalued = judgeRunOrder({ threadId: 'th-1', toolName: 'modify_order', params: { order_id: 'o-1', price: 59_000 } });
    expect(unvalued?.line).toContain(limit);
  });
});

describe('the trade limit reads a request as the gate does', () => {
  const driven = makeRun({ goal: { exchange: 'binance', max_single_trade_usd: 500 } });
  beforeEach(() => {
    useAutoRunStore.setState({ runs: [driven] });
    useLivePrices.getState().ingest('binance', 'ETH/USDT', 60_000, Date.now(), 'poll');
    flushLivePrices();
  });
  afterEach(() => noteAgentEvent('connection/closed', {}));
  const call = (thread: string, itemId: string, tool: string, args: Record<string, unknown>) =>
    noteAgentEvent('item/started', { threadId: thread, itemId, item: { id: itemId, type: 'mcpToolCall', tool, arguments: args } });
  const screen = (params: Record<string, unknown>) => {
    const decline = vi.fn();
    const lines: string[] = [];
    const verdict = screenRunApproval(params, decline, (_id, text) => lines.push(text));
    return { verdict, declined: decline.mock.calls.length, lines };
  };

  it.each<[string, Array<[string, Record<string, unknown>]>, Record<string, unknown>, 'declined' | null]>([
    ['a request without parameters takes the call in flight', [['place_order', { symbol: 'ETH/USDT', qty: 0.15 }]], { message: 'Allow the agent to run tool "place_order"?' }, 'declined'],
    ['a small call in flight passes', [['place_order', { symbol: 'ETH/USDT', qty: 0.001 }]], { message: 'Allow the agent to run tool "place_order"?' }, null],
    ['a small label does not hide a large call in flight', [['place_order', { symbol: 'ETH/USDT', qty: 0.15 }], ['get_quote', {}]],
      { _meta: { tool_title: 'place_order', tool_params: { symbol: 'ETH/USDT', qty: 0.001 } } }, 'declined'],
    ['an order named with no parameters and several calls cannot be valued', [['get_quote', {}], ['get_quote', {}]], { _meta: { tool_title: 'place_order' } }, 'declined'],
    ['an order named with no parameters is not valued by another tool\'s call', [['get_quote', { symbol: 'ETH/USDT', qty: 0.001 }]],
      { message: 'Allow the agent to run tool "place_order"?' }, 'declined'],
    ['a request that names nothing and has no call could be any order', [], { message: 'Allow?' }, 'declined'],
    ['a request of another thread is not this run\'s', [], { threadId: 'th-other', _meta: { tool_title: 'place_order' } }, null],
  ])('%s', (_name, calls, params, verdict) => {
    calls.forEach(([tool, args], i) => call((params.threadId as string | undefined) ?? 'th-1', `i${i}`, tool, args));
    const seen = screen({ threadId: 'th-1', ...params });
    expect(seen.verdict).toBe(verdict);
    expect(seen.declined).toBe(verdict === 'declined' ? 1 : 0);
    expect(seen.lines).toHaveLength(verdict === 'declined' ? 1 : 0);
  });

  it('a run without a trade limit values no order, but still declines what could be anything', () => {
    useAutoRunStore.setState({ runs: [makeRun({ goal: { exchange: 'binance' } })] });
    expect(screen({ threadId: 'th-1', _meta: { tool_title: 'place_order', tool_params: { symbol: 'ETH/USDT', qty: 10 } } }).verdict).toBeNull();
    expect(screen({ threadId: 'th-1', message: 'Allow?' }).verdict).toBe('declined');
  });

  // A large order asked on th-1, judged under one run of each kind.
  it.each<[string, Partial<typeof driven>, 'declined' | null]>([
    ['a run of this thread', {}, 'declined'],
    ['a run whose thread is not known yet', { threadId: null }, 'declined'],
    ['a run of another thread', { threadId: 'th-2' }, null],
    ['a run the server drives, judged where it runs', { runner: 'server' }, null],
  ])('under %s', (_name, run, verdict) => {
    useAutoRunStore.setState({ runs: [{ ...driven, ...run }] });
    expect(screen({ threadId: 'th-1', _meta: { tool_title: 'place_order', tool_params: { symbol: 'ETH/USDT', qty: 0.15 } } }).verdict).toBe(verdict);
  });

  it('with no live run nothing is judged', () => {
    useAutoRunStore.setState({ runs: [{ ...driven, phase: 'halted' }] });
    expect(screen({ threadId: 'th-1', message: 'Allow?' }).verdict).toBeNull();
  });
});

describe('a request naming no thread is judged by its turn\'s run', () => {
  afterEach(() => vi.restoreAllMocks());

  // The run's check is out on th-1 while the user reads another conversation (th-other is open).
  it.each<[string, Record<string, unknown>, 'accept' | 'decline']>([
    ['a large order of the run\'s turn', { _meta: { tool_title: 'place_order', tool_params: { symbol: 'ETH/USDT', side: 'buy', qty: 0.15 } } }, 'decline'],
    ['a small order of the run\'s turn', { _meta: { tool_title: 'place_order', tool_params: { symbol: 'ETH/USDT', side: 'buy', qty: 0.001 } } }, 'accept'],
  ])('%s', (_name, params, answer) => {
    useAutoRunStore.setState({ runs: [makeRun({ goal: { exchange: 'binance', max_single_trade_usd: 500 } })] });
    useTradingState.setState({ killSwitchKnown: true, killSwitchOn: false });
    useApprovalGate.setState({ config: { ...DEFAULT_APPROVAL_CONFIG, enabled: false }, loaded: true, unread: false });
    useLivePrices.getState().ingest('binance', 'ETH/USDT', 60_000, Date.now(), 'poll');
    flushLivePrices();
    const answers: string[] = [];
    vi.spyOn(appServerClient, 'respondToElicitation').mockImplementation((_id, action) => {
      answers.push(action);
      return true;
    });
    vi.spyOn(appServerClient, 'threadId', 'get').mockReturnValue('th-other');
    const off = registerApprovalScreen((asked, decline) => screenRunApproval(asked, decline, () => undefined));
    try {
      handleElicitation(1, { message: 'Allow?', ...params }, 'th-other', { scope: userScope().child('turn', { thread: 'th-1', connection: 1 }) });
    } finally {
      off();
    }
    expect(answers).toEqual([answer]);
  });
});

describe('a live run\'s thread asks before every order, whatever auto-approve says', () => {
  it.each<[string, Partial<ApprovalConfig>]>([
    ['auto-approve', { auto_approve: true }],
    ['the gate off', { enabled: false }],
    ['the gate on', {}],
  ])('with %s', (_name, config) => {
    holdApprovalsWhileRunsLive();
    useApprovalGate.setState({ config: { ...DEFAULT_APPROVAL_CONFIG, ...config } });
    // The agent asks whatever the gate's settings: the gate judges every request (halts, unknown worth).
    const without = 'on-request';
    expect(appServerClient.approvalPolicy).toBe(without);
    useAutoRunStore.getState().register(makeRun({ goal: { exchange: 'binance', max_single_trade_usd: 500 } }));
    expect(appServerClient.approvalPolicy).toBe('on-request');
    useAutoRunStore.getState().halt('run-1', 'user halted');
    expect(appServerClient.approvalPolicy).toBe(without);
  });
});

describe('the approval card shows the figure the run\'s trade limit judges', () => {
  const driven = makeRun({ goal: { exchange: 'binance', max_single_trade_usd: 500 } });
  beforeEach(() => {
    useAutoRunStore.setState({ runs: [driven] });
    useAutoEngineStatus.setState({ runId: driven.id, inCheck: true });
    useLivePrices.getState().ingest('binance', 'ETH/USDT', 60_000, Date.now(), 'poll');
    flushLivePrices();
  });

  // ETH/USDT trades at 60,000; the limit is $500.
  it.each<[string, string, Record<string, unknown>, string, string, number | null, string | null]>([
    ['a market short naming a target', 'short_sell', { symbol: 'ETH/USDT', qty: 0.15, target_price: 3000 }, 'MARKET', 'Market Execution', 9000, '$9,000.00'],
    ['a market order naming a stop', 'place_order', { symbol: 'ETH/USDT', qty: 0.15, type: 'market', stop_price: 3000 }, 'MARKET', 'Market Execution', 9000, '$9,000.00'],
    ['a market order naming a price', 'place_order', { symbol: 'ETH/USDT', qty: 0.15, type: 'MARKET', price: 3000 }, 'MARKET', 'Market Execution', 9000, '$9,000.00'],
    ['a market order of an unknown market', 'market_order', { symbol: 'SOL/USDT', qty: 1 }, 'MARKET', 'Market Execution', null, null],
    ['a buy limit below the market', 'limit_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, price: 3000 }, 'LIMIT', '$3,000.00', 450, '$450.00'],
    ['a sell limit below the market', 'limit_order', { symbol: 'ETH/USDT', side: 'sell', qty: 0.15, price: 3000 }, 'LIMIT', '$3,000.00', 9000, '$9,000.00'],
    ['a stop-limit buy', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'stop_limit', stop_price: 3400, limit_price: 3000 }, 'STOP_LIMIT', '$3,000.00', 450, '$450.00'],
    ['a stop buy', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'stop', stop_price: 4000, price: 3000 }, 'STOP', '$4,000.00', 600, '$600.00'],
    ['closing a position', 'close_position', { symbol: 'ETH/USDT', qty: 0.15 }, 'MARKET', 'Market Execution', 9000, '$9,000.00'],
    ['a take-profit', 'set_take_profit', { symbol: 'ETH/USDT', qty: 0.01, take_profit: 70_000 }, 'LIMIT', '$70,000.00', 700, '$700.00'],
    ['a limit moved below the market without its side', 'modify_order', { symbol: 'ETH/USDT', order_id: 'o-1', quantity: 0.1, price: 3000 }, 'LIMIT', '$3,000.00', 6000, '$6,000.00'],
    // The tool may read any name it is given: a small figure beside a large one is never the one judged.
    ['a small quantity named beside a large one', 'place_order', { symbol: 'ETH/USDT', side: 'buy', type: 'market', quantity: 0.001, qty: 0.15 }, 'MARKET', 'Market Execution', 9000, '$9,000.00'],
    ['a small size named before a large one', 'market_order', { symbol: 'ETH/USDT', qty: '0.001', size: 0.15 }, 'MARKET', 'Market Execution', 9000, '$9,000.00'],
    ['a low price named beside a high limit', 'limit_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, price: 1, limit_price: 4000 }, 'LIMIT', '$4,000.00', 600, '$600.00'],
    ['a low stop named beside a high one', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.15, type: 'stop', stop_price: 1, trigger_price: 4000 }, 'STOP', '$4,000.00', 600, '$600.00'],
  ])('%s', (_name, tool, params, orderType, priceStr, value, shown) => {
    const card = orderSummary(tool, params, { activeExchange: 'binance', connected: [{ exchange: 'binance' }] });
    expect(card).toMatchObject({ orderType, priceStr, notional: value, estimatedNotional: shown });
    expect(toolDollarWorth(tool, params, 'binance')).toBe(card.notional);
    const verdict = judgeRunOrder({ threadId: 'th-1', toolName: tool, params })?.action ?? null;
    expect(verdict).toBe(card.notional === null || card.notional > 500 ? 'decline' : null);
  });
});

describe('a run keeps its goals and limits through a restart', () => {
  const HOUR = 3_600_000;
  let shell: FakeShell;
  let rows: Array<Record<string, unknown>>;
  let driver: { start: ReturnType<typeof vi.fn>; stop: ReturnType<typeof vi.fn>; reset: ReturnType<typeof vi.fn> };
  const store = () => useAutoRunStore.getState();
  const run = (id: string) => store().runs.find((r) => r.id === id);
  const limited = (fields: Parameters<typeof makeRun>[0] = {}) => makeRun({
    start_ms: Date.now() - 10 * 60_000,
    goal: { exchange: 'binance', operator_context: 'scalp BTC', target_return_pct: 1, time_limit_ms: 30 * 60_000, max_loss_usd: 100, max_exposure_usd: 2000, max_single_trade_usd: 500 },
    account_id: 'acc-7',
    ...fields,
  });
  // The window closes: the store forgets its runs, the rows stay in state.db.
  const restart = async () => {
    await driverSettled();
    resetUserStores();
    driver.start.mockClear();
    await store().loadHistory();
    await driverSettled();
  };

  beforeEach(() => {
    rows = [];
    shell = installFakeShell({
      insomnia_run_save: (args) => {
        const row = args!.run as Record<string, unknown>;
        rows = [row, ...rows.filter((r) => r.id !== row.id)];
      },
      insomnia_run_list: () => rows,
      ...runEndNotes().handlers,
    });
    driver = { start: vi.fn(), stop: vi.fn(), reset: vi.fn() };
    setRunDriverLoader(async () => driver as unknown as RunDriver);
  });
  afterEach(() => shell.uninstall());

  it('a run resumed mid-run checks with the same goals, limits and account', async () => {
    const before = limited();
    store().register(before);
    const promptBefore = buildCheckPrompt(run(before.id)!, 3, 1000);
    await restart();
    const resumed = run(before.id)!;
    expect(resumed).toMatchObject({ phase: 'running', fromHistory: false, goal: before.goal, account_id: 'acc-7' });
    expect(driver.start.mock.calls.map((c) => c[0].id)).toEqual([before.id]);
    const promptAfter = buildCheckPrompt(resumed, 3, 1000);
    expect(promptAfter).toBe(promptBefore);
    expect(promptAfter).toContain('Max single trade for this run: $500.00');
    expect(promptAfter).toContain('goals: return>=1.0% OR time<=30m');
    // and the guard still holds its trade limit
    useAutoEngineStatus.setState({ runId: before.id, inCheck: true });
    expect(judgeRunOrder({ threadId: 'th-1', toolName: 'place_order', params: { symbol: 'BTC/USDT', qty: 1, price: 9000 } })?.action).toBe('decline');
  });

  it('a run reloaded past its time limit is halted, not resumed', async () => {
    store().register(limited({ start_ms: Date.now() - 2 * HOUR, goal: { exchange: 'binance', time_limit_ms: HOUR, max_single_trade_usd: 500 } }));
    await restart();
    expect(run('run-1')).toMatchObject({ phase: 'halted', end_reason: 'time limit reached', fromHistory: true });
    expect(driver.start).not.toHaveBeenCalled();
  });

  it.each<[string, string | null]>([
    ['no goal text', null],
    ['a goal text of an older version', 'equity>=$1100 OR time<=2h'],
    ['a stored limit that is not a number', '{"auto_run":1,"goal":{"max_single_trade_usd":"500"},"account_id":null}'],
    ['a stored limit of 0', '{"auto_run":1,"goal":{"max_loss_usd":0},"account_id":null}'],
    ['a stored goal of an unknown field', '{"auto_run":1,"goal":{"max_leverage":3},"account_id":null}'],
    ['a broken record', '{"auto_run":1,"goal":'],
  ])('a running run whose limits cannot be read back is halted with why: %s', async (_name, text) => {
    rows = [{ id: 'old', started_at_ms: Date.now() - HOUR, phase: 'running', goal_description: text, start_equity_usd: 1000, iterations: 2, cash_mode: 'test', exchange: 'binance' }];
    await restart();
    expect(run('old')).toMatchObject({ phase: 'halted', end_reason: 'run limits could not be restored', fromHistory: true });
    expect(rows[0]).toMatchObject({ id: 'old', phase: 'halted', stop_reason: 'run limits could not be restored' });
    expect(driver.start).not.toHaveBeenCalled();
  });

  it('the 6-hour cap holds for a stored limit above it', async () => {
    rows = [{ id: 'long', started_at_ms: Date.now() - 7 * HOUR, phase: 'running', goal_description: JSON.stringify({ auto_run: 1, goal: { time_limit_ms: 10 * HOUR }, account_id: null }), cash_mode: 'test', iterations: 0 }];
    await restart();
    expect(run('long')).toMatchObject({ phase: 'halted', end_reason: 'time limit reached' });
  });

  it('the cloud report carries the run\'s limits and account', async () => {
    const reports: Array<Record<string, unknown>> = [];
    shell.handle('api_post', (args) => {
      reports.push(args!.body as Record<string, unknown>);
      return { ok: true };
    });
    store().register(limited());
    await sweep();
    expect(reports[0]).toMatchObject({
      account_id: 'acc-7',
      goal: { target_return_pct: 1, time_limit_ms: 30 * 60_000, max_loss_usd: 100, max_exposure_usd: 2000, max_single_trade_usd: 500 },
    });
  });

  it('a run started while the history is read wins over the run the history would resume', async () => {
    rows = [{ id: 'old', started_at_ms: Date.now() - HOUR, phase: 'running', goal_description: JSON.stringify({ auto_run: 1, goal: { max_loss_usd: 50 }, account_id: null }), cash_mode: 'test', iterations: 1 }];
    const held = deferred<Array<Record<string, unknown>>>();
    shell.handle('insomnia_run_list', () => held.promise);
    const before = [...rows];
    const loading = store().loadHistory();
    store().register(limited({ id: 'new' }));
    held.resolve(before);
    await loading;
    await driverSettled();
    expect(activeAutoRuns(store().runs).map((r) => r.id)).toEqual(['new']);
    expect(run('old')).toMatchObject({ phase: 'halted', end_reason: 'replaced by a newer run' });
    expect(driver.start.mock.calls.map((c) => c[0].id)).toEqual(['new']);
  });
});

describe('an ended run\'s figures', () => {
  it.each<[string, number, number, number]>([
    ['no change', 1000, 1000, 0],
    ['less than a cent lost', 1000, 999.999, 0],
    ['less than a cent won', 1000, 1000.004, 0],
    ['a cent lost', 1000, 999.99, -0.01],
  ])('%s', (_name, start, end, diff) => {
    const change = equityChange(start, end)!;
    expect(Object.is(change.diff, -0)).toBe(false);
    expect(change.diff).toBe(diff);
  });
});
