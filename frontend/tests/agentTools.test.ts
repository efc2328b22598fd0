// Every tool of the agent's servers is judged by what it does to the account, by the approval gate,
// Auto Mode's trade limit, the approval card and the account refresh alike; a tool nobody knows is
// taken as the worst kind.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { changesAccount, toolRow } from '../src/agent/agentTools';
import { appServerClient } from '../src/agent/appServerClient';
import {
  approvalKey, classifyTier, DEFAULT_APPROVAL_CONFIG, handleElicitation, judgeTier, noteAgentEvent, registerApprovalScreen, showApproval, useApprovalGate,
  type ApprovalConfig,
} from '../src/agent/approvalGate';
import { judgeRunOrder, screenRunApproval } from '../src/automode/orderGuard';
import { setRunDriverLoader, useAutoRunStore, type RunDriver } from '../src/automode/runStore';
import { orderSummary } from '../src/chat/orderSummary';
import { useLiveSocket } from '../src/core/live/store';
import { priceKey } from '../src/core/prices/keys';
import { useLivePrices } from '../src/core/prices/store';
import { userScope, type Scope } from '../src/core/scope';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { ALL_TOOLS, CANCELS, KILL_SWITCH, MONEY_OUT, READS, REFRESHED, TRADES, UNBOUNDED } from './support/agentToolNames';
import { makeRun } from './support/autoMode';

const config = (patch: Partial<ApprovalConfig> = {}): ApprovalConfig => ({ ...DEFAULT_APPROVAL_CONFIG, ...patch });

function prices(list: Record<string, number>): void {
  useLivePrices.setState({ prices: Object.fromEntries(Object.entries(list).map(([s, price]) => [priceKey('binance', s), { price } as never])) });
}

/** The account's positions and open orders as the live socket carries them. */
function account(positions: Array<Record<string, unknown>>, orders: Array<Record<string, unknown>> = []): void {
  useLiveSocket.setState({ accounts: { 'binance#testnet': { snapshot: { balances: [], positions }, openOrders: orders, feedState: 'live' } } });
}

function runWithLimit(limit: number | undefined): void {
  useAutoRunStore.setState({ runs: [makeRun({ goal: { exchange: 'binance', ...(limit ? { max_single_trade_usd: limit } : {}) } })] });
}

const underRun = (tool: string, params: Record<string, unknown>) => judgeRunOrder({ threadId: 'th-1', toolName: tool, params })?.action ?? 'passes';

beforeEach(() => {
  setRunDriverLoader(async () => ({ start: vi.fn(), stop: vi.fn() }) as RunDriver);
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true, killSwitchOn: false, killSwitchKnown: true, stoppedExchanges: {} });
  // ETH at 3,000 dollars, BTC at 60,000.
  prices({ 'ETH/USDT': 3000, 'BTC/USD': 60_000 });
  account([]);
});

