// The bridge's desktop path against the fake shell: command names, camelCase keys, results and
// error texts, the back-offs, and the operations with steps of their own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../src/core/bridge';
import { useAccountCurrencies } from '../src/core/venues';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});

afterEach(() => {
  vi.useRealTimers();
});

const RUN = { id: 'r1', started_at_ms: 1, phase: 'running' };

const ORDER = { id: 'o', symbol: 'BTC/USDT', side: 'buy', type: 'limit', qty: 1, price: 100, status: 'open', timestamp_ms: 1 };
const POSITION = { symbol: 'BTC', side: 'long', qty: 1, avg_price: 100 };
const TRADE = { id: 't', symbol: 'BTC/USDT', side: 'buy', qty: 1, price: 100, timestamp_ms: Date.UTC(2026, 11, 17) };
const MOVE = { id: 'x', type: 'deposit', amount: 5, timestamp_ms: Date.UTC(2026, 11, 17) };
const PAPER_POSITION = { exchange: 'okx', symbol: 'ETH', qty: 1, avg_price: 100, opened_at_ms: 1 };
const CONDITIONAL = { id: 1, exchange: 'okx', symbol: 'ETH', side: 'sell', qty: 1, order_type: 'stop_loss', trigger_price: 90, created_at_ms: 1 };
const fill = (id: number, exchange: string) => ({
  id, exchange, symbol: 'ETH', side: 'buy', qty: 1, price: 100, fee_usd: 0, timestamp_ms: 1, paper_mode: true, trigger_type: null, thesis: null,
});

