import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  agentItemText, buildCheckPrompt, parseRunSummary, runDeadline, runEndReason, runLossReason, runRiskLimitsBlock, wakeDelayMs,
} from '../src/automode/engine';
import { driverSettled, useAutoEngineStatus, useAutoRunStore } from '../src/automode/runStore';
import type { AutoRun } from '../src/automode/types';
import { useTradingState } from '../src/core/tradingState';
import { engineHarness, makeRun, T0 } from './support/autoMode';
import { deferred } from './support/deferred';

const MIN = 60_000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearInterval', 'clearTimeout', 'Date'] });
  vi.setSystemTime(T0);
  useTradingState.setState({ activeExchange: 'binance', paperMode: true });
});

afterEach(() => {
  useAutoRunStore.setState(useAutoRunStore.getInitialState(), true);
  vi.useRealTimers();
});

/** The engine driving the first of these runs, its first check begun. */
async function startedEngine(...runs: AutoRun[]) {
  const h = engineHarness();
  h.put(...runs);
  h.engine.start(h.run());
  await vi.advanceTimersByTimeAsync(0);
  return h;
}

describe('wake delay', () => {
  const hour = { time_limit_ms: 60 * MIN };
  it.each([
    ['no wake block', 'done', {}, 0, 120_000],
    ['a wake of 5 is raised to the shortest', '<wake_in_secs>5</wake_in_secs>', {}, 0, 30_000],
    ['a wake of 900 is cut to the longest', '<wake_in_secs> 900 </wake_in_secs>', {}, 0, 600_000],
    ['a wake of 0 takes the default', '<wake_in_secs>0</wake_in_secs>', {}, 0, 120_000],
    ['a wake too large to read takes the default', `<wake_in_secs>${'9'.repeat(400)}</wake_in_secs>`, {}, 0, 120_000],
    ['12 minutes left: the ceiling is 120 s', '<wake_in_secs>300</wake_in_secs>', hour, 48 * MIN, 120_000],
    ['under 3 minutes left: always 30 s', '<wake_in_secs>300</wake_in_secs>', hour, 58 * MIN, 30_000],
  ])('%s', (_name, text, goal, elapsed, expected) => {
    expect(wakeDelayMs(text, makeRun({ goal }), T0 + elapsed)).toBe(expected);
  });
});

describe('run summary and agent text', () => {
  it('keeps one line of at most 400 characters', () => {
    expect(parseRunSummary('x <run_summary>\n Bought  BTC\n\nand   waited \n</run_summary>')).toBe('Bought BTC and waited');
    expect(parseRunSummary(`<run_summary>${'a'.repeat(500)}</run_summary>`)).toHaveLength(400);
    expect(parseRunSummary('<run_summary>   </run_summary>')).toBeNull();
    expect(parseRunSummary('no block')).toBeNull();
  });

  it('reads the text of a completed agent item in its three shapes', () => {
    expect(agentItemText({ text: 'a' })).toBe('a');
    expect(agentItemText({ content: 'b' })).toBe('b');
    expect(agentItemText({ content: ['c', null, { text: 'd' }, { text: 5 }, { other: 1 }, ''] })).toBe('c\nd');
    expect(agentItemText({ content: 5 })).toBe('');
  });
});

describe('end conditions', () => {
  it.each([
    ['target equity', { target_equity_usd: 1100 }, 1100, 3, 0, 'target equity $1100.00 reached'],
    ['equity below target', { target_equity_usd: 1100 }, 1099, 3, 0, null],
    ['target return', { target_return_pct: 2 }, 1020, 3, 0, 'target return +2.00% reached'],
    ['return below target', { target_return_pct: 2 }, 1019, 3, 0, null],
    ['time limit', { time_limit_ms: 30 * MIN }, 1000, 3, 30 * MIN, 'time limit reached'],
    ['time left', { time_limit_ms: 30 * MIN }, 1000, 3, 30 * MIN - 1, null],
    ['default check limit', {}, 1000, 500, 0, 'max checks (500) reached'],
    ['own check limit', { max_iterations: 3 }, 1000, 3, 0, 'max checks (3) reached'],
    ['target equity comes first', { target_equity_usd: 1000, max_iterations: 1 }, 1000, 1, 0, 'target equity $1000.00 reached'],
  ])('%s', (_name, goal, equity, checks, elapsed, reason) => {
    expect(runEndReason(makeRun({ goal: { exchange: 'binance', ...goal } }), equity, checks, T0 + elapsed)).toBe(reason);
  });

  it.each([
    ['no limit', {}, 6 * 60 * MIN],
    ['a limit of 30 minutes', { time_limit_ms: 30 * MIN }, 30 * MIN],
    ['a limit over the 6-hour cap', { time_limit_ms: 10 * 60 * MIN }, 6 * 60 * MIN],
    ['a limit of 0', { time_limit_ms: 0 }, 6 * 60 * MIN],
    ['a negative limit', { time_limit_ms: -5 * MIN }, 6 * 60 * MIN],
  ])('the end time with %s', (_name, goal, after) => {
    expect(runDeadline(makeRun({ start_ms: T0 - MIN, goal: { exchange: 'binance', ...goal } }))).toBe(T0 - MIN + after);
  });

  it('tests the target return only against a known start equity', () => {
    expect(runEndReason(makeRun({ start_equity_usd: 0, goal: { target_return_pct: 1 } }), 5000, 1)).toBeNull();
  });
});