afterEach(() => {
  resetUserStores();
  useLiveSocket.setState({ accounts: {} });
  useLivePrices.setState({ prices: {} });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the table knows every tool of the agent', () => {
  it.each(ALL_TOOLS)('%s', (tool) => {
    expect(toolRow(tool)).toBeDefined();
  });

  // $30,000 and $30 of ETH, with a price at the market so every reading values them alike.
  const big = { symbol: 'ETH/USDT', side: 'buy', qty: 10, price: 3000, active: true };
  const small = { ...big, qty: 0.01 };

  it.each<[string, readonly string[], (tool: string) => void]>([
    ['tools that only read are accepted at once and pass a run', READS, (tool) => {
      expect(classifyTier(tool, big, config())).toBe('low');
      runWithLimit(500);
      expect(underRun(tool, big)).toBe('passes');
    }],
    ['tools that move money out are critical and declined under any run', MONEY_OUT, (tool) => {
      expect(classifyTier(tool, {}, config())).toBe('critical');
      runWithLimit(undefined);
      expect(underRun(tool, {})).toBe('decline');
    }],
    ['tools that cancel wait for a card and pass a run, trading nothing', CANCELS, (tool) => {
      expect(['medium', 'high']).toContain(classifyTier(tool, {}, config()));
      runWithLimit(500);
      expect(underRun(tool, {})).toBe('passes');
    }],
    ['tools whose amount is not bounded wait for a card and are declined under a trade limit', UNBOUNDED, (tool) => {
      expect(['medium', 'high']).toContain(classifyTier(tool, {}, config()));
      runWithLimit(500);
      expect(underRun(tool, small)).toBe('decline');
      runWithLimit(undefined);
      expect(underRun(tool, small)).toBe('passes');
    }],
    ['tools that trade are valued: declined above a run\'s limit, high above the threshold', TRADES, (tool) => {
      // close_all_positions trades the positions held: one of 10 ETH.
      account([{ symbol: 'ETH/USDT', side: 'buy', qty: 10, avg_price: 2900 }]);
      expect(classifyTier(tool, big, config())).toBe('high');
      runWithLimit(500);
      expect(underRun(tool, big)).toBe('decline');
      if (tool !== 'close_all_positions') {
        expect(classifyTier(tool, small, config())).toBe('medium');
        expect(underRun(tool, small)).toBe('passes');
      }
    }],
  ])('%s', (_name, tools, check) => {
    for (const tool of tools) {
      try {
        check(tool);
      } catch (err) {
        throw new Error(`${tool}: ${String(err)}`);
      }
    }
  });

  it('the kill switch: arming it passes a run, releasing it is high and declined under any run', () => {
    runWithLimit(undefined);
    expect(underRun(KILL_SWITCH, { active: true })).toBe('passes');
    expect(underRun(KILL_SWITCH, { active: false })).toBe('decline');
    expect(classifyTier(KILL_SWITCH, { active: false }, config())).toBe('high');
  });

  it('reads the account again after every tool that changes it, not after one that only reads', () => {
    expect(REFRESHED.filter((tool) => !changesAccount(tool))).toEqual([]);
    expect(READS.filter((tool) => changesAccount(tool))).toEqual([]);
    expect(changesAccount('a_tool_nobody_knows')).toBe(true);
  });
});

describe('a tool the table does not know is the worst kind', () => {
  it.each<[string, Record<string, unknown>]>([
    ['Buy ETH', { symbol: 'ETH/USDT', qty: 0.01 }],
    ['a_tool_nobody_knows', {}],
    ['', {}],
  ])('"%s" is critical and waits for the user', (tool, params) => {
    expect(judgeTier(tool, params, config())).toEqual({ tier: 'critical', hold: 'unknown_tool' });
    runWithLimit(undefined);
    expect(underRun(tool, params)).toBe('decline');
  });

  it('a display title of a known tool is that tool', () => {
    const params = { symbol: 'ETH/USDT', qty: 10, take_profit: 3300 };
    expect(judgeTier('Set Take-Profit', params, config())).toEqual(judgeTier('set_take_profit', params, config()));
    expect(judgeTier('  Close   Position ', { symbol: 'ETH/USDT', qty: 0.01 }, config())).toEqual({ tier: 'medium', hold: null });
  });
});

// The gate's tiers where protection or money moves.
describe('tiers of the tools that guard or move money', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['whitelist_address', { address: '0xabc', asset: 'USDT' }, 'critical'],
    ['set_leverage', { symbol: 'ETH/USDT', leverage: 20 }, 'medium'],
    ['cancel_conditional_order', { order_id: 'sl-1' }, 'medium'],
  ])('%s is %s', (tool, params, tier) => {
    expect(classifyTier(tool, params, config())).toBe(tier);
  });

  it('a whitelisting waits for the user as a withdrawal does, even with auto-approve', () => {
    const turn = userScope().child('turn');
    const answers: unknown[] = [];
    vi.spyOn(appServerClient, 'respondToElicitation').mockImplementation((id) => {
      answers.push(id);
      return true;
    });
    useApprovalGate.setState({ config: config({ auto_approve: true }) });
    handleElicitation(1, { threadId: 't1', message: 'ok?', _meta: { tool_title: 'whitelist_address', tool_params: { address: '0xabc' } } }, null, { scope: turn });
    expect(answers).toEqual([]);
    expect(useApprovalGate.getState().queue).toMatchObject([{ tier: 'critical', countdownMs: Infinity }]);
  });
});