// [export, call, command, arguments the shell receives, the shell's result, what the export resolves]
const RULES = { scope_key: 'okx', rules: 'r', updated_at_ms: 5 };
const passThrough: Array<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown, unknown]> = [
  ['getTradingConfig', () => bridge.getTradingConfig(), 'trading_config', {}, { paper_mode: false }, { paper_mode: false }],
  ['setActiveExchange', () => bridge.setActiveExchange('okx', 'a1'), 'set_active_exchange', { exchange: 'okx', accountId: 'a1' }, 'okx', 'okx'],
  ['setActiveExchange without account', () => bridge.setActiveExchange('okx', ''), 'set_active_exchange', { exchange: 'okx', accountId: null }, 'okx', 'okx'],
  ['setPaperMode', () => bridge.setPaperMode(false), 'set_paper_mode', { paperMode: false }, false, false],
  ['getLiveOpenOrders', () => bridge.getLiveOpenOrders('okx', true, 'a1'), 'live_open_orders', { exchange: 'okx', testnet: true, accountId: 'a1' }, [ORDER], [ORDER]],
  ['getLivePositions', () => bridge.getLivePositions('okx'), 'live_positions', { exchange: 'okx', testnet: false, accountId: null }, [POSITION], [POSITION]],
  ['getLiveRecentTrades', () => bridge.getLiveRecentTrades('okx'), 'live_recent_trades', { exchange: 'okx', limit: 20, testnet: false, accountId: null }, [TRADE], [TRADE]],
  ['getLiveRecentTrades with limit', () => bridge.getLiveRecentTrades('okx', 5, true, 'a'), 'live_recent_trades', { exchange: 'okx', limit: 5, testnet: true, accountId: 'a' }, [], []],
  ['getLiveActivity', () => bridge.getLiveActivity('okx'), 'live_activity', { exchange: 'okx', limit: 100, testnet: false, accountId: null }, [MOVE], [MOVE]],
  ['clearAccountCache', () => bridge.clearAccountCache('okx', false), 'clear_account_cache', { exchange: 'okx', testnet: false, accountId: null }, null, undefined],
  ['clearAccountCache of all', () => bridge.clearAccountCache(), 'clear_account_cache', { exchange: null, testnet: null, accountId: null }, null, undefined],
  ['getEquityHistory', () => bridge.getEquityHistory(), 'equity_history', { days: 30, exchange: null }, [{ timestamp_ms: 1, equity_usd: 1 }], [{ timestamp_ms: 1, equity_usd: 1 }]],
  ['getEquityHistory for one exchange', () => bridge.getEquityHistory(7, 'okx'), 'equity_history', { days: 7, exchange: 'okx' }, [], []],
  ['recordEquitySnapshot', () => bridge.recordEquitySnapshot(), 'record_equity_snapshot', { exchange: null }, null, undefined],
  ['getEquitySnapshot', () => bridge.getEquitySnapshot(), 'risk_equity_snapshot', {}, { cash_usd: 5, position_notional_usd: 0, total_equity_usd: 5, position_count: 0, exposure_pct_of_capital: 0 }, { cash_usd: 5, position_notional_usd: 0, total_equity_usd: 5, position_count: 0, exposure_pct_of_capital: 0 }],
  ['listPositions', () => bridge.listPositions(), 'broker_list_positions', {}, [PAPER_POSITION], [PAPER_POSITION]],
  ['recentFills', () => bridge.recentFills(), 'broker_recent_fills', { limit: 50 }, [], []],
  ['listConditionalOrders', () => bridge.listConditionalOrders(), 'list_conditional_orders', {}, [CONDITIONAL], [CONDITIONAL]],
  ['killSwitchStatus', () => bridge.killSwitchStatus(), 'risk_kill_switch_status', {}, { active: true }, { active: true, reason: null, set_at_ms: null }],
  ['setKillSwitch', () => bridge.setKillSwitch(true), 'risk_set_kill_switch', { active: true, reason: null }, { active: true }, { active: true, reason: null, set_at_ms: null }],
  ['setKillSwitch with reason', () => bridge.setKillSwitch(false, 'done'), 'risk_set_kill_switch', { active: false, reason: 'done' }, { active: false }, { active: false, reason: null, set_at_ms: null }],
  ['godModeStatus', () => bridge.godModeStatus(), 'risk_god_mode_status', {}, { active: false }, { active: false, reason: '', expires_at_ms: null, expires_in_seconds: 0 }],
  ['activateGodMode', () => bridge.activateGodMode(15), 'risk_activate_god_mode', { durationMinutes: 15 }, { active: true }, { active: true, reason: '', expires_at_ms: null, expires_in_seconds: 0 }],
  ['deactivateGodMode', () => bridge.deactivateGodMode(), 'risk_deactivate_god_mode', {}, { active: false }, { active: false, reason: '', expires_at_ms: null, expires_in_seconds: 0 }],
  ['stopInsomniaRun', () => bridge.stopInsomniaRun('r1'), 'insomnia_stop', { runId: 'r1' }, null, undefined],
  ['insomniaInboxSend', () => bridge.insomniaInboxSend('r1', 'hi'), 'insomnia_inbox_send', { runId: 'r1', message: 'hi' }, null, undefined],
  ['getInsomniaStatus', () => bridge.getInsomniaStatus('r1'), 'insomnia_status', { runId: 'r1' }, null, null],
  ['getInsomniaLogSize', () => bridge.getInsomniaLogSize('r1'), 'insomnia_log_size', { runId: 'r1' }, 42, 42],
  ['readInsomniaLog', () => bridge.readInsomniaLog('r1', 10), 'insomnia_read_log', { runId: 'r1', offset: 10 }, ['abc', 13], ['abc', 13]],
  ['saveInsomniaRun', () => bridge.saveInsomniaRun(RUN), 'insomnia_run_save', { run: RUN }, null, undefined],
  ['listInsomniaRuns', () => bridge.listInsomniaRuns(), 'insomnia_run_list', { limit: 50 }, [RUN], [RUN]],
  ['clearInsomniaRuns', () => bridge.clearInsomniaRuns(), 'insomnia_run_clear', {}, null, undefined],
  ['getLocalInsomniaTicks', () => bridge.getLocalInsomniaTicks('r1', 7), 'insomnia_local_ticks', { runId: 'r1', after: 7 }, [{ tick: 8 }], [{ tick: 8 }]],
  ['listMemories', () => bridge.listMemories(), 'list_all_memories', { category: null, limit: null, exchange: null, accountId: null }, [], []],
  ['listMemories filtered', () => bridge.listMemories('insight', 5, 'okx', 'a1'), 'list_all_memories', { category: 'insight', limit: 5, exchange: 'okx', accountId: 'a1' }, [], []],
  ['getLocalAgentRules', () => bridge.getLocalAgentRules(), 'get_agent_rules', { scopeKey: null }, RULES, RULES],
  ['saveLocalAgentRules', () => bridge.saveLocalAgentRules('be careful', 'okx'), 'save_agent_rules', { rules: 'be careful', scopeKey: 'okx' }, { ...RULES, rules: 'be careful' }, { ...RULES, rules: 'be careful' }],
  ['listAllLocalAgentRules', () => bridge.listAllLocalAgentRules(), 'list_all_agent_rules', {}, [RULES], [RULES]],
  ['getThreadMessages', () => bridge.getThreadMessages('t/1?x'), 'api_get', { path: '/state/threads/t%2F1%3Fx/messages' }, { messages: [1] }, [1]],
  ['syncPull', () => bridge.syncPull(), 'sync_pull', {}, 'pull complete', 'pull complete'],
  ['syncPush', () => bridge.syncPush(), 'sync_push', {}, 'push complete', 'push complete'],
  ['apiPost', () => bridge.apiPost('state/x', { a: 1 }), 'api_post', { path: '/state/x', body: { a: 1 } }, { ok: true }, { ok: true }],
  ['apiPost with no body', () => bridge.apiPost('/state/x'), 'api_post', { path: '/state/x', body: {} }, { ok: true }, { ok: true }],
  ['stopCloudMt5', () => bridge.stopCloudMt5('exness', 'demo'), 'api_post', { path: '/cloud-mt5/stop', body: { exchange: 'exness', mode: 'demo' } }, { ok: true }, { ok: true }],
  ['getCloudMt5Status', () => bridge.getCloudMt5Status(), 'api_get', { path: '/cloud-mt5/status' }, { ok: true, active: true, workers: [] }, { ok: true, active: true, workers: [] }],
  ['getLiveExchangeSnapshots', () => bridge.getLiveExchangeSnapshots('okx', 7, true, 'a/1'), 'api_get', { path: '/exchanges/okx/snapshots?days=7&testnet=true&accountId=a%2F1' }, { snapshots: [{ ts: '1970-01-01T00:00:01Z', total_usd: '5' }] }, [{ ts: '1970-01-01T00:00:01Z', total_usd: 5, timestamp_ms: 1000 }]],
  ['getLiveEntryPrice', () => bridge.getLiveEntryPrice('okx', 'BTC/USDT'), 'api_get', { path: '/exchanges/okx/entry-price?symbol=BTC%2FUSDT&testnet=false' }, { avg_entry_price: '101.5' }, 101.5],
  ['getLiveEntryPrices', () => bridge.getLiveEntryPrices('okx', ['btc', 'eth'], true), 'api_get', { path: '/exchanges/okx/entry-prices?symbols=btc%2Ceth&testnet=true' },
    { entries: { btc: { avg_entry_price: 10 }, eth: { avg_entry_price: 0 }, sol: { avg_entry_price: 'x' } } }, { BTC: 10 }],
  ['getMarkPrices', () => bridge.getMarkPrices(['BTC/USD']), 'get_mark_prices', { symbols: ['BTC/USD'] }, [{ symbol: 'BTC/USD', price: 5, timestamp_ms: 1 }], [{ symbol: 'BTC/USD', price: 5, timestamp_ms: 1 }]],
];