describe('the run\'s loss limit and the limits told to the agent', () => {
  it.each([
    ['a loss of exactly the limit', { max_loss_usd: 50 }, 950, 'max loss $50.00 reached'],
    ['a smaller loss', { max_loss_usd: 50 }, 951, null],
    ['no limit', {}, 500, null],
    ['a negative limit', { max_loss_usd: -5 }, 500, null],
    ['an equity of 0, which is no reading', { max_loss_usd: 50 }, 0, null],
  ])('%s', (_name, limits, equity, reason) => {
    expect(runLossReason(makeRun({ goal: { exchange: 'binance', ...limits } }), equity)).toBe(reason);
  });

  it('names only the limits set', () => {
    const block = (limits: Record<string, number>) => runRiskLimitsBlock(makeRun({ goal: { exchange: 'binance', ...limits } }));
    expect(block({})).toBe('');
    expect(block({ max_exposure_usd: 300 })).toBe([
      'RUN-SPECIFIC RISK LIMITS (set by user for this run — enforce on every check):',
      '  - Max open exposure for this run: $300.00. Do NOT open new positions if total open notional would exceed this.',
      'These are ADDITIONAL to your account-level limits. Both are active simultaneously.',
      'Whichever limit fires first must stop you immediately.',
    ].join('\n') + '\n\n');
    expect(block({ max_loss_usd: 50 }).split('\n').filter((l) => l.startsWith('  - '))).toEqual([
      '  - Max loss for this run: $50.00. Stop immediately if total run losses reach this.',
    ]);
    expect(block({ max_single_trade_usd: 20 }).split('\n').filter((l) => l.startsWith('  - '))).toEqual([
      '  - Max single trade for this run: $20.00. No individual order may exceed this value. Hard block.',
    ]);
  });
});

describe('the check prompt', () => {
  it('matches the stored text, with the run limits and the operator context', () => {
    const run = makeRun({
      goal: {
        exchange: 'binance', target_equity_usd: 1100, target_return_pct: 2, time_limit_ms: 2 * 3_600_000,
        max_loss_usd: 50, max_single_trade_usd: 200, operator_context: '  scalp BTC  ',
      },
    });
    const expected = readFileSync(resolve(import.meta.dirname, 'support/checkPrompt.txt'), 'utf8');
    expect(buildCheckPrompt(run, 3, 1025, T0 + 90 * MIN)).toBe(expected);
  });

  it.each([
    ['no change', 1000, 1000, 'current equity $1000.00 (started $1000.00, +0.00%)\n'],
    ['a loss', 1000, 990, 'current equity $990.00 (started $1000.00, -1.00%)\n'],
    ['no start equity', 0, 990, 'first check: equity not yet reported\n'],
    ['no equity read', 1000, 0, 'first check: equity not yet reported\n'],
  ])('tells the equity with %s', (_name, start, equity, line) => {
    expect(buildCheckPrompt(makeRun({ start_equity_usd: start }), 2, equity, T0)).toContain(`goals: (no explicit goal — watch until halted)\n${line}`);
  });

  it('without limits or a known equity', () => {
    const text = buildCheckPrompt(makeRun({ goal: {}, start_equity_usd: 0 }), 1, 0, T0);
    expect(text).not.toContain('RUN-SPECIFIC');
    expect(text).toContain('Active exchange: the active exchange\n');
    expect(text).toContain('goals: (no explicit goal — watch until halted)\nfirst check: equity not yet reported\n');
    expect(text.endsWith('first check: equity not yet reported\n')).toBe(true);
  });
});