describe('a run\'s trade limit judges what moves protection or exposure', () => {
  beforeEach(() => runWithLimit(500));

  // ETH at 3,000; the limit is $500.
  it.each<[string, string, Record<string, unknown>, 'decline' | 'passes']>([
    ['a $30,000 OCO', 'set_oco', { symbol: 'ETH/USDT', qty: 10, take_profit: 3300, stop_loss: 2700 }, 'decline'],
    ['a $300 OCO', 'set_oco', { symbol: 'ETH/USDT', qty: 0.1, take_profit: 3300, stop_loss: 2700 }, 'passes'],
    ['a stop-loss of 10 ETH', 'set_stop_loss', { symbol: 'ETH/USDT', qty: 10, stop_price: 2700 }, 'decline'],
    ['a stop-loss of 0.1 ETH', 'set_stop_loss', { symbol: 'ETH/USDT', qty: 0.1, stop_price: 2700 }, 'passes'],
    ['a stop-loss of a size not known', 'set_stop_loss', { symbol: 'ETH/USDT', stop_price: 2700 }, 'decline'],
    ['a trailing stop of 10 ETH', 'set_trailing_stop', { symbol: 'ETH/USDT', qty: 10, callback_rate: 1 }, 'decline'],
    ['a trailing stop of 0.1 ETH', 'set_trailing_stop', { symbol: 'ETH/USDT', qty: 0.1, callback_rate: 1 }, 'passes'],
    ['a trend strategy started', 'trend_flip_start', { symbol: 'ETH/USDT' }, 'decline'],
    ['leverage raised', 'set_leverage', { symbol: 'ETH/USDT', leverage: 20 }, 'decline'],
    ['every position closed while the positions are not known', 'close_all_positions', {}, 'decline'],
    ['a market order of $60 named in its quote', 'place_order', { symbol: 'ETH/USDT', side: 'buy', quote_amount: 60 }, 'passes'],
    ['a market order of $6,000 named in its quote', 'place_order', { symbol: 'ETH/USDT', side: 'buy', quoteOrderQty: 6000 }, 'decline'],
    ['a market order of $6,000 named in dollars', 'place_order', { symbol: 'ETH/USDT', side: 'buy', amount_usd: 6000 }, 'decline'],
    ['a small size beside a large amount spent', 'place_order', { symbol: 'ETH/USDT', side: 'buy', qty: 0.01, quote_amount: 6000 }, 'decline'],
    // A conversion naming no market is worth the amount of the asset it gives up.
    ['10 ETH converted', 'convert_asset', { from_asset: 'ETH', to_asset: 'USDT', amount: 10 }, 'decline'],
    ['60 USDT converted', 'convert_asset', { from_asset: 'usdt', to_asset: 'ETH', amount: 60 }, 'passes'],
    ['60 USDT converted, named as its quantity', 'convert_asset', { from: 'USDT', to: 'ETH', quantity: 60 }, 'passes'],
    ['a conversion of an amount not given', 'convert_asset', { from_asset: 'USDT', to_asset: 'ETH' }, 'decline'],
  ])('%s: %s', (_name, tool, params, verdict) => {
    useLiveSocket.setState({ accounts: {} });
    expect(underRun(tool, params)).toBe(verdict);
  });

  it('closing every position is worth the positions held', () => {
    account([{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }]);
    expect(underRun('close_all_positions', {})).toBe('passes');
    account([{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }, { symbol: 'BTCUSDT', side: 'sell', qty: -0.01, avg_price: 59_000 }]);
    expect(underRun('close_all_positions', {})).toBe('decline');
    // A position that cannot be read may be the large one.
    account([{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }, { side: 'buy' }]);
    expect(underRun('close_all_positions', {})).toBe('decline');
  });

  // A spot account lists no positions: the coins it holds are what a close may sell.
  it.each<[string, Array<Record<string, unknown>>, Record<string, unknown>, 'decline' | 'passes']>([
    ['$1,500 of SOL held, at its worth', [{ asset: 'SOL', free: 10, locked: 0, usd_value: 1500 }], {}, 'decline'],
    ['$150 of SOL held, at its worth', [{ asset: 'SOL', free: 1, locked: 0, usd_value: 150 }], {}, 'passes'],
    ['SOL held, part of it locked in an order', [{ asset: 'SOL', free: 1, locked: 9, usd_value: 1500 }], {}, 'decline'],
    ['SOL held without a worth or a price', [{ asset: 'SOL', free: 10, locked: 0 }], {}, 'decline'],
    ['only cash held', [{ asset: 'USDT', free: 8200, locked: 0, usd_value: 8200 }], {}, 'passes'],
    ['$1,500 of SOL held, another market named', [{ asset: 'SOL', free: 10, locked: 0, usd_value: 1500 }], { symbol: 'ETH/USDT' }, 'passes'],
    ['$1,500 of SOL held, its market named', [{ asset: 'SOL', free: 10, locked: 0, usd_value: 1500 }], { symbol: 'SOLUSDT' }, 'decline'],
    ['a balance that cannot be read', [{ asset: 'SOL', free: 'ten' }], {}, 'decline'],
  ])('closing every position of a spot account: %s', (_name, balances, named, verdict) => {
    useLiveSocket.setState({ accounts: { 'binance#testnet': { snapshot: { balances, positions: [] }, openOrders: [], feedState: 'live' } } });
    expect(underRun('close_all_positions', named)).toBe(verdict);
  });

  // SOL has no live price: the position's own current price values it, and without one it is unknown.
  it.each<[string, Record<string, unknown>, 'decline' | 'passes']>([
    ['a $150 position at its own price', { current_price: 150 }, 'passes'],
    ['a $1,500 position at its own price', { current_price: 1500 }, 'decline'],
    ['a position with a price of 0', { current_price: 0 }, 'decline'],
    ['a position without a price', {}, 'decline'],
  ])('closing every position: %s', (_name, priced, verdict) => {
    account([{ symbol: 'SOL/USDT', side: 'buy', qty: 1, avg_price: 100, ...priced }]);
    expect(underRun('close_all_positions', {})).toBe(verdict);
  });
});