describe('desktop path', () => {
  it.each(passThrough)('%s invokes its command with its keys', async (_name, call, command, args, reply, expected) => {
    shell.handle(command, () => reply);
    await expect(call()).resolves.toEqual(expected);
    expect(shell.calls).toEqual([{ command, args }]);
  });

  it('starts an Auto Mode run with the camelCase keys of the snake_case parameters', async () => {
    shell.handle('insomnia_start', () => 'run-7');
    const runId = await bridge.startInsomniaRun({
      target_equity: 12000, target_pct: 5, time_limit: '2h', max_iterations: 40, operator_context: 'calm',
      exchange: 'okx', cash_mode: 'test', origin_session_id: 's1', max_loss_usd: 100, max_exposure_usd: 900, max_single_trade_usd: 50,
    });
    expect(runId).toBe('run-7');
    expect(shell.calls[0]?.args).toEqual({
      targetEquity: 12000, targetPct: 5, timeLimit: '2h', maxIterations: 40, operatorContext: 'calm', exchange: 'okx',
      cashMode: 'test', originSessionId: 's1', maxLossUsd: 100, maxExposureUsd: 900, maxSingleTradeUsd: 50,
    });
  });

  // Changing operations reject with the shell's text unchanged; reading ones fall back to a neutral value.
  const rejecting: Array<[string, () => Promise<unknown>, string]> = [
    ['getTradingConfig', () => bridge.getTradingConfig(), 'trading_config'],
    ['setActiveExchange', () => bridge.setActiveExchange('okx'), 'set_active_exchange'],
    ['getEquityHistory', () => bridge.getEquityHistory(), 'equity_history'],
    ['getEquitySnapshot', () => bridge.getEquitySnapshot(), 'risk_equity_snapshot'],
    ['recentFills', () => bridge.recentFills(), 'broker_recent_fills'],
    ['fillsByExchange', () => bridge.fillsByExchange('okx'), 'broker_recent_fills'],
    ['setKillSwitch', () => bridge.setKillSwitch(true), 'risk_set_kill_switch'],
    ['activateGodMode', () => bridge.activateGodMode(5), 'risk_activate_god_mode'],
    ['startInsomniaRun', () => bridge.startInsomniaRun({}), 'insomnia_start'],
    ['readInsomniaLog', () => bridge.readInsomniaLog('r', 0), 'insomnia_read_log'],
    ['listMemories', () => bridge.listMemories(), 'list_all_memories'],
    ['syncPush', () => bridge.syncPush(), 'sync_push'],
    ['apiPost', () => bridge.apiPost('/x'), 'api_post'],
    ['getLiveExchangeAccount', () => bridge.getLiveExchangeAccount('okx'), 'live_exchange_account'],
  ];
  it.each(rejecting)('%s rejects with the shell error text', async (_name, call, command) => {
    shell.handle(command, () => {
      throw `${command}: disk I/O error`;
    });
    await expect(call()).rejects.toBe(`${command}: disk I/O error`);
  });

  const neutral: Array<[string, () => Promise<unknown>, string, unknown]> = [
    ['getLiveOpenOrders', () => bridge.getLiveOpenOrders('okx'), 'live_open_orders', []],
    ['getLivePositions', () => bridge.getLivePositions('okx'), 'live_positions', []],
    ['getLiveRecentTrades', () => bridge.getLiveRecentTrades('okx'), 'live_recent_trades', []],
    ['getLiveActivity', () => bridge.getLiveActivity('okx'), 'live_activity', []],
    ['getLiveEntryPrice', () => bridge.getLiveEntryPrice('okx', 'BTC'), 'api_get', null],
    ['getLiveEntryPrices', () => bridge.getLiveEntryPrices('okx', ['BTC']), 'api_get', {}],
    ['getLiveExchangeSnapshots', () => bridge.getLiveExchangeSnapshots('okx'), 'api_get', []],
    ['getThreadMessages', () => bridge.getThreadMessages('t'), 'api_get', []],
    ['listConditionalOrders', () => bridge.listConditionalOrders(), 'list_conditional_orders', []],
    ['getLocalInsomniaTicks', () => bridge.getLocalInsomniaTicks('r', 0), 'insomnia_local_ticks', []],
    ['getLocalAgentRules', () => bridge.getLocalAgentRules(), 'get_agent_rules', null],
    ['saveLocalAgentRules', () => bridge.saveLocalAgentRules('x'), 'save_agent_rules', null],
    ['listAllLocalAgentRules', () => bridge.listAllLocalAgentRules(), 'list_all_agent_rules', []],
    ['clearAccountCache', () => bridge.clearAccountCache(), 'clear_account_cache', undefined],
    ['getCloudMt5Status', () => bridge.getCloudMt5Status(), 'api_get', { ok: false, active: false, workers: [] }],
    ['stopCloudMt5', () => bridge.stopCloudMt5('exness', 'live'), 'api_post', { ok: false, error: 'backend said no' }],
    ['provisionCloudMt5', () => bridge.provisionCloudMt5('exness', '1', 'p', 's', 'demo'), 'api_post', { ok: false, error: 'backend said no' }],
  ];
  it.each(neutral)('%s falls back to a neutral value when the shell fails', async (_name, call, command, expected) => {
    shell.handle(command, () => {
      throw 'backend said no';
    });
    await expect(call()).resolves.toEqual(expected);
  });

  it.each([
    ['getExchangePortfolio', () => bridge.getExchangePortfolio('okx'), 'exchange_portfolio', { exchange: 'okx' }],
  ])('%s reaches a command the shell does not have', async (_name, call, command, args) => {
    await expect(call()).rejects.toBe(`Command ${command} not found`);
    expect(shell.calls).toEqual([{ command, args }]);
  });

  it('keeps only the fills of the exchange asked for', async () => {
    shell.handle('broker_recent_fills', () => [fill(1, 'okx'), fill(2, 'OKX'), fill(3, 'kraken')]);
    expect(await bridge.fillsByExchange('okx')).toEqual([fill(1, 'okx')]);
    expect(shell.calls[0]?.args).toEqual({ limit: 500 });
  });

  it('sends the provisioning body without an empty account and with the platform only when given', async () => {
    shell.handle('api_post', () => ({ ok: true }));
    await bridge.provisionCloudMt5('exness', '123', 'pw', 'Exness-Real', 'live', '', 'mt4');
    await bridge.provisionCloudMt5('exness', '123', 'pw', 'Exness-Real', 'demo', 'acc 1');
    expect(shell.calls.map((c) => c.args)).toEqual([
      { path: '/cloud-mt5/provision', body: { exchange: 'exness', mt5_login: '123', mt5_password: 'pw', mt5_server: 'Exness-Real', mode: 'live', platform: 'mt4' } },
      { path: '/cloud-mt5/provision', body: { exchange: 'exness', mt5_login: '123', mt5_password: 'pw', mt5_server: 'Exness-Real', mode: 'demo', accountId: 'acc 1' } },
    ]);
  });
});