describe('the engine', () => {
  it('runs a check at once, follows the wake block and ends at the target', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', target_equity_usd: 1100 } }));
    expect(h.checks()).toBe(1);
    const [text, images, thread, scope] = h.client.startTurn.mock.calls[0]!;
    expect(text).toContain('check #1 ');
    expect([images, thread, scope]).toEqual([[], 'th-1', { paperMode: true, exchange: 'binance' }]);
    expect(h.stream.items.map((i) => i.text)).toEqual(['Check #1']);

    h.state.equity = 1050;
    h.answer('held <wake_in_secs>5</wake_in_secs><run_summary>Watching BTC</run_summary>');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(h.checks()).toBe(1);
    expect(h.run()).toMatchObject({ iterations: 1, current_equity_usd: 1050, summary_text: 'Watching BTC' });
    await vi.advanceTimersByTimeAsync(1);
    expect(h.checks()).toBe(2);

    h.state.equity = 1120;
    h.answer('bought <wake_in_secs>60</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'target equity $1100.00 reached', current_equity_usd: 1120 });
    expect(h.stream.items.at(-1)).toMatchObject({ id: 'ins-summary-run-1', kind: 'insomnia_summary', meta: 'run-1' });
    expect(h.listenerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(20 * MIN);
    expect(h.checks()).toBe(2);
  });

  it('ends a run without a goal after 500 checks', async () => {
    const h = engineHarness();
    h.put(makeRun());
    h.engine.start(h.run());
    for (let i = 0; i < 500; i += 1) {
      await vi.advanceTimersByTimeAsync(30_000);
      h.answer('<wake_in_secs>30</wake_in_secs>');
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(h.checks()).toBe(500);
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'max checks (500) reached', iterations: 500 });
  });

  it('starts an interrupted check again 1.5 s later with the next number', async () => {
    const h = await startedEngine(makeRun());
    h.state.interrupted = true;
    h.emit('turn/completed');
    h.state.interrupted = false;
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.checks()).toBe(2);
    expect(h.client.startTurn.mock.calls[1]![0]).toContain('check #2 ');
    expect(h.run().phase).toBe('running');
  });

  it('waits for the user\'s chip-in turn, then checks 1.5 s after it', async () => {
    const h = await startedEngine(makeRun());
    h.engine.notifyChipIn();
    // The chat interrupts the check and sends the user's message.
    h.state.interrupted = true;
    h.emit('turn/completed');
    h.state.interrupted = false;
    h.stream.turnRunning = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.checks()).toBe(1);
    expect(h.run().iterations).toBe(0);
    h.stream.turnRunning = false;
    h.answer('Sure, holding.');
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.checks()).toBe(2);
  });

  it('starting the same run twice runs one loop', async () => {
    const h = engineHarness();
    h.put(makeRun());
    h.engine.start(h.run());
    h.engine.start(h.run());
    await vi.advanceTimersByTimeAsync(0);
    expect(h.checks()).toBe(1);
    expect(h.listenerCount()).toBe(1);
  });

  it('repairs a lost turn/completed within two equity polls', async () => {
    const h = await startedEngine(makeRun());
    // The check's turn ended, but its completion never arrived: the engine still counts it in flight.
    h.engine.notifyChipIn();
    await vi.advanceTimersByTimeAsync(19_999);
    expect(h.checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.checks()).toBe(2);
  });

  it('retries a check that could not start after 5 s', async () => {
    const h = engineHarness();
    h.put(makeRun());
    h.client.startTurn.mockRejectedValueOnce(new Error('ws not open'));
    h.engine.start(h.run());
    await vi.advanceTimersByTimeAsync(0);
    expect(h.stream.items.at(-1)).toMatchObject({ id: 'ins-checkerr-run-1-1', kind: 'system', text: 'Check could not start, retrying shortly.' });
    expect(h.engine.inFlight).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.checks()).toBe(2);
  });

  it('waits while the user looks at another conversation', async () => {
    const h = await startedEngine(makeRun());
    h.client.threadId = 'th-other';
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.checks()).toBe(1);
    h.client.threadId = 'th-1';
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.checks()).toBe(2);
  });

  // The agent's last text of the check is its summary; other items and events leave it be.
  it.each<[string, Array<[string, unknown]>, string | undefined]>([
    ['an agent item in any case', [['item/completed', { item: { type: 'AgentMessage', text: '<run_summary>A</run_summary>' } }]], 'A'],
    ['the last agent text, an empty one passed over', [
      ['item/completed', { item: { type: 'agentMessage', text: '<run_summary>A</run_summary>' } }],
      ['item/completed', { item: { type: 'agentMessage', text: '<run_summary>B</run_summary>' } }],
      ['item/completed', { item: { type: 'agentMessage', content: [] } }],
    ], 'B'],
    ['the user\'s item', [['item/completed', { item: { type: 'userMessage', text: '<run_summary>U</run_summary>' } }]], undefined],
    ['an item of no type', [['item/completed', { item: { type: 5, text: '<run_summary>U</run_summary>' } }]], undefined],
    ['an item that is no object', [['item/completed', { item: '<run_summary>U</run_summary>' }]], undefined],
    ['other events', [
      ['item/started', { item: { type: 'agentMessage', text: '<run_summary>U</run_summary>' } }],
      ['item/completed', null],
    ], undefined],
  ])('a check\'s summary from %s', async (_name, events, summary) => {
    const h = await startedEngine(makeRun());
    for (const [method, params] of events) h.emit(method, params as Record<string, unknown>);
    h.emit('turn/completed');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ iterations: 1 });
    expect(h.run().summary_text).toBe(summary);
  });

  it('publishes the check in flight and lets the chat stop the run with one summary', async () => {
    expect(engineHarness().engine.inFlight).toBe(false);
    const h = await startedEngine(makeRun());
    expect([h.engine.attachedRunId, h.engine.inFlight, useAutoEngineStatus.getState()]).toEqual(['run-1', true, { runId: 'run-1', inCheck: true }]);
    // A summary the conversation already shows is not added again.
    h.stream.pushItem({ id: 'ins-summary-run-1', kind: 'insomnia_summary' });
    h.engine.stop('run-1');
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
    expect(h.stream.items.filter((i) => i.kind === 'insomnia_summary')).toHaveLength(1);
    expect([h.engine.attachedRunId, useAutoEngineStatus.getState()]).toEqual([null, { runId: null, inCheck: false }]);
    h.engine.stop('run-1');
    h.engine.notifyChipIn();
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.checks()).toBe(1);
  });

  it('stopping between checks interrupts no turn of the agent', async () => {
    const h = await startedEngine(makeRun());
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(useAutoEngineStatus.getState()).toEqual({ runId: 'run-1', inCheck: false });
    h.engine.stop('run-1');
    expect(h.client.interrupt).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.checks()).toBe(1);
  });

  it.each([
    ['stopped', (h: ReturnType<typeof engineHarness>) => h.engine.stop('run-1'), 0],
    ['busy with the user\'s turn', (h: ReturnType<typeof engineHarness>) => void (h.stream.turnRunning = true), 1],
  ])('a check whose session opens after the run was %s starts no turn', async (_name, meanwhile, retried) => {
    const h = engineHarness();
    h.put(makeRun());
    const session = deferred<undefined>();
    h.stream.ensureSession.mockImplementationOnce(() => session.promise);
    h.engine.start(h.run());
    await vi.advanceTimersByTimeAsync(0);
    meanwhile(h);
    session.resolve(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect([h.checks(), h.engine.inFlight, h.stream.items]).toEqual([0, false, h.stream.items.filter((i) => i.kind === 'insomnia_summary')]);
    h.stream.turnRunning = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.checks()).toBe(retried);
  });

  it('a user\'s turn after a check leaves the agent\'s wake as it was', async () => {
    const h = await startedEngine(makeRun());
    h.answer('<wake_in_secs>300</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    h.emit('turn/completed');
    await vi.advanceTimersByTimeAsync(299_000);
    expect(h.checks()).toBe(1);
  });

  it('only the turn\'s end ends a check', async () => {
    const h = await startedEngine(makeRun());
    h.emit('item/started', {});
    h.emit('item/completed', { item: { type: 'agentMessage', text: 'thinking' } });
    await vi.advanceTimersByTimeAsync(0);
    expect([h.engine.inFlight, h.run().iterations]).toEqual([true, 0]);
  });

  it('a check in a new conversation goes to the thread its session opened', async () => {
    const h = engineHarness();
    h.client.threadId = null;
    h.stream.ensureSession.mockImplementationOnce(async () => void (h.client.threadId = 'th-new'));
    h.put(makeRun({ threadId: null }));
    h.engine.start(h.run());
    await vi.advanceTimersByTimeAsync(0);
    expect(h.client.startTurn.mock.calls[0]![2]).toBe('th-new');
  });

  describe('a run\'s checks go only to its own conversation\'s thread', () => {
    it.each([
      ['registered while the agent had no current thread, another conversation open', { threadId: null, origin_session_id: 's-1' }, 's-2', 'th-2'],
      ['with neither a thread nor a conversation', { threadId: null, origin_session_id: null }, 's-2', 'th-2'],
      ['with its own thread, another conversation open', { threadId: 'th-1' }, 's-2', 'th-2'],
    ])('a run %s waits', async (_name, fields, openSession, openThread) => {
      const h = engineHarness();
      h.state.currentSession = openSession;
      h.client.threadId = openThread;
      h.put(makeRun(fields));
      h.engine.start(h.run());
      await vi.advanceTimersByTimeAsync(60_000);
      expect(h.checks()).toBe(0);
      expect(h.stream.items.filter((i) => i.kind === 'system')).toEqual([]);
      h.engine.stop('run-1');
    });

    it('a run without a thread checks in its own conversation once it is open, and keeps that thread', async () => {
      const h = engineHarness();
      h.state.currentSession = 's-2';
      h.client.threadId = 'th-2';
      h.put(makeRun({ threadId: null, origin_session_id: 's-1' }));
      h.engine.start(h.run());
      await vi.advanceTimersByTimeAsync(3_000);
      expect(h.checks()).toBe(0);
      // The user goes back to the run's conversation, which has no thread yet: readying it gives one.
      h.state.currentSession = 's-1';
      h.client.threadId = null;
      h.stream.ensureSession.mockImplementation(async () => {
        h.client.threadId ??= 'th-own';
        h.state.sessionThreads['s-1'] = h.client.threadId;
      });
      await vi.advanceTimersByTimeAsync(1_500);
      expect(h.client.startTurn.mock.calls.map((c) => c[2])).toEqual(['th-own']);
      expect(h.run().threadId).toBe('th-own');
      h.engine.stop('run-1');
    });

    it('a switch while the check\'s conversation is readied holds the check until the user is back', async () => {
      const h = engineHarness();
      h.put(makeRun({ threadId: 'th-1' }));
      // The user opens another conversation while the run's is being readied.
      h.stream.ensureSession.mockImplementationOnce(async () => {
        h.state.currentSession = 's-2';
        h.client.threadId = 'th-2';
      });
      h.engine.start(h.run());
      await vi.advanceTimersByTimeAsync(0);
      expect(h.checks()).toBe(0);
      expect(h.stream.items).toEqual([]);
      await vi.advanceTimersByTimeAsync(6_000);
      expect(h.checks()).toBe(0);
      h.state.currentSession = 's-1';
      h.client.threadId = 'th-1';
      await vi.advanceTimersByTimeAsync(1_500);
      expect(h.client.startTurn.mock.calls.map((c) => c[2])).toEqual(['th-1']);
      h.engine.stop('run-1');
    });
  });

  it('a check that fails to start after the run was stopped is neither told nor retried', async () => {
    const h = engineHarness();
    h.put(makeRun());
    h.client.startTurn.mockImplementationOnce(async () => {
      h.engine.stop('run-1');
      throw new Error('ws not open');
    });
    h.engine.start(h.run());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.stream.items.map((i) => i.kind)).toEqual(['system', 'insomnia_summary']);
    expect(h.checks()).toBe(1);
  });

  it('a run started during the user\'s turn counts no check in flight and checks 1.5 s after the turn', async () => {
    const h = engineHarness();
    h.put(makeRun());
    h.stream.turnRunning = true;
    h.engine.start(h.run());
    await vi.advanceTimersByTimeAsync(0);
    expect([h.engine.inFlight, useAutoEngineStatus.getState()]).toEqual([false, { runId: 'run-1', inCheck: false }]);
    h.stream.turnRunning = false;
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.checks()).toBe(1);
  });

  it('a chip-in between checks holds the next one until the user\'s turn ends, interrupted or not', async () => {
    const h = await startedEngine(makeRun());
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    h.engine.notifyChipIn();
    h.stream.turnRunning = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.checks()).toBe(1);
    // The user stops their own turn: the run waits for the next one.
    h.stream.turnRunning = false;
    h.state.interrupted = true;
    h.emit('turn/completed');
    h.state.interrupted = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.checks()).toBe(1);
    h.emit('turn/completed');
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.checks()).toBe(2);
    // The chip-in is spent: the user's next turn leaves the agent's wake as it was.
    h.answer('<wake_in_secs>300</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    h.emit('turn/completed');
    await vi.advanceTimersByTimeAsync(299_000);
    expect(h.checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.checks()).toBe(3);
  });

  it('a run stopped in store between checks is let go at its next check', async () => {
    const h = await startedEngine(makeRun());
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    h.put(makeRun({ phase: 'complete' }));
    h.emit('turn/completed');
    await vi.advanceTimersByTimeAsync(30_000);
    expect([h.checks(), h.engine.attachedRunId, h.listenerCount()]).toEqual([1, null, 0]);
  });

  it('starting another run lets go of the first one\'s timers, and a reset without a run declines nothing', async () => {
    const h = await startedEngine(makeRun(), makeRun({ id: 'run-2' }));
    h.engine.start(h.run('run-2'));
    h.engine.stop('run-2');
    expect(vi.getTimerCount()).toBe(0);
    h.declineAll.mockClear();
    h.engine.reset();
    expect(h.declineAll).not.toHaveBeenCalled();
    expect(new Set(h.client.startTurn.mock.calls.map((c) => c[0].match(/check #\d+/)![0]))).toEqual(new Set(['check #1']));
  });
});

describe('halting and run limits', () => {
  it('a halt during a check interrupts it, declines queued approvals and checks no more', async () => {
    const h = await startedEngine(makeRun());
    useAutoRunStore.getState().halt('run-1', 'user halted from chat banner');
    await driverSettled();
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
    expect(h.declineAll).toHaveBeenCalled();
    expect(h.run()).toMatchObject({ phase: 'halted', end_reason: 'user halted from chat banner' });
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.checks()).toBe(1);
  });

  it('stopping another run leaves the driven run going', async () => {
    const h = await startedEngine(makeRun(), makeRun({ id: 'run-old' }));
    h.engine.stop('run-old');
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.checks()).toBe(2);
    expect(h.client.interrupt).not.toHaveBeenCalled();
  });

  it('the loss limit ends the run at the next equity read, interrupting the check in flight', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 50 } }));
    h.state.equity = 949;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.run()).toMatchObject({ phase: 'halted', end_reason: 'max loss $50.00 reached', current_equity_usd: 949 });
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
    expect(h.declineAll).toHaveBeenCalled();
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.checks()).toBe(1);
  });

  it('the loss limit is tested after a check too, and a failed read never counts as a loss', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 50 } }));
    h.state.equity = new Error('offline');
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ phase: 'running', current_equity_usd: 1000 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.run()).toMatchObject({ phase: 'running', current_equity_usd: 1000 });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.run().phase).toBe('running');
    expect(h.checks()).toBe(2);
    h.state.equity = 950;
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ phase: 'halted', end_reason: 'max loss $50.00 reached', iterations: 2 });
    // No check was in flight: the agent's turn is not interrupted.
    expect(h.client.interrupt).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.checks()).toBe(2);
  });

  it('a run that ends leaves no timer and no check in flight behind', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 50 } }));
    h.state.equity = 950;
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run().phase).toBe('halted');
    expect(vi.getTimerCount()).toBe(0);
    expect([h.engine.inFlight, useAutoEngineStatus.getState()]).toEqual([false, { runId: null, inCheck: false }]);
  });

  it('the loss limit interrupts the check of a run bound to the open conversation\'s thread', async () => {
    const h = await startedEngine(makeRun({ threadId: null, goal: { exchange: 'binance', max_loss_usd: 50 } }));
    h.state.equity = 900;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.run().phase).toBe('halted');
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
  });

  it.each([
    ['the poll', 10_000, false],
    ['a check', 0, true],
  ])('an equity read by %s that outlives a halt changes nothing', async (_name, wait, answer) => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 50 } }));
    let release: (v: number) => void = () => undefined;
    h.state.equity = new Promise<number>((r) => (release = r)) as unknown as number;
    if (answer) h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(wait);
    useAutoRunStore.getState().halt('run-1', 'user halted');
    await driverSettled();
    const ended = h.run();
    release(900);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toEqual(ended);
    expect(h.run()).toMatchObject({ end_reason: 'user halted', current_equity_usd: 1000 });
  });

  it('repairs a lost turn/completed only after two polls in a row find nothing running', async () => {
    const h = await startedEngine(makeRun());
    h.engine.notifyChipIn();
    await vi.advanceTimersByTimeAsync(10_000);
    h.stream.turnRunning = true;
    await vi.advanceTimersByTimeAsync(10_000);
    h.stream.turnRunning = false;
    await vi.advanceTimersByTimeAsync(10_001);
    expect(h.checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.checks()).toBe(2);
  });

  it('a user change lets go of the run without a word in the chat', async () => {
    const h = await startedEngine(makeRun());
    h.engine.reset();
    expect(h.stream.items.map((i) => i.id)).toEqual(['ins-check-run-1-1']);
    expect(h.listenerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.checks()).toBe(1);
  });

  it.each<[string, Partial<AutoRun>, Record<string, unknown>]>([
    ['its conversation\'s account', { origin_session_id: 's-acct', cash_mode: 'live', goal: { exchange: 'bybit' } }, { paperMode: false, exchange: 'bybit', accountId: 'acct-9' }],
    ['the account of its conversation found by thread', { origin_session_id: 's-gone', threadId: 'th-acct' }, { paperMode: true, exchange: 'binance', accountId: 'acct-9' }],
    ['its own account first', { origin_session_id: 's-acct', account_id: 'acct-own' }, { paperMode: true, exchange: 'binance', accountId: 'acct-own' }],
    ['no exchange of its own', { goal: {} }, { paperMode: true }],
  ])('a resumed run checks with %s', async (_name, fields, scope) => {
    const h = engineHarness();
    h.client.threadId = fields.threadId ?? 'th-1';
    h.put(makeRun(fields));
    h.engine.start(h.run());
    await vi.advanceTimersByTimeAsync(0);
    expect(h.client.startTurn.mock.calls[0]![3]).toStrictEqual(scope);
  });
});