// A run must be able to leave its position: a close or a change without a size is valued from what it acts on.
describe('closing or changing without a size', () => {
  beforeEach(() => runWithLimit(500));

  it.each<[string, string, Record<string, unknown>, Array<Record<string, unknown>>, Array<Record<string, unknown>>, 'decline' | 'passes']>([
    ['closing a $300 position', 'close_position', { symbol: 'ETH/USDT' }, [{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }], [], 'passes'],
    ['closing it named the venue\'s way', 'close_position', { symbol: 'ETHUSDT' }, [{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }], [], 'passes'],
    ['closing a short of $300', 'close_position', { symbol: 'ETH/USDT' }, [{ symbol: 'ETH/USDT', side: 'sell', qty: -0.1, avg_price: 2900 }], [], 'passes'],
    ['closing a $3,000 position', 'close_position', { symbol: 'ETH/USDT' }, [{ symbol: 'ETH/USDT', side: 'buy', qty: 1, avg_price: 2900 }], [], 'decline'],
    ['closing a position the account does not hold', 'close_position', { symbol: 'ETH/USDT' }, [{ symbol: 'BTC/USDT', side: 'buy', qty: 0.001, avg_price: 50_000 }], [], 'decline'],
    ['closing without naming the market', 'close_position', {}, [{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }], [], 'decline'],
    ['moving a $300 order', 'modify_order', { order_id: 'o-1', price: 3100 }, [], [{ id: 'o-1', symbol: 'ETH/USDT', side: 'buy', type: 'limit', qty: 0.1, price: 2900, status: 'open' }], 'passes'],
    ['moving a $2,900 order', 'modify_order', { order_id: 'o-1', price: 3100 }, [], [{ id: 'o-1', symbol: 'ETH/USDT', side: 'buy', type: 'limit', qty: 1, price: 2900, status: 'open' }], 'decline'],
    ['moving an order up to a large size', 'modify_order', { order_id: 'o-1', qty: 1 }, [], [{ id: 'o-1', symbol: 'ETH/USDT', side: 'buy', type: 'limit', qty: 0.1, price: 2900, status: 'open' }], 'decline'],
    ['moving an order the account does not have', 'modify_order', { order_id: 'o-2', price: 3100 }, [], [{ id: 'o-1', symbol: 'ETH/USDT', side: 'buy', type: 'limit', qty: 0.1, price: 2900, status: 'open' }], 'decline'],
    ['a stop on the $300 position', 'set_stop_loss', { symbol: 'ETH/USDT', stop_price: 2700 }, [{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }], [], 'passes'],
    // The market named as its contract: the positions it may close are valued, never left out.
    ['closing a $300 position named as its contract', 'close_position', { symbol: 'ETH-PERP' }, [{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }], [], 'passes'],
    ['closing every $3,000 position of a market named as its contract', 'close_all_positions', { symbol: 'ETH-PERP' }, [{ symbol: 'ETH/USDT', side: 'buy', qty: 1, avg_price: 2900 }], [], 'decline'],
    ['closing every $3,000 position of a market named with a mark', 'close_all_positions', { symbol: 'ETHUSDT.P' }, [{ symbol: 'ETHUSDT', side: 'buy', qty: 1, avg_price: 2900 }], [], 'decline'],
  ])('%s', (_name, tool, params, positions, orders, verdict) => {
    account(positions, orders);
    expect(underRun(tool, params)).toBe(verdict);
  });

  // The active account holds 0.1 ETH ($300), the other one 10 ETH ($30,000).
  it.each<[string, Record<string, unknown>, 'decline' | 'passes']>([
    ['the active account\'s position', {}, 'passes'],
    ['the other account\'s position, named by account_id', { account_id: 'acc-b' }, 'decline'],
    ['the other account\'s position, named by accountId', { accountId: 'acc-b' }, 'decline'],
  ])('closing %s is valued from that account', (_name, named, verdict) => {
    useTradingState.setState({ activeExchangeAccountId: 'acc-a' });
    const held = (qty: number) => ({ snapshot: { balances: [], positions: [{ symbol: 'ETH/USDT', side: 'buy', qty, avg_price: 2900 }] }, openOrders: [], feedState: 'live' });
    useLiveSocket.setState({ accounts: { 'binance#testnet#acc-a': held(0.1), 'binance#testnet#acc-b': held(10) } as never });
    expect(underRun('close_position', { symbol: 'ETH/USDT', ...named })).toBe(verdict);
    expect(underRun('close_all_positions', named)).toBe(verdict);
  });

  it('nothing is valued from an account the socket does not carry', () => {
    useLiveSocket.setState({ accounts: {} });
    expect(underRun('close_position', { symbol: 'ETH/USDT' })).toBe('decline');
  });

  it('the card shows the size and worth the limit judged', () => {
    account([{ symbol: 'ETH/USDT', side: 'buy', qty: 0.1, avg_price: 2900 }], [{ id: 'o-1', symbol: 'ETH/USDT', side: 'buy', type: 'limit', qty: 0.1, price: 2900, status: 'open' }]);
    const close = orderSummary('close_position', { symbol: 'ETH/USDT' }, { activeExchange: 'binance', connected: [] });
    expect(close).toMatchObject({ isOrder: true, quantity: 0.1, notional: 300 });
    const move = orderSummary('modify_order', { order_id: 'o-1', price: 3100 }, { activeExchange: 'binance', connected: [] });
    expect(move).toMatchObject({ isOrder: true, symbol: 'ETH/USDT', quantity: 0.1, price: 3100 });
    expect(move.notional).toBeCloseTo(310);
    const oco = orderSummary('set_oco', { symbol: 'ETH/USDT', qty: 10, take_profit: 3300, stop_loss: 2700 }, { activeExchange: 'binance', connected: [] });
    expect(oco).toMatchObject({ isOrder: true, notional: 33_000 });
    const convert = orderSummary('convert_asset', { symbol: 'ETH/USDT', amount: 0.1 }, { activeExchange: 'binance', connected: [] });
    expect(convert).toMatchObject({ isOrder: true, quantity: 0.1, notional: 300 });
  });
});