describe('live account summary', () => {
  it.each([
    ['the estimate as a number', { total_usd_estimate: '42.5' }, 42.5],
    ['total_usd when the estimate is missing', { total_usd: '12.5' }, 12.5],
    ['0 without either', { balances: [] }, 0],
    ['unknown (null), never 0, for a value that is no number', { total_usd_estimate: 'n/a', total_usd: 5 }, null],
    ['unknown (null) for a number out of bounds', { total_usd_estimate: 1e300 }, null],
  ])('total_usd_estimate is %s', async (_case, reply, total) => {
    shell.handle('live_exchange_account', () => reply);
    expect((await bridge.getLiveExchangeAccount('okx'))?.total_usd_estimate).toBe(total);
  });

  it('records the account currency the summary reports', async () => {
    shell.handle('live_exchange_account', () => ({ balances: [], currency: 'eur' }));
    await bridge.getLiveExchangeAccount('exness', true, 'acc9');
    expect(useAccountCurrencies.getState().currencies['exness:demo:acc9']).toBe('EUR');
  });
});

describe('"connecting" back-off', () => {
  let fresh: typeof bridge;

  beforeEach(async () => {
    vi.resetModules();
    fresh = await import('../src/core/bridge');
    vi.useFakeTimers({ now: 1_000_000 });
  });

  it('steps 10 s, 20 s ... and answers null without a call meanwhile', async () => {
    shell.handle('live_exchange_account', () => {
      throw 'connecting: session starting';
    });
    await expect(fresh.getLiveExchangeAccount('okx', true)).resolves.toBeNull();
    vi.advanceTimersByTime(3_000);
    await expect(fresh.getLiveExchangeAccount('OKX', true, 'default')).resolves.toBeNull();
    expect(shell.calls).toHaveLength(1);
    vi.advanceTimersByTime(7_000);
    await fresh.getLiveExchangeAccount('okx', true);
    expect(shell.calls).toHaveLength(2);
    vi.advanceTimersByTime(19_999);
    await fresh.getLiveExchangeAccount('okx', true);
    expect(shell.calls).toHaveLength(2);
    vi.advanceTimersByTime(1);
    await fresh.getLiveExchangeAccount('okx', true);
    expect(shell.calls).toHaveLength(3);
  });

  it('is cleared by a successful summary and shared by open orders and positions', async () => {
    let connecting = true;
    shell.handle('live_exchange_account', () => {
      if (connecting) throw 'Connecting to broker';
      return { balances: [] };
    });
    shell.handle('live_open_orders', () => []);
    shell.handle('live_positions', () => []);
    await fresh.getLiveExchangeAccount('exness', false, 'a1');
    expect(await fresh.getLiveOpenOrders('exness', false, 'a1')).toEqual([]);
    expect(await fresh.getLivePositions('exness', false, 'a1')).toEqual([]);
    expect(shell.calls.map((c) => c.command)).toEqual(['live_exchange_account']);

    vi.advanceTimersByTime(10_000);
    connecting = false;
    await fresh.getLiveExchangeAccount('exness', false, 'a1');
    connecting = true;
    await fresh.getLiveExchangeAccount('exness', false, 'a1');
    vi.advanceTimersByTime(10_000);
    await fresh.getLiveOpenOrders('exness', false, 'a1');
    // Back at the first step: 10 s, not 20 s.
    expect(shell.calls.map((c) => c.command)).toEqual(['live_exchange_account', 'live_exchange_account', 'live_exchange_account', 'live_open_orders']);
  });

  it('is not taken for other errors, which reject', async () => {
    shell.handle('live_exchange_account', () => {
      throw 'reconnecting later';
    });
    await expect(fresh.getLiveExchangeAccount('okx')).rejects.toBe('reconnecting later');
    await expect(fresh.getLiveExchangeAccount('okx')).rejects.toBe('reconnecting later');
    expect(shell.calls).toHaveLength(2);
  });
});