describe('the kill switch halts runs', () => {
  afterEach(() => {
    useTradingState.setState({ killSwitchOn: false, stoppedExchanges: {} });
  });

  it('the global switch halts the run mid-check at once, and a release resumes nothing', async () => {
    const h = await startedEngine(makeRun());
    useTradingState.setState({ killSwitchOn: true });
    expect(h.run()).toMatchObject({ phase: 'halted', end_reason: 'kill switch on' });
    await driverSettled();
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
    expect(h.declineAll).toHaveBeenCalled();
    useTradingState.setState({ killSwitchOn: false });
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.run().phase).toBe('halted');
    expect(h.checks()).toBe(1);
  });

  it.each<[string, string, Partial<AutoRun>, boolean]>([
    ['the run\'s paper account', 'binance#testnet', {}, true],
    ['the run\'s own account', 'binance#testnet#acc-1', { account_id: 'acc-1' }, true],
    ['a whole venue', 'binance', {}, true],
    ['the live account of the same venue', 'binance#live', {}, false],
    ['another venue', 'okx#testnet', {}, false],
    ['another account', 'binance#testnet#acc-2', { account_id: 'acc-1' }, false],
  ])('a stop of %s', async (_name, key, fields, halts) => {
    const h = await startedEngine(makeRun(fields));
    useTradingState.setState({ stoppedExchanges: { [key]: { reason: 'x', setAt: T0, mode: 'cancel', actions: null } } });
    expect(h.run()).toMatchObject(halts ? { phase: 'halted', end_reason: 'account stopped' } : { phase: 'running' });
  });

  it('a run that starts under the kill switch never checks', async () => {
    useTradingState.setState({ killSwitchOn: true });
    const h = engineHarness();
    useAutoRunStore.getState().register(makeRun());
    await driverSettled();
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.run()).toMatchObject({ phase: 'halted', end_reason: 'kill switch on' });
    expect(h.checks()).toBe(0);
  });
});