/** The gate with Auto Mode's trade limit registered, answering into `answers`, in a live turn. */
function gateWithRunLimit() {
  const gate = { answers: [] as Array<[unknown, string]>, turn: null as unknown as Scope };
  let unscreen: () => void = () => undefined;
  beforeEach(() => {
    gate.turn = userScope().child('turn');
    gate.answers.length = 0;
    vi.spyOn(appServerClient, 'respondToElicitation').mockImplementation((id, action) => {
      gate.answers.push([id, action]);
      return true;
    });
    unscreen = registerApprovalScreen((params, decline) => screenRunApproval(params, decline, () => undefined));
  });
  afterEach(() => {
    unscreen();
    noteAgentEvent('connection/closed', {});
  });
  return gate;
}

describe('a request named only by a display title, its order in the parameters', () => {
  const gate = gateWithRunLimit();
  const { answers } = gate;
  const ask = (id: number, title: string) => handleElicitation(id, {
    threadId: 'th-1', message: 'Allow?', _meta: { tool_title: title, tool_params: { symbol: 'ETH/USDT', side: 'buy', qty: 10, take_profit: 3300 } },
  }, null, { scope: gate.turn });

  it.each(['Set Take-Profit', 'Buy ETH'])('"%s" of 10 ETH under a run limited to 500 dollars, with the gate off, is declined', (title) => {
    runWithLimit(500);
    useApprovalGate.setState({ config: config({ enabled: false }) });
    ask(1, title);
    expect(answers).toEqual([[1, 'decline']]);
  });

  it('"Buy ETH" with the gate on and auto-approve waits for the user', () => {
    useApprovalGate.setState({ config: config({ auto_approve: true }) });
    ask(1, 'Buy ETH');
    expect(answers).toEqual([]);
    expect(useApprovalGate.getState().queue).toMatchObject([{ tier: 'critical', countdownMs: Infinity, holdReason: 'unknown_tool' }]);
  });
});