describe('daily P&L back-off', () => {
  let fresh: typeof bridge;
  const NONE = { pnl_usd: null, method: 'unavailable', net_transfers_usd: 0 };

  beforeEach(async () => {
    vi.resetModules();
    fresh = await import('../src/core/bridge');
    vi.useFakeTimers({ now: 5_000_000 });
  });

  it('waits 0, 2 and 4 minutes after failures, an hour when unsupported, and forgets on success', async () => {
    const replies: Array<() => unknown> = [];
    shell.handle('api_get', () => (replies.shift() ?? (() => ({ pnl_usd: 3 })))());
    const fail = () => {
      throw 'HTTP 500';
    };
    const calls = () => shell.calls.length;

    replies.push(fail, fail);
    expect(await fresh.getLiveDailyPnl('okx')).toEqual(NONE);
    expect(await fresh.getLiveDailyPnl('okx')).toEqual(NONE);
    expect(calls()).toBe(2);
    vi.advanceTimersByTime(119_999);
    await fresh.getLiveDailyPnl('okx');
    expect(calls()).toBe(2);
    vi.advanceTimersByTime(1);
    replies.push(fail);
    await fresh.getLiveDailyPnl('okx');
    expect(calls()).toBe(3);
    vi.advanceTimersByTime(239_999);
    await fresh.getLiveDailyPnl('okx');
    expect(calls()).toBe(3);
    vi.advanceTimersByTime(1);
    replies.push(() => {
      throw 'not_implemented for this venue';
    });
    await fresh.getLiveDailyPnl('okx');
    vi.advanceTimersByTime(59 * 60_000);
    await fresh.getLiveDailyPnl('okx');
    expect(calls()).toBe(4);
    vi.advanceTimersByTime(60_000);
    expect(await fresh.getLiveDailyPnl('okx')).toEqual({ ...NONE, pnl_usd: 3 });
    expect(await fresh.getLiveDailyPnl('okx')).toEqual({ ...NONE, pnl_usd: 3 });
    expect(calls()).toBe(6);
    expect(shell.calls[0]?.args).toEqual({ path: '/exchanges/okx/daily-pnl?testnet=false' });
  });

  it('counts a reply without pnl_usd as a failure', async () => {
    shell.handle('api_get', () => ({ error: 'nope' }));
    await fresh.getLiveDailyPnl('okx', true, 'a1');
    await fresh.getLiveDailyPnl('okx', true, 'a1');
    await fresh.getLiveDailyPnl('okx', true, 'a1');
    expect(shell.calls.map((c) => c.args)).toEqual([
      { path: '/exchanges/okx/daily-pnl?testnet=true&accountId=a1' },
      { path: '/exchanges/okx/daily-pnl?testnet=true&accountId=a1' },
    ]);
  });
});