describe('the run ends at its time limit whatever the engine is doing', () => {
  it('a check whose turn hangs is interrupted at the end time, and nothing checks after it', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', time_limit_ms: 30 * MIN } }));
    expect(h.checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'time limit reached', end_ms: T0 + 30 * MIN });
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
    expect(h.stream.items.some((i) => i.id === 'ins-summary-run-1')).toBe(true);
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(8 * 60 * MIN);
    expect(h.checks()).toBe(1);
  });

  it('a run waiting while the user is in another conversation ends on time, and starts no check on their return', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', time_limit_ms: 30 * MIN } }));
    h.answer('<wake_in_secs>60</wake_in_secs>');
    h.client.threadId = 'th-other';
    await vi.advanceTimersByTimeAsync(8 * 60 * MIN);
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'time limit reached', end_ms: T0 + 30 * MIN });
    h.client.threadId = 'th-1';
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.checks()).toBe(1);
    expect(h.client.interrupt).not.toHaveBeenCalled();
  });

  it('a run resumed after a reload ends at its own end time, not a full limit later', async () => {
    const h = await startedEngine(makeRun({ start_ms: T0 - 25 * MIN, goal: { exchange: 'binance', time_limit_ms: 30 * MIN } }));
    await vi.advanceTimersByTimeAsync(5 * MIN - 1);
    expect(h.run().phase).toBe('running');
    await vi.advanceTimersByTimeAsync(1);
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'time limit reached' });
  });

  it('a run ended elsewhere while its check hangs is let go at its end time, its record as it was', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', time_limit_ms: 30 * MIN } }));
    h.put(makeRun({ phase: 'halted', end_reason: 'halted elsewhere', goal: { exchange: 'binance', time_limit_ms: 30 * MIN } }));
    const ended = h.run();
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.run()).toEqual(ended);
    expect([h.engine.attachedRunId, h.listenerCount(), vi.getTimerCount()]).toEqual([null, 0, 0]);
  });

  // A sleeping machine holds every timer back: the first one to fire after it wakes ends the run.
  // The poll is due 10 s after the start, the next check 35 s after it; the run ends at 30 min.
  it.each<[string, number, number]>([
    ['the equity poll', 8_000, 2 * 60 * MIN],
    ['the equity poll, woken at the end time to the ms', 8_000, 30 * MIN],
    ['the next check', 32_000, 2 * 60 * MIN],
    ['the next check, woken at the end time to the ms', 32_000, 30 * MIN],
  ])('a machine that slept past the end time ends the run at %s, without another check', async (_name, asleep, awake) => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', time_limit_ms: 30 * MIN } }));
    await vi.advanceTimersByTimeAsync(5_000);
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(asleep - 5_000);
    // Timers keep their distance from the clock: the held-back one fires as the machine wakes.
    const due = asleep < 10_000 ? 10_000 : 35_000;
    vi.setSystemTime(T0 + awake - (due - asleep));
    await vi.advanceTimersByTimeAsync(due - asleep);
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'time limit reached' });
    expect(h.checks()).toBe(1);
  });

  it('the end time interrupts the hanging check of a run bound to the open conversation\'s thread', async () => {
    const h = await startedEngine(makeRun({ threadId: null, goal: { exchange: 'binance', time_limit_ms: 30 * MIN } }));
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(h.run().phase).toBe('complete');
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
  });

  it('a run past its end time when the engine takes it ends at once, without a check', async () => {
    const h = await startedEngine(makeRun({ start_ms: T0 - 2 * 60 * MIN, goal: { exchange: 'binance', time_limit_ms: 60 * MIN } }));
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'time limit reached' });
    expect(h.checks()).toBe(0);
  });

  it('the 6-hour cap holds for a run without a limit or with a longer one', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', time_limit_ms: 10 * 60 * MIN } }));
    h.answer('<wake_in_secs>600</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(6 * 60 * MIN);
    expect(h.run()).toMatchObject({ phase: 'complete', end_reason: 'time limit reached', end_ms: T0 + 6 * 60 * MIN });
  });
});