describe('auto-approve judges the request again when its countdown ends', () => {
  const gate = gateWithRunLimit();
  const { answers } = gate;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
    useApprovalGate.setState({ config: config({ auto_approve: true, auto_approve_countdown_s: 3 }) });
  });

  // 4 ETH at 0.05 BTC: 0.2 BTC, $12,000 while BTC's dollar price is known.
  const coinOrder = { symbol: 'ETH/BTC', side: 'buy', type: 'limit', qty: 4, price: 0.05 };
  const ask = (id: number, order: Record<string, unknown>) => {
    noteAgentEvent('item/started', { threadId: 'th-1', itemId: `i${id}`, item: { id: `i${id}`, type: 'mcpToolCall', tool: 'place_order', arguments: order } });
    handleElicitation(id, { threadId: 'th-1', message: 'Allow?', _meta: { tool_title: 'place_order', tool_params: order } }, null, { scope: gate.turn });
    showApproval(approvalKey(id));
  };

  it.each<[string, () => void, Array<[unknown, string]>, Record<string, unknown> | null]>([
    ['nothing changed: it approves itself', () => undefined, [[1, 'accept']], null],
    ['its quote\'s dollar price gone: it waits for the user', () => prices({ 'ETH/USDT': 3000 }), [], { countdownMs: Infinity, holdReason: 'worth_unknown' }],
    ['auto-approve turned off: it waits for the user', () => useApprovalGate.setState({ config: config({ auto_approve: false }) }), [], { countdownMs: Infinity }],
    ['a run with a smaller trade limit started: it is declined', () => runWithLimit(500), [[1, 'decline']], null],
  ])('%s', (_name, meanwhile, expected, queued) => {
    ask(1, coinOrder);
    expect(useApprovalGate.getState().queue).toMatchObject([{ countdownMs: 3000 }]);
    vi.advanceTimersByTime(1000);
    meanwhile();
    vi.advanceTimersByTime(2500);
    expect(answers).toEqual(expected);
    if (queued) expect(useApprovalGate.getState().queue).toMatchObject([queued]);
    else expect(useApprovalGate.getState().queue).toEqual([]);
    // Held, it never approves itself later.
    vi.advanceTimersByTime(60_000);
    expect(answers).toEqual(expected);
  });
});