describe('deleteMemory', () => {
  it('deletes locally, then in the cloud through the shell with the cloud id the shell returned', async () => {
    shell.handle('delete_memory', () => 'cloud-9');
    shell.handle('api_post', () => ({ ok: true }));
    expect(await bridge.deleteMemory(4)).toBe(true);
    expect(shell.calls).toEqual([
      { command: 'delete_memory', args: { memoryId: 4 } },
      { command: 'api_post', args: { path: '/state/push-memories', body: { ops: [{ type: 'delete', cloud_id: 'cloud-9' }] } } },
    ]);
  });

  it('prefers the given cloud id and sends nothing without one', async () => {
    shell.handle('delete_memory', () => 'cloud-9');
    shell.handle('api_post', () => ({ ok: true }));
    await bridge.deleteMemory(4, 'given');
    expect(shell.calls[1]?.args).toMatchObject({ body: { ops: [{ type: 'delete', cloud_id: 'given' }] } });
    shell.handle('delete_memory', () => null);
    expect(await bridge.deleteMemory(5)).toBe(true);
    expect(shell.calls).toHaveLength(3);
  });

  it('resolves false and sends nothing when the local delete fails; a cloud failure is only logged', async () => {
    shell.handle('delete_memory', () => {
      throw 'no such memory';
    });
    expect(await bridge.deleteMemory(4, 'c')).toBe(false);
    expect(shell.calls).toHaveLength(1);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    shell.handle('delete_memory', () => 'c');
    shell.handle('api_post', () => {
      throw 'not signed in';
    });
    expect(await bridge.deleteMemory(4)).toBe(true);
    expect(warn).toHaveBeenCalledWith('[deleteMemory] failed to delete from cloud:', 'not signed in');
    warn.mockRestore();
  });
});