describe('the loss limit never goes blind without a word', () => {
  it('tells the user at the first failed equity read and halts after two checks in a row without one', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 100 } }));
    h.state.equity = new Error('offline');
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run().phase).toBe('running');
    const notices = () => h.stream.items.filter((i) => i.text === "Equity could not be read: this run's loss limit is not checked until it can.");
    expect(notices()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ phase: 'halted', end_reason: 'loss limit could not be checked', current_equity_usd: 1000 });
    expect(notices()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(h.checks()).toBe(2);
  });

  it('the equity poll tells the user of a failed read while the check is still running', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 100 } }));
    h.state.equity = new Error('offline');
    await vi.advanceTimersByTimeAsync(10_000);
    expect([h.engine.inFlight, h.stream.items.at(-1)?.id]).toEqual([true, 'ins-equity-run-1-1']);
  });

  it('a poll that reads an equity of 0 leaves the run\'s equity and its count of failed reads as they were', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 100 } }));
    h.state.equity = new Error('offline');
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(10_000);
    h.state.equity = 0;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.run()).toMatchObject({ phase: 'running', current_equity_usd: 1000 });
    h.state.equity = new Error('offline');
    await vi.advanceTimersByTimeAsync(10_000);
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ phase: 'halted', end_reason: 'loss limit could not be checked' });
  });

  it('a read that works between two failures starts the count again', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 100 } }));
    for (const equity of [new Error('x'), 990, new Error('y')]) {
      h.state.equity = equity;
      h.answer('<wake_in_secs>30</wake_in_secs>');
      await vi.advanceTimersByTimeAsync(30_000);
    }
    expect(h.run().phase).toBe('running');
    expect(h.checks()).toBe(4);
  });

  it('a run halted for want of a read keeps its checks and its last summary, and gets its recap', async () => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 100 } }));
    h.state.equity = new Error('offline');
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(30_000);
    h.answer('<run_summary>Held BTC</run_summary>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ phase: 'halted', iterations: 2, summary_text: 'Held BTC' });
    expect(h.stream.items.at(-1)?.id).toBe('ins-summary-run-1');
  });

  // Between two failed checks, a good read by a check or by the poll: the count starts again and the user is told again.
  it.each([
    ['a check', (h: ReturnType<typeof engineHarness>) => void (h.state.equity = 990), 30_000],
    ['the poll', (h: ReturnType<typeof engineHarness>) => void (h.state.equity = 990), 10_000],
  ])('a good read by %s between failures shows its equity and starts the count again', async (_name, good, wait) => {
    const h = await startedEngine(makeRun({ goal: { exchange: 'binance', max_loss_usd: 100 } }));
    h.state.equity = new Error('x');
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(wait === 30_000 ? 30_000 : 5_000);
    good(h);
    if (wait === 30_000) h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(wait === 30_000 ? 0 : 5_000);
    expect(h.run().current_equity_usd).toBe(990);
    h.state.equity = new Error('y');
    await vi.advanceTimersByTimeAsync(30_000);
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run().phase).toBe('running');
    expect(h.stream.items.filter((i) => i.id.startsWith('ins-equity-'))).toHaveLength(2);
  });

  it.each([
    ['0', 0],
    ['no finite figure', Number.POSITIVE_INFINITY],
  ])('a check that reads an equity of %s keeps the run\'s equity', async (_name, equity) => {
    const h = await startedEngine(makeRun());
    h.state.equity = equity;
    h.answer('<wake_in_secs>30</wake_in_secs>');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ phase: 'running', iterations: 1, current_equity_usd: 1000 });
  });

  it('a run without a loss limit goes on quietly', async () => {
    const h = await startedEngine(makeRun());
    h.state.equity = new Error('offline');
    for (let i = 0; i < 3; i += 1) {
      h.answer('<wake_in_secs>30</wake_in_secs>');
      await vi.advanceTimersByTimeAsync(30_000);
    }
    expect(h.run().phase).toBe('running');
    expect(h.stream.items.filter((i) => i.kind === 'system' && /Equity/.test(i.text ?? ''))).toEqual([]);
  });
});

describe('a check listens to its own thread only', () => {
  it('another thread\'s completion leaves the check in flight, and a halt still interrupts it', async () => {
    const h = await startedEngine(makeRun());
    h.emit('item/completed', { threadId: 'th-other', item: { type: 'agentMessage', text: '<run_summary>other</run_summary>' } });
    h.emit('turn/completed', { threadId: 'th-other' });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.engine.inFlight).toBe(true);
    expect(h.run().iterations).toBe(0);
    useAutoRunStore.getState().halt('run-1', 'user halted');
    await driverSettled();
    expect(h.client.interrupt).toHaveBeenCalledWith('th-1');
  });

  it('its own thread\'s completion completes it', async () => {
    const h = await startedEngine(makeRun());
    h.emit('item/completed', { threadId: 'th-1', item: { type: 'agentMessage', text: '<run_summary>mine</run_summary>' } });
    h.emit('turn/completed', { threadId: 'th-1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.run()).toMatchObject({ iterations: 1, summary_text: 'mine' });
  });
});