describe('waitForMt5Ready', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
  });

  function replies(...list: unknown[]) {
    shell.handle('api_get', () => (list.length > 1 ? list.shift() : list[0]));
  }

  it('polls every 2 s from 2 s on, reports progress, and resolves true when ready', async () => {
    replies({ status: 'booting' }, {}, { ready: true });
    const progress: Array<[string, number]> = [];
    const done = bridge.waitForMt5Ready('exness', 'demo', 60_000, 'a 1', (s, ms) => progress.push([s, ms]));
    await vi.advanceTimersByTimeAsync(1_999);
    expect(shell.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(4_001);
    await expect(done).resolves.toBe(true);
    expect(progress).toEqual([['booting', 2_000], ['booting', 4_000]]);
    expect(shell.calls[0]?.args).toEqual({ path: '/cloud-mt5/ready?exchange=exness&mode=demo&accountId=a%201' });
  });

  it.each([
    ['refused credentials', { status: 'auth_failed', message: 'wrong password', reason: 'invalid login' }, { code: 'auth_failed', message: 'wrong password', reason: 'invalid login' }],
    ['invalid_credentials error', { error: 'invalid_credentials' }, { code: 'auth_failed', message: 'auth_failed' }],
    ['a failed terminal', { status: 'failed', error: 'server_not_found' }, { code: 'server_not_found' }],
    ['a stopped terminal', { status: 'failed' }, { code: 'mt_stopped' }],
  ])('rejects on %s', async (_case, reply, error) => {
    replies(reply);
    const done = bridge.waitForMt5Ready('exness', 'live', 60_000);
    const check = expect(done).rejects.toMatchObject({ name: 'Mt5ConnectError', ...error });
    await vi.advanceTimersByTimeAsync(2_000);
    await check;
  });

  it.each([
    ['broker_unreachable until the deadline', 'broker_unreachable', 'reject'],
    ['any other status', 'provisioning', 'false'],
  ])('after %s it settles as %s', async (_case, status, outcome) => {
    replies({ status });
    const done = bridge.waitForMt5Ready('exness', 'live', 10_000);
    const check = outcome === 'reject'
      ? expect(done).rejects.toMatchObject({ code: 'broker_unreachable' })
      : expect(done).resolves.toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    await check;
    expect(shell.calls).toHaveLength(5);
  });
});

describe('openUrl', () => {
  it.each([
    ['https://orbeline.app/help', true],
    ['http://example.com', true],
    ['mailto:support@orbeline.app', true],
    ['javascript:alert(1)', false],
    ['JAVASCRIPT:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,<script>1</script>', false],
    ['not a url', false],
  ])('%s is opened: %s', async (url, opened) => {
    shell.handle('open_external_url', () => null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    bridge.openUrl(url);
    await Promise.resolve();
    expect(shell.calls).toEqual(opened ? [{ command: 'open_external_url', args: { url } }] : []);
    expect(warn).toHaveBeenCalledTimes(opened ? 0 : 1);
    warn.mockRestore();
  });

  it('logs a failure of the shell without throwing', async () => {
    shell.handle('open_external_url', () => {
      throw 'could not open browser: no handler';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    bridge.openUrl('https://orbeline.app');
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[openUrl] failed:', 'could not open browser: no handler'), WAIT);
    warn.mockRestore();
  });
});
