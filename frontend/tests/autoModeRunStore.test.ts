import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { liveSocket, type LiveMessage } from '../src/core/live/client';

import { startCloudReport, sweep } from '../src/automode/cloudReport';
import {
  endReasonText, formatDuration, formatElapsed, formatRunMoney, parseDuration, parseDurationLoose, parseGoalText, readTypedAmount, runCurrency,
} from '../src/automode/format';
import {
  activeAutoRuns, driverSettled, fetchActiveEquity, savesSettled, fetchRunEquity, MAX_EVENTS, newRun, notifyEngineOfChipIn, RUNNER_POLL_MS, setRunDriverLoader, toRunRow, useAutoEngineStatus, useAutoRunStore, type AutoRun, type RunDriver,
} from '../src/automode/runStore';
import { appServerClient } from '../src/agent/appServerClient';
import { useSessions } from '../src/agent/sessions';
import { useI18n } from '../src/core/i18n/store';
import { useTradingState } from '../src/core/tradingState';
import { recordAccountCurrency } from '../src/core/venues/accountCurrency';

const setLanguage = (code: 'de' | 'en') => useI18n.getState().setLanguage(code);
import { resetUserStores } from '../src/core/userChange';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { runEndNotes } from './support/runEndNotes';
import { makeRun, T0 } from './support/autoMode';
import { deferred } from './support/deferred';
import { WAIT } from './support/wait';

const HOUR = 3_600_000;

let shell: FakeShell;
let saved: Array<Record<string, unknown>>;
let driver: { start: ReturnType<typeof vi.fn>; stop: ReturnType<typeof vi.fn>; reset: ReturnType<typeof vi.fn> };

beforeEach(() => {
  saved = [];
  shell = installFakeShell({
    insomnia_run_save: (args) => void saved.push(args!.run as Record<string, unknown>),
    insomnia_run_list: () => [],
    ...runEndNotes().handlers,
  });
  driver = { start: vi.fn(), stop: vi.fn(), reset: vi.fn() };
  setRunDriverLoader(async () => driver as unknown as RunDriver);
});

afterEach(() => {
  resetUserStores();
  shell.uninstall();
  vi.useRealTimers();
});

const store = () => useAutoRunStore.getState();
const run = (id = 'run-1') => store().runs.find((r) => r.id === id);

describe('goal and duration readers', () => {
  it('reads durations strictly and loosely', () => {
    expect(['90m', '2 h', '1.5H', '30s', '1d'].map(parseDuration)).toEqual([5_400_000, 7_200_000, 5_400_000, 30_000, 86_400_000]);
    expect(['2 hours', '2', 'h', ''].map(parseDuration)).toEqual([undefined, undefined, undefined, undefined]);
    expect(parseDurationLoose('1h 30m')).toBe(5_400_000);
    expect(parseDurationLoose('500ms and 2s')).toBe(2500);
    expect(parseDurationLoose('soon')).toBeUndefined();
  });

  it('reads typed amounts in the user\'s language after the currency sign', () => {
    setLanguage('de');
    expect(readTypedAmount('1,5')).toBe(1.5);
    expect(readTypedAmount('€1.100')).toBe(1100);
    setLanguage('en');
    expect(readTypedAmount('$1,100')).toBe(1100);
    expect(readTypedAmount('0,5')).toBe(0.5);
    expect(readTypedAmount(' £ 2,000.5 ')).toBe(2000.5);
  });

  it.each([
    ['equity>=$1100 OR time<=2h', { target_equity_usd: 1100, time_limit_ms: 2 * HOUR }],
    ['time_limit=1h 30m', { time_limit_ms: 5_400_000 }],
    ['Return >= 2.5% or target_pct=3', { target_return_pct: 3 }],
    ['RETURN>=2.5%', { target_return_pct: 2.5 }],
    ['EQUITY >= 900 or TARGET_PCT = 4 or Time <= 90m', { target_equity_usd: 900, target_return_pct: 4, time_limit_ms: 5_400_000 }],
    [' equity>=1100', { target_equity_usd: 1100 }],
    ['time <= 1.25h', { time_limit_ms: 4_500_000 }],
    ['time_limit = .5h', { time_limit_ms: 1_800_000 }],
    ['time<=soon', {}],
    ['scalp time<=2h', {}],
    ['scalp BTC', {}],
  ])('reads the goals of %j and nothing else', (text, goals) => {
    expect(parseGoalText(text)).toStrictEqual({ operator_context: text, ...goals });
  });

  it('reads an empty goal text as no goals', () => {
    expect(parseGoalText('')).toStrictEqual({});
  });

  it.each([
    ['.5h', 1_800_000, 1_800_000],
    ['.25h', 900_000, 900_000],
    [' 1.25h ', 4_500_000, 4_500_000],
    ['1.25h and 30m', undefined, 6_300_000],
    ['2hours', undefined, undefined],
  ])('reads the duration %j as %s, loosely as %s', (text, strict, loose) => {
    expect(parseDuration(text)).toBe(strict);
    expect(parseDurationLoose(text)).toBe(loose);
  });

  it.each([
    [0, '0s'], [-5000, '0s'], [30_000, '30s'], [59_400, '59s'], [60_000, '1m'], [120_000, '2m'], [3_599_000, '60m'], [HOUR, '1h'],
    [90 * 60_000, '1h 30m'], [86_399_000, '23h 59m'], [24 * HOUR, '1d'], [25 * HOUR, '1d 1h'], [48 * HOUR, '2d'], [49.5 * HOUR, '2d 1h'],
  ])('formatDuration(%d) is %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([[60_000, '1m 00s'], [HOUR, '1h 00m'], [HOUR - 1000, '59m 59s']])('formatElapsed(%d) is %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('writes run money with two decimals in the run account currency', () => {
    expect([formatRunMoney(1100), formatRunMoney(-2.5, 'EUR'), formatRunMoney(Number.NaN), formatRunMoney(Infinity, 'GBP')]).toEqual(['$1100.00', '€-2.50', '$0.00', '£0.00']);
    recordAccountCurrency('kraken', true, null, 'EUR');
    recordAccountCurrency('kraken', false, null, 'GBP');
    useTradingState.setState({ activeExchange: 'kraken' });
    const runOf = (exchange: string | undefined, cash_mode: 'test' | 'live') => runCurrency({ goal: { exchange }, cash_mode, account_id: null });
    expect([runOf('kraken', 'test'), runOf('kraken', 'live'), runOf(undefined, 'test'), runOf('', 'live'), runOf('binance', 'test')]).toEqual(['EUR', 'GBP', 'EUR', 'GBP', 'USD']);
  });

  it('shows stored end reasons in the current language', () => {
    expect(endReasonText('target return +2.00% reached')).toBe('target return +2.00% reached');
    expect(endReasonText(' max checks (500) reached ')).toBe('max checks (500) reached');
    expect(endReasonText('user typed halt')).toBe('user typed halt');
    expect(endReasonText(null)).toBe('');
    setLanguage('de');
    const german = endReasonText('target return +2.00% reached');
    expect(german).toContain('2,00');
    setLanguage('en');
  });

  it('translates each stored end reason whole, and no text that only holds one', () => {
    const reasons: Array<[string, string]> = [
      ['target equity $1,100.00 reached', 'Zielkapital 1.100,00\u00a0$ erreicht'],
      ['target equity €1,100.00 reached', 'Zielkapital 1.100,00\u00a0€ erreicht'],
      ['target return +2.5% reached', 'Zielrendite +2,5% erreicht'],
      ['target return 12% reached', 'Zielrendite +12% erreicht'],
      ['target return +0.25% reached', 'Zielrendite +0,25% erreicht'],
      ['Time limit reached', 'Zeitlimit erreicht'],
      ['max checks (500) reached', 'max. Prüfungen (500) erreicht'],
      ['max checks (2500) reached', 'max. Prüfungen (2.500) erreicht'],
      ['max loss $50.00 reached', 'max. Verlust 50,00\u00a0$ erreicht'],
      ['user halted', 'vom Nutzer gestoppt'],
      ['app restarted', 'App neu gestartet'],
      ['run ended', 'Lauf beendet'],
    ];
    setLanguage('de');
    try {
      expect(reasons.map(([stored]) => endReasonText(stored))).toEqual(reasons.map(([, shown]) => shown));
      const around = reasons.flatMap(([stored]) => [`not ${stored}`, `${stored} twice`]);
      expect(around.map(endReasonText)).toEqual(around);
      expect(endReasonText('target return +x% reached')).toBe('target return +x% reached');
    } finally {
      setLanguage('en');
    }
  });
});

describe('register', () => {
  it.each([
    ['a 10-hour limit is cut to 6 hours', 10 * HOUR, 6 * HOUR],
    ['no limit gets 6 hours', undefined, 6 * HOUR],
    ['a 2-hour limit stays', 2 * HOUR, 2 * HOUR],
    ['exactly 6 hours stay', 6 * HOUR, 6 * HOUR],
    ['a zero limit gets 6 hours', 0, 6 * HOUR],
    ['a negative limit gets 6 hours', -HOUR, 6 * HOUR],
    ['an unreadable limit gets 6 hours', Number.NaN, 6 * HOUR],
  ])('%s', async (_name, limit, stored) => {
    store().register(makeRun({ goal: { exchange: 'binance', time_limit_ms: limit } }));
    await driverSettled();
    expect(run()!.goal.time_limit_ms).toBe(stored);
    expect(driver.start).toHaveBeenCalledWith(expect.objectContaining({ id: 'run-1' }));
    expect(saved[0]).toMatchObject({ id: 'run-1', phase: 'running', end_equity_usd: null, exchange: 'binance', runner: 'local' });
  });

  // A stop already on when the run is set halts it there: the row saved says halted, nothing drives
  // it, and a release resumes nothing.
  const stops: Array<[string, Partial<ReturnType<typeof useTradingState.getState>>, string]> = [
    ['the kill switch', { killSwitchOn: true }, 'kill switch on'],
    ['its account\'s stop', { stoppedExchanges: { 'binance#testnet': { reason: 'x', setAt: T0, mode: 'cancel', actions: null } } }, 'account stopped'],
    ['its account\'s stop, another venue active', { activeExchange: 'okx', stoppedExchanges: { 'binance#testnet': { reason: 'x', setAt: T0, mode: 'cancel', actions: null } } }, 'account stopped'],
  ];

  it.each(stops)('a running run is halted and stored halted the moment %s comes on', async (_name, stop, reason) => {
    const active = useTradingState.getState().activeExchange;
    store().register(makeRun());
    await driverSettled();
    expect(run()!.phase).toBe('running');
    try {
      useTradingState.setState(stop);
      await driverSettled();
      await savesSettled();
      expect(run()).toMatchObject({ phase: 'halted', end_reason: reason });
      expect(driver.stop).toHaveBeenCalledWith('run-1');
      expect(saved.at(-1)).toMatchObject({ phase: 'halted', stop_reason: reason });
    } finally {
      useTradingState.setState({ killSwitchOn: false, stoppedExchanges: {}, activeExchange: active });
    }
  });

  it.each(stops)('a run registered under %s is saved halted and never driven', async (_name, stop, reason) => {
    const active = useTradingState.getState().activeExchange;
    useTradingState.setState(stop);
    try {
      store().register(makeRun());
      await driverSettled();
      expect(run()).toMatchObject({ phase: 'halted', end_reason: reason });
      expect(saved.length).toBeGreaterThan(0);
      expect(saved.map((r) => r.phase)).toEqual(saved.map(() => 'halted'));
      useTradingState.setState({ killSwitchOn: false, stoppedExchanges: {} });
      await driverSettled();
      expect(driver.start).not.toHaveBeenCalled();
      expect(run()!.phase).toBe('halted');
    } finally {
      useTradingState.setState({ killSwitchOn: false, stoppedExchanges: {}, activeExchange: active });
    }
  });

  it('marks the conversation and halts the run a newer one replaces', async () => {
    useSessions.setState({ sessions: [{ id: 's-1', threadId: 'th-1', title: 'x', created_ms: 0, last_active_ms: 0, turns: 1, mode: 'paper', exchange: 'binance' }] });
    store().register(makeRun({ id: 'run-a' }));
    store().register(makeRun({ id: 'run-b' }));
    await driverSettled();
    expect(run('run-a')).toMatchObject({ phase: 'halted', end_reason: 'replaced by a newer run' });
    expect(driver.stop).toHaveBeenCalledWith('run-a');
    expect(driver.start.mock.calls.map((c) => c[0].id)).toEqual(['run-a', 'run-b']);
    expect(activeAutoRuns(store().runs).map((r) => r.id)).toEqual(['run-b']);
    expect(useSessions.getState().sessions[0]!.hasInsomniaRun).toBe(true);
  });

  it('binds a run without a thread to its own conversation\'s, never to another conversation\'s', () => {
    const session = { title: 'x', created_ms: 0, last_active_ms: 0, turns: 1, mode: 'paper' as const, exchange: 'binance' };
    useSessions.setState({ sessions: [{ ...session, id: 's-th', threadId: 'th-s' }, { ...session, id: 's-open', threadId: null }], currentId: 's-open' });
    const current = vi.spyOn(appServerClient, 'threadId', 'get').mockReturnValue('th-now');
    const cases: Array<[string, Partial<AutoRun>, string | null]> = [
      ['own', {}, 'th-1'],
      ['of its conversation', { threadId: null, origin_session_id: 's-th' }, 'th-s'],
      ['open, the client\'s', { threadId: null, origin_session_id: 's-open' }, 'th-now'],
      ['another conversation open', { threadId: undefined, origin_session_id: 's-elsewhere' }, null],
    ];
    try {
      for (const [id, fields] of cases) store().register(makeRun({ id, ...fields }));
    } finally {
      current.mockRestore();
    }
    expect(cases.map(([id]) => run(id)!.threadId)).toEqual(cases.map(([, , thread]) => thread));
  });

  it('leaves a server run going, and a run registered again replaces itself with fresh events', async () => {
    store().register(makeRun({ id: 'cloud', runner: 'server' }));
    store().register(makeRun({ id: 'run-1' }));
    store().pushEvent('run-1', { kind: 'agent', text: 'first life' });
    useAutoRunStore.setState({ tickRunning: { ...store().tickRunning, 'run-1': true } });
    store().register(makeRun({ id: 'run-1', iterations: 3 }));
    await driverSettled();
    expect(store().runs.map((r) => [r.id, r.phase, r.iterations])).toEqual([['cloud', 'running', 0], ['run-1', 'running', 3]]);
    expect(store().events['run-1']).toEqual([]);
    expect(store().tickRunning['run-1']).toBe(false);
    expect(driver.stop).not.toHaveBeenCalled();
    store().pushEvent('run-1', { kind: 'agent', text: 'second life' });
    expect(store().events['run-1']!.map((e) => [e.id, e.iteration, e.text])).toEqual([[1, 3, 'second life']]);
  });

  it('takes the first equity read as the start and saves it once', async () => {
    store().register(makeRun({ start_equity_usd: 0, current_equity_usd: 0 }));
    await savesSettled();
    saved.length = 0;
    store().engineSetEquity('run-1', 0);
    store().engineSetEquity('run-1', 980);
    await savesSettled();
    store().engineUpdate('run-1', 990, 1, 'holding');
    expect(run()).toMatchObject({ start_equity_usd: 980, current_equity_usd: 990, iterations: 1, summary_text: 'holding' });
    expect(saved.map((r) => r.start_equity_usd)).toEqual([980]);
    store().engineSetEquity('run-1', 1200);
    await savesSettled();
    expect(run()).toMatchObject({ start_equity_usd: 980, current_equity_usd: 1200 });
    expect(saved).toHaveLength(1);
  });

  it('an engine update and end change their own run only', () => {
    store().register(makeRun({ id: 'cloud', runner: 'server' }));
    store().register(makeRun({ id: 'run-1', start_equity_usd: 0 }));
    const cloud = run('cloud');
    store().engineUpdate('run-1', 1100, 2, 'bought');
    store().engineComplete('run-1', 'target reached', 1100);
    expect(run('cloud')).toEqual(cloud);
    expect(run()).toMatchObject({ phase: 'complete', current_equity_usd: 1100, start_equity_usd: 1100 });
  });

  it('takes no negative read as the start', () => {
    store().register(makeRun({ start_equity_usd: 0, current_equity_usd: 0 }));
    store().engineSetEquity('run-1', -5);
    expect(run()).toMatchObject({ start_equity_usd: 0, current_equity_usd: -5 });
  });

  // The engine's late answers for a run the store let go of (the user changed meanwhile).
  it.each<[string, () => void]>([
    ['equity read', () => store().engineSetEquity('run-1', 1200)],
    ['update', () => store().engineUpdate('run-1', 1200, 3, 'late')],
    ['end', () => store().engineComplete('run-1', 'time limit reached', 1200)],
    ['halt', () => store().engineHalt('run-1', 'daily loss limit', 900)],
    ['event', () => store().pushEvent('run-1', { kind: 'agent', text: 'sold everything' })],
  ])('a late %s of a run the store no longer holds changes and saves nothing', async (_name, late) => {
    store().register(makeRun({ start_equity_usd: 0, current_equity_usd: 0 }));
    await driverSettled();
    resetUserStores();
    saved.length = 0;
    late();
    const { runs, events, tickRunning } = store();
    expect({ runs, events, tickRunning }).toEqual({ runs: [], events: {}, tickRunning: {} });
    expect(saved).toEqual([]);
  });

  it('an ended run keeps its end against a late stop', async () => {
    store().register(makeRun());
    store().engineComplete('run-1', 'target equity $1100.00 reached', 1100);
    const ended = run()!;
    store().halt('run-1', 'user halted');
    store().engineComplete('run-1', 'time limit reached', 900);
    await driverSettled();
    await savesSettled();
    expect(run()).toEqual({ ...ended, endUnsaved: undefined });
    expect(driver.stop).not.toHaveBeenCalled();
    expect(store().events['run-1']!.map((e) => e.text)).toEqual(['Auto Mode complete: target equity $1,100.00 reached']);
  });

  it('keeps the newest 300 events of a run', () => {
    store().register(makeRun());
    for (let i = 1; i <= MAX_EVENTS + 5; i += 1) store().pushEvent('run-1', { kind: 'agent', text: `e${i}` });
    const events = store().events['run-1']!;
    expect(events).toHaveLength(MAX_EVENTS);
    expect(events[0]).toMatchObject({ id: 6, text: 'e6' });
  });

  it('a new run is running from now at its start equity, the fields it is given over the defaults', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(T0 + 5);
    const fields = { goal: { exchange: 'binance' }, start_equity_usd: 1000, cash_mode: 'test' as const, account_id: null, origin_session_id: 's-1' };
    const first = newRun(fields);
    expect(first).toStrictEqual({
      ...fields, id: expect.any(String), current_equity_usd: 1000, start_ms: T0 + 5, end_ms: null, phase: 'running', iterations: 0,
      last_narration: null, end_reason: null, runner: 'local',
    });
    // Two runs never share an id (a run registered under a taken id replaces that run).
    expect(newRun(fields).id).not.toBe(first.id);
    expect(newRun({ ...fields, runner: 'server', current_equity_usd: 990 })).toMatchObject({ runner: 'server', current_equity_usd: 990 });
  });

  it('names a run without runner local in its row', () => {
    expect(toRunRow(makeRun({ runner: '' })).runner).toBe('local');
    expect(toRunRow(makeRun({ runner: 'server' })).runner).toBe('server');
  });

  it('saves the row the history table takes', () => {
    const row = toRunRow(makeRun({ phase: 'halted', current_equity_usd: 950, end_reason: 'user halted', goal: { operator_context: 'equity>=$1100' }, summary_text: 'sold' }));
    expect(row).toEqual({
      id: 'run-1', started_at_ms: T0, ended_at_ms: null, phase: 'halted',
      goal_description: '{"auto_run":1,"goal":{"operator_context":"equity>=$1100"},"account_id":null}', start_equity_usd: 1000,
      end_equity_usd: 950, iterations: 0, stop_reason: 'user halted', cash_mode: 'test', exchange: null, origin_session_id: 's-1',
      thread_id: 'th-1', run_summary: 'sold', runner: 'local',
    });
  });
});

describe('loadHistory', () => {
  const kept = (goal: Record<string, unknown> = {}) => JSON.stringify({ auto_run: 1, goal, account_id: null });
  const row = (id: string, startedAgo: number, fields: Record<string, unknown> = {}) => ({
    id, started_at_ms: Date.now() - startedAgo, phase: 'running', goal_description: kept(), start_equity_usd: 1000,
    iterations: 4, cash_mode: 'test', exchange: 'binance', origin_session_id: null, thread_id: 'th-1', ...fields,
  });

  it('halts an expired run and resumes only the newest unexpired one', async () => {
    shell.handle('insomnia_run_list', () => [
      row('fresh', 1 * HOUR),
      row('older', 2 * HOUR),
      row('expired', 7 * HOUR),
      row('short', 3 * HOUR, { goal_description: kept({ time_limit_ms: 2 * HOUR }) }),
      row('done', 9 * HOUR, { phase: 'complete', stop_reason: 'time limit reached', ended_at_ms: 5 }),
      { id: 42 },
    ]);
    await store().loadHistory();
    await driverSettled();
    expect(run('fresh')).toMatchObject({ phase: 'running', fromHistory: false, account_id: null, threadId: 'th-1' });
    expect(run('older')).toMatchObject({ phase: 'halted', end_reason: 'app restarted', fromHistory: true });
    expect(run('expired')).toMatchObject({ phase: 'halted', end_reason: 'time limit reached', fromHistory: true });
    expect(run('short')).toMatchObject({ phase: 'halted', end_reason: 'time limit reached' });
    expect(run('done')).toMatchObject({ phase: 'complete', end_ms: 5, fromHistory: true });
    expect(driver.start.mock.calls.map((c) => c[0].id)).toEqual(['fresh']);
    expect(saved.map((r) => [r.id, r.phase, r.stop_reason])).toEqual([
      ['expired', 'halted', 'time limit reached'], ['short', 'halted', 'time limit reached'], ['older', 'halted', 'app restarted'],
    ]);
    expect(activeAutoRuns(store().runs).map((r) => r.id)).toEqual(['fresh']);
  });

  it('reads every field of a stored row, and ends a run exactly at its limit', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const now = Date.now();
    useSessions.setState({ sessions: [{ id: 's-9', threadId: 'th-9', title: 'x', created_ms: 0, last_active_ms: 0, turns: 1, mode: 'live', exchange: 'binance' }] });
    shell.handle('insomnia_run_list', () => [
      { id: 'full', started_at_ms: now - 9 * HOUR, ended_at_ms: now - 8 * HOUR, phase: 'complete', goal_description: 'equity>=1100', start_equity_usd: 1000,
        end_equity_usd: 1100, iterations: 7, stop_reason: 'target equity $1100.00 reached', cash_mode: 'live', exchange: 'okx',
        origin_session_id: 's-9', thread_id: 'th-9', run_summary: 'sold', runner: 'server' },
      { id: 'bare', started_at_ms: now - 9 * HOUR, phase: 'stopped' },
      { id: 'at-limit', started_at_ms: now - 2 * HOUR, ended_at_ms: now - HOUR, phase: 'running', goal_description: 'time<=2h', start_equity_usd: 900 },
      { id: 'kept-reason', started_at_ms: now - 7 * HOUR, phase: 'running', stop_reason: 'max checks (5) reached' },
      { id: 'just-short', started_at_ms: now - 2 * HOUR + 1, phase: 'running', goal_description: kept({ time_limit_ms: 2 * HOUR }), start_equity_usd: 900, stop_reason: 'x' },
    ]);
    await store().loadHistory();
    expect(run('full')).toStrictEqual({
      id: 'full', goal: { operator_context: 'equity>=1100', target_equity_usd: 1100, exchange: 'okx' }, start_equity_usd: 1000, start_ms: now - 9 * HOUR,
      end_ms: now - 8 * HOUR, phase: 'complete', iterations: 7, current_equity_usd: 1100, last_narration: null,
      end_reason: 'target equity $1100.00 reached', cash_mode: 'live', account_id: null, origin_session_id: 's-9', threadId: 'th-9',
      summary_text: 'sold', runner: 'local', fromHistory: true,
    });
    expect(run('bare')).toStrictEqual({
      id: 'bare', goal: {}, start_equity_usd: 0, start_ms: now - 9 * HOUR, end_ms: null, phase: 'halted', iterations: 0, current_equity_usd: 0,
      last_narration: null, end_reason: null, cash_mode: 'test', account_id: null, origin_session_id: null, threadId: null, summary_text: null,
      runner: 'local', fromHistory: true,
    });
    expect(run('at-limit')).toMatchObject({ phase: 'halted', end_ms: now - HOUR, end_reason: 'time limit reached', current_equity_usd: 900 });
    expect(run('kept-reason')).toMatchObject({ phase: 'halted', end_ms: now, end_reason: 'max checks (5) reached' });
    expect(run('just-short')).toMatchObject({ phase: 'running', end_reason: 'x', fromHistory: false });
    expect(useSessions.getState().sessions[0]!.hasInsomniaRun).toBe(true);
    await driverSettled();
    expect(driver.start.mock.calls.map((c) => c[0].id)).toEqual(['just-short']);
  });

  it('numbers the events of a run resumed from the history from 1, at its stored check count', async () => {
    shell.handle('insomnia_run_list', () => [row('fresh', HOUR)]);
    await store().loadHistory();
    store().pushEvent('fresh', { kind: 'agent', text: 'a' });
    store().pushEvent('fresh', { kind: 'agent', text: 'b' });
    expect(store().events.fresh!.map((e) => [e.id, e.iteration, e.text])).toEqual([[1, 4, 'a'], [2, 4, 'b']]);
  });

  it('drives no run from a history of ended runs', async () => {
    shell.handle('insomnia_run_list', () => [{ id: 'done', started_at_ms: Date.now() - HOUR, phase: 'complete' }]);
    await store().loadHistory();
    await driverSettled();
    expect(run('done')!.phase).toBe('complete');
    expect(driver.start).not.toHaveBeenCalled();
  });

  it('loads nothing when the history cannot be read', async () => {
    shell.handle('insomnia_run_list', () => {
      throw new Error('locked');
    });
    await store().loadHistory();
    expect(store().runs).toEqual([]);
  });

  it('keeps runs the store already holds', async () => {
    store().register(makeRun({ id: 'fresh' }));
    shell.handle('insomnia_run_list', () => [row('fresh', HOUR, { phase: 'halted' })]);
    await store().loadHistory();
    expect(store().runs).toHaveLength(1);
    expect(run('fresh')!.phase).toBe('running');
  });
});

describe('equity reads', () => {
  // The account a run trades on: its own, else its conversation's (found by id, else by thread).
  it.each<[string, Partial<AutoRun>, string | null]>([
    ['its own account first', { account_id: 'acc-own', origin_session_id: 's-acct' }, 'acc-own'],
    ['its conversation\'s account', { origin_session_id: 's-acct', threadId: null }, 'acc-9'],
    ['the account of its conversation found by thread', { origin_session_id: 's-gone', threadId: 'th-acct' }, 'acc-9'],
    ['no account of a conversation that has none', { origin_session_id: 's-plain', threadId: 'th-acct' }, null],
    ['no account without a conversation', { origin_session_id: null, threadId: null }, null],
  ])('a run\'s equity is read from %s', async (_name, fields, accountId) => {
    const session = { title: 'x', created_ms: 0, last_active_ms: 0, turns: 1, mode: 'paper' as const, exchange: 'binance' };
    useSessions.setState({ sessions: [
      { ...session, id: 's-loose', threadId: null, accountId: 'acc-loose' },
      { ...session, id: 's-plain', threadId: null },
      { ...session, id: 's-acct', threadId: 'th-acct', accountId: 'acc-9' },
    ] });
    shell.handle('live_exchange_account', () => ({ total_usd_estimate: 5000, balances: [] }));
    expect(await fetchRunEquity(makeRun({ account_id: null, ...fields }), -1)).toBe(5000);
    expect(shell.calls.find((c) => c.command === 'live_exchange_account')!.args!.accountId).toBe(accountId);
  });

  // The account reader writes 0 for a total it could not read: a run's read of 0 or below is a failed read.
  it.each([
    ['without a total', {}],
    ['with a total of 0', { total_usd_estimate: 0 }],
    ['with a total below 0', { total_usd_estimate: -5 }],
  ])('a run\'s equity from an answer %s is the fallback', async (_name, answer) => {
    shell.handle('live_exchange_account', () => ({ balances: [], ...answer }));
    expect(await fetchRunEquity({ goal: { exchange: 'okx' }, cash_mode: 'test', account_id: null }, -1)).toBe(-1);
    expect(shell.calls.filter((c) => c.command === 'live_exchange_account')).toHaveLength(1);
  });

  // The account total is money from outside: of the wrong type or out of bounds it is refused and
  // reported, and the run and the goal form keep what they had; numeric text within bounds is read.
  it.each<[string, unknown, number]>([
    ['a list', [12000], -1],
    ['text far out of bounds', '1e300', -1],
    ['a number far out of bounds', 1e300, -1],
    ['a flag', true, -1],
    ['a record', { usd: 12000 }, -1],
    ['numeric text', '12000', 12000],
  ])('an account total sent as %s', async (_name, total, equity) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    (await import('../src/core/schema')).resetReadReports();
    shell.handle('live_exchange_account', () => ({ total_usd_estimate: total, balances: [] }));
    useTradingState.setState({ activeExchange: 'okx', paperMode: true });
    expect(await fetchRunEquity({ goal: { exchange: 'okx' }, cash_mode: 'test', account_id: null }, -1)).toBe(equity);
    expect(await fetchActiveEquity(-1)).toBe(equity);
    const refused = warn.mock.calls.filter((c) => String(c[0]).startsWith('[account total] refused'));
    expect(refused).toHaveLength(equity === -1 ? 1 : 0);
    warn.mockRestore();
  });

  it.each([
    ['a number', 5000, 5000],
    ['a failed read', new Error('down'), -1],
  ])('a run\'s equity and the active account\'s from %s', async (_name, total, equity) => {
    shell.handle('live_exchange_account', () => (total instanceof Error ? Promise.reject(total) : { total_usd_estimate: total, balances: [] }));
    useTradingState.setState({ activeExchange: '' });
    expect(await fetchRunEquity({ goal: {}, cash_mode: 'test', account_id: null }, -1)).toBe(-1);
    expect(await fetchRunEquity({ goal: {}, cash_mode: 'test', account_id: null })).toBe(0);
    expect(await fetchActiveEquity(-1)).toBe(-1);
    expect(await fetchActiveEquity()).toBe(0);
    expect(shell.calls.filter((c) => c.command === 'live_exchange_account')).toEqual([]);
    expect(await fetchRunEquity({ goal: { exchange: 'okx' }, cash_mode: 'live', account_id: 'acc-2' }, -1)).toBe(equity);
    useTradingState.setState({ activeExchange: 'kraken', paperMode: true });
    expect(await fetchRunEquity({ goal: { exchange: '' }, cash_mode: 'test', account_id: '' }, -1)).toBe(equity);
    useTradingState.setState({ activeExchange: 'bybit', paperMode: false });
    expect(await fetchActiveEquity(-1)).toBe(equity);
    expect(shell.calls.filter((c) => c.command === 'live_exchange_account').map((c) => c.args)).toEqual([
      { exchange: 'okx', testnet: false, accountId: 'acc-2' },
      { exchange: 'kraken', testnet: true, accountId: null },
      { exchange: 'bybit', testnet: false, accountId: null },
    ]);
  });
});

describe('runner polling', () => {
  it('follows the ticks and ends the run when the runner stops', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const ticks = [
      { tickN: 1, toolCalls: ['get_balance'], narration: ' looked ', equityUsd: 1010 },
      { tickN: 2, toolCalls: [], narration: '', equityUsd: 1030 },
      'junk',
    ];
    let status: Record<string, unknown> = { tick_count: 2, start_equity_usd: 1000, last_equity_usd: 1030, tick_running: true, stopped: false };
    shell.handle('insomnia_local_ticks', (args) => ticks.filter((t) => typeof t === 'object' && t.tickN > Number(args!.after)));
    shell.handle('insomnia_status', () => status);
    store().register(makeRun());
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    expect(run()).toMatchObject({ iterations: 2, current_equity_usd: 1030, phase: 'running' });
    expect(store().tickRunning['run-1']).toBe(true);
    expect(store().events['run-1']!.map((e) => [e.kind, e.text, e.meta])).toEqual([
      ['tool_call', 'get_balance', 'check 1'], ['agent', 'looked', 'check 1'],
    ]);
    status = { ...status, tick_count: 3, last_equity_usd: 1100, stopped: true, stop_reason: 'target reached' };
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    expect(run()).toMatchObject({ phase: 'complete', end_reason: 'target reached', iterations: 3, current_equity_usd: 1100 });
    expect(saved.at(-1)).toMatchObject({ phase: 'complete', stop_reason: 'target reached', end_equity_usd: 1100 });
    const asked = shell.calls.filter((c) => c.command === 'insomnia_status').length;
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 3);
    expect(shell.calls.filter((c) => c.command === 'insomnia_status')).toHaveLength(asked);
    expect(vi.getTimerCount()).toBe(0);
  });

  // One runner answers all cases: the ticks after the asked number, and a status that may wait.
  function runner(ticks: Array<Record<string, unknown>>, status: Record<string, unknown> | (() => unknown)) {
    shell.handle('insomnia_local_ticks', (args) => ticks.filter((t) => Number(t.tickN) > Number(args!.after) - 1));
    shell.handle('insomnia_status', () => (typeof status === 'function' ? status() : status));
    const asked = (command: string) => shell.calls.filter((c) => c.command === command).map((c) => c.args);
    return { asked };
  }
  const running = { tick_count: 1, tick_running: true, stopped: false };

  it('reads a tick once, keeps equity a tick or status lacks, and starts one poll at a time', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    // The runner also hands back the last tick it was asked after: it must not make events twice.
    const ticks: Array<Record<string, unknown>> = [{ tickN: 1, toolCalls: ['a'], narration: 'n1' }];
    const status = deferred();
    let hold = false;
    const { asked } = runner(ticks, () => (hold ? status.promise : running));
    store().register(makeRun({ start_equity_usd: 0, current_equity_usd: 990, iterations: 0 }));
    store().startPolling('run-1');
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    expect(asked('insomnia_status')).toHaveLength(1);
    expect(run()).toMatchObject({ current_equity_usd: 990, start_equity_usd: 0, iterations: 1 });
    expect(store().tickRunning['run-1']).toBe(true);
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    expect(asked('insomnia_local_ticks').map((a) => a!.after)).toEqual([0, 1]);
    expect(store().events['run-1']!.map((e) => [e.id, e.text])).toEqual([[1, 'a'], [2, 'n1']]);

    // A poll whose status read is still out lets the next ticks pass, and polling goes on after it.
    hold = true;
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 3);
    expect(asked('insomnia_status')).toHaveLength(3);
    hold = false;
    status.resolve({ ...running, tick_running: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(store().tickRunning['run-1']).toBe(false);
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    expect(asked('insomnia_status')).toHaveLength(4);

    // Stopped and started again, the run goes on from its last tick and event.
    store().stopPolling('run-1');
    store().stopPolling('unknown');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 2);
    expect(asked('insomnia_status')).toHaveLength(4);
    ticks.push({ tickN: 2, toolCalls: [], narration: 'n2', equityUsd: 1020 });
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    expect(asked('insomnia_local_ticks').at(-1)!.after).toBe(1);
    expect(store().events['run-1']!.map((e) => [e.id, e.text])).toEqual([[1, 'a'], [2, 'n1'], [3, 'n2']]);
    expect(run()).toMatchObject({ current_equity_usd: 1020, start_equity_usd: 0 });
  });

  it('stops without a read once the run ended, or when it ends during the read', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const ticks = deferred();
    shell.handle('insomnia_local_ticks', () => ticks.promise);
    shell.handle('insomnia_status', () => ({ ...running, stopped: true, stop_reason: 'late' }));
    store().register(makeRun());
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    store().halt('run-1', 'user halted');
    ticks.resolve([{ tickN: 1, toolCalls: ['late call'], equityUsd: 5 }]);
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 3);
    expect(shell.calls.filter((c) => c.command === 'insomnia_status')).toEqual([]);
    expect(run()).toMatchObject({ phase: 'halted', end_reason: 'user halted' });

    store().register(makeRun({ id: 'run-2', phase: 'complete' }));
    store().startPolling('run-2');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 3);
    expect(shell.calls.filter((c) => c.args?.runId === 'run-2' && c.command !== 'insomnia_run_save')).toEqual([]);
  });

  it.each([
    ['keeps the run when the status cannot be read', () => Promise.reject(new Error('down')), { phase: 'running', iterations: 0 }],
    ['keeps the run on an empty status', () => null, { phase: 'running', iterations: 0 }],
    ['ends a stopped run without a reason as "run ended" and keeps the equities the status lacks', () => ({ tick_count: 4, stopped: true, stop_reason: '' }),
      { phase: 'complete', end_reason: 'run ended', iterations: 4, current_equity_usd: 1005, start_equity_usd: 1000 }],
  ])('%s', async (_name, status, expected) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    runner([], status);
    store().register(makeRun({ current_equity_usd: 1005 }));
    for (let i = 0; i < MAX_EVENTS; i += 1) store().pushEvent('run-1', { kind: 'agent', text: `e${i}` });
    useAutoRunStore.setState({ tickRunning: { 'run-1': true } });
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 2);
    expect(run()).toMatchObject(expected);
    expect(store().tickRunning['run-1']).toBe(expected.phase === 'running');
    const events = store().events['run-1']!.slice(MAX_EVENTS).map((e) => e.text);
    expect(events).toEqual(expected.phase === 'running' ? [] : ['Auto Mode complete: run ended']);
  });

  // What the runner answers for a user who has left since is not the next user's, whose run may carry the same id.
  it.each([['checks', 'insomnia_local_ticks'], ['status', 'insomnia_status']])('an answer of the runner\'s %s that comes after a change of user touches nothing', async (_name, late) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const held = deferred();
    const answers: Record<string, unknown> = {
      insomnia_local_ticks: [{ tickN: 1, toolCalls: ['sell_all'], narration: 'sold', equityUsd: 5 }],
      insomnia_status: { tick_count: 1, last_equity_usd: 5, tick_running: true, stopped: false },
    };
    for (const command of Object.keys(answers)) shell.handle(command, () => (command === late ? held.promise : answers[command]));
    store().register(makeRun());
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === late)).toBe(true), WAIT);
    resetUserStores();
    store().register(makeRun());
    const next = run()!;
    held.resolve(answers[late]);
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 2);
    expect(run()).toEqual(next);
    expect(store().events['run-1']).toEqual([]);
    expect(store().tickRunning['run-1']).toBe(false);
  });

  it('numbers the end event after the run\'s own events beside an ended run', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    runner([{ tickN: 1, toolCalls: ['a'] }], { tick_count: 1, stopped: true, stop_reason: 'done' });
    store().register(makeRun({ id: 'run-0' }));
    store().engineComplete('run-0', 'done', 1000);
    store().register(makeRun());
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    expect(store().events['run-1']!.map((e) => [e.id, e.text])).toEqual([[1, 'a'], [2, 'Auto Mode complete: done']]);
  });

  it('keeps an end that came while the status was read', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const status = deferred();
    runner([], () => status.promise);
    store().register(makeRun());
    store().startPolling('run-1');
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS);
    store().engineComplete('run-1', 'target equity $1100.00 reached', 1100);
    await savesSettled();
    const ended = run()!;
    status.resolve({ tick_count: 9, last_equity_usd: 1, stopped: true, stop_reason: 'other' });
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 2);
    expect(run()).toEqual(ended);
    expect(store().events['run-1']!).toHaveLength(1);
  });
});

describe('run end', () => {
  it.each([
    ['complete', (id: string) => store().engineComplete(id, 'time limit reached', 1200), 'Auto Mode complete: time limit reached', 1200],
    ['halted', (id: string) => store().halt(id, 'user halted'), 'Auto Mode halted: user halted', 1000],
    ['halted', (id: string) => store().engineHalt(id, 'daily loss limit', 900), 'Auto Mode halted: daily loss limit', 900],
  ])('ends %s with its event past the event cap and clears the check flag', async (phase, endIt, text, equity) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    store().register(makeRun({ iterations: 7 }));
    store().startPolling('run-1');
    for (let i = 0; i < MAX_EVENTS; i += 1) store().pushEvent('run-1', { kind: 'agent', text: `e${i}` });
    useAutoRunStore.setState({ tickRunning: { 'run-1': true } });
    endIt('run-1');
    await driverSettled();
    await savesSettled();
    const events = store().events['run-1']!;
    expect(events).toHaveLength(MAX_EVENTS + 1);
    expect(events[0]!.text).toBe('e0');
    expect(events.at(-1)).toStrictEqual({ id: MAX_EVENTS + 1, ts: expect.any(Number), iteration: 7, kind: 'system', text });
    expect(store().tickRunning['run-1']).toBe(false);
    expect(run()).toMatchObject({ phase, current_equity_usd: equity });
    expect(saved.at(-1)).toMatchObject({ phase, end_equity_usd: equity });
    // A halt stops the polling at once; a completed run's next poll stops it.
    expect(vi.getTimerCount()).toBe(phase === 'halted' ? 0 : 1);
  });

  // Another process holds state.db (or the note's disk is full) for six tries in a row.
  it.each([['the halted row', 'insomnia_run_save'], ['the note of the end', 'insomnia_end_note']])(
    '%s refused while the store is busy is tried again after 1, 2, 4, 8, 15 and 15 s, then stored',
    async (_name, command) => {
      store().register(makeRun());
      await savesSettled();
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      let attempts = 0;
      const stored: string[] = [];
      shell.handle(command, (args) => {
        attempts += 1;
        if (attempts <= 6) return Promise.reject(`${command}: database is locked`);
        stored.push(String((args!.run as Record<string, unknown>).phase));
        return null;
      });
      store().halt('run-1', 'user halted');
      await vi.advanceTimersByTimeAsync(0);
      expect(attempts).toBe(1);
      for (const wait of [1000, 2000, 4000, 8000, 15_000, 15_000]) {
        const before = attempts;
        await vi.advanceTimersByTimeAsync(wait - 1);
        expect(attempts, `waiting ${wait} ms`).toBe(before);
        await vi.advanceTimersByTimeAsync(1);
        expect(attempts, `after ${wait} ms`).toBe(before + 1);
      }
      await savesSettled();
      expect(stored).toEqual(['halted']);
      expect(run()).toMatchObject({ phase: 'halted' });
      expect(run()!.endUnsaved).toBeUndefined();
    },
  );

  it('keeps an event\'s meta and ignores a halt of a run it does not know', async () => {
    store().register(makeRun());
    store().pushEvent('run-1', { kind: 'tool_call', text: 't', meta: 'check 1' });
    store().halt('nope', 'user halted');
    await driverSettled();
    notifyEngineOfChipIn();
    expect(store().events['run-1']).toStrictEqual([{ id: 1, ts: expect.any(Number), iteration: 0, kind: 'tool_call', text: 't', meta: 'check 1' }]);
    expect(driver.stop).not.toHaveBeenCalled();
  });
});

describe('engine queue', () => {
  it('loads the engine once, calls it in order and goes on after a failed call', async () => {
    const order: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const loader = vi.fn(async () => ({
      start: (r: { id: string }) => {
        order.push(`start ${r.id}`);
        if (r.id === 'bad') throw new Error('boom');
      },
      stop: (id: string) => void order.push(`stop ${id}`),
      notifyChipIn: () => void order.push('chip in'),
    }) as RunDriver);
    setRunDriverLoader(loader);
    notifyEngineOfChipIn();
    store().register(makeRun({ id: 'bad' }));
    store().register(makeRun({ id: 'good' }));
    await driverSettled();
    expect(order).toEqual(['start bad', 'stop bad', 'start good']);
    expect(loader).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[insomnia] engine call failed:', expect.any(Error));
    notifyEngineOfChipIn();
    expect(order.at(-1)).toBe('chip in');
    warn.mockRestore();
  });
});

describe('cloud report', () => {
  let reports: Array<{ path: string; body: Record<string, unknown> }>;
  let answer: (path: string) => unknown;
  beforeEach(() => {
    reports = [];
    answer = () => ({ ok: true });
    shell.handle('api_post', (args) => {
      reports.push({ path: String(args!.path), body: args!.body as Record<string, unknown> });
      return answer(String(args!.path));
    });
  });

  it('reports a running run, halts it on a stop answer and reports its end once', async () => {
    store().register(makeRun({ id: 'run/1', goal: { target_equity_usd: 1100, exchange: 'binance' } }));
    await sweep();
    expect(reports[0]!.path).toBe('/state/auto-mode/run%2F1/report');
    expect(Object.keys(reports[0]!.body)).toEqual([
      'phase', 'thread_id', 'exchange', 'cash_mode', 'account_id', 'iterations', 'start_ms', 'end_ms', 'start_equity_usd', 'current_equity_usd',
      'summary', 'end_reason', 'goal', 'device',
    ]);
    expect(reports[0]!.body).toMatchObject({ phase: 'running', device: 'desktop', goal: { target_equity_usd: 1100, time_limit_ms: 6 * HOUR } });
    answer = () => ({ ok: true, stop: true });
    await sweep();
    expect(run('run/1')).toMatchObject({ phase: 'halted', end_reason: 'user halted' });
    answer = () => ({ ok: true });
    await sweep();
    await sweep();
    expect(reports.map((r) => r.body.phase)).toEqual(['running', 'running', 'halted']);
  });

  it("a report answered after the user changed neither halts nor counts for the next user's run of that id", async () => {
    store().register(makeRun());
    const held = deferred<unknown>();
    answer = () => held.promise;
    const sweeping = sweep();
    await vi.waitFor(() => expect(reports).toHaveLength(1), WAIT);
    resetUserStores();
    store().register(makeRun());
    held.resolve({ ok: true, stop: true });
    await sweeping;
    expect(run('run-1')?.phase).toBe('running');
    answer = () => ({ ok: true });
    // Never reported running for this user: its end is not reported either.
    store().halt('run-1', 'user halted');
    await sweep();
    expect(reports.map((r) => r.body.phase)).toEqual(['running']);
  });

  it('never reports a run that ended before it was reported running, nor runs from history', async () => {
    store().register(makeRun());
    store().halt('run-1', 'user halted');
    useAutoRunStore.setState({ runs: [...store().runs, makeRun({ id: 'old', fromHistory: true })] });
    await sweep();
    expect(reports).toEqual([]);
  });

  it('a failed answer counts for nothing and the run is reported again', async () => {
    store().register(makeRun());
    answer = () => {
      throw new Error('offline');
    };
    await sweep();
    store().halt('run-1', 'user halted');
    answer = () => ({ ok: true });
    await sweep();
    expect(reports.map((r) => r.body.phase)).toEqual(['running']);
  });

  it('sweeps at once, on a change and every 15 s, and answers /live stop requests', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    // The socket's own listeners, spied on rather than the module mocked: a module mock was not
    // always applied to the report's import when files shared a worker.
    const listeners = new Set<(m: LiveMessage) => void>();
    const onMessage = vi.spyOn(liveSocket, 'onMessage').mockImplementation((listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    });
    shell.handle('api_get', () => ({ runs: [{ id: 'run-1', phase: 'running', stop_requested_at: 123 }, { id: 'x', phase: 'running', stop_requested_at: 5 }] }));
    const stop = startCloudReport();
    try {
      store().register(makeRun());
      await vi.waitFor(() => expect(reports).toHaveLength(1));
      await vi.advanceTimersByTimeAsync(15_000);
      expect(reports).toHaveLength(2);
      expect(listeners.size).toBe(1);
      for (const listener of listeners) listener({ type: 'automode' });
      await vi.waitFor(() => expect(run()!.phase).toBe('halted'));
      expect(run()!.end_reason).toBe('user halted');
      await vi.waitFor(() => expect(reports.at(-1)!.body.phase).toBe('halted'));
    } finally {
      stop();
      onMessage.mockRestore();
    }
    expect(listeners.size).toBe(0);
  });
});

describe('user change', () => {
  it('forgets the runs and lets the engine go', async () => {
    store().register(makeRun());
    await driverSettled();
    resetUserStores();
    expect(store().runs).toEqual([]);
    expect(driver.reset).toHaveBeenCalled();
  });

  it('an engine still loading when the user changes is handed nothing of the previous user\'s run', async () => {
    const loading = deferred<RunDriver>();
    setRunDriverLoader(() => loading.promise);
    store().register(makeRun());
    resetUserStores();
    loading.resolve(driver as unknown as RunDriver);
    await driverSettled();
    expect(driver.start).not.toHaveBeenCalled();
  });

  it('stops the previous user\'s polling and clears the engine\'s status', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    shell.handle('insomnia_local_ticks', () => []);
    shell.handle('insomnia_status', () => ({ tick_count: 1, tick_running: true, stopped: false }));
    store().register(makeRun());
    store().startPolling('run-1');
    useAutoEngineStatus.setState({ runId: 'run-1', inCheck: true });
    resetUserStores();
    expect(vi.getTimerCount()).toBe(0);
    expect(useAutoEngineStatus.getState()).toEqual({ runId: null, inCheck: false });
    // The next user's run of the same id is polled only once asked.
    store().register(makeRun());
    await vi.advanceTimersByTimeAsync(RUNNER_POLL_MS * 2);
    expect(shell.calls.filter((c) => c.command === 'insomnia_local_ticks')).toEqual([]);
  });

  it('drops a history read and a report sweep that were under way for the previous user', async () => {
    const list = deferred<unknown[]>();
    shell.handle('insomnia_run_list', () => list.promise);
    const loading = store().loadHistory();
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === 'insomnia_run_list')).toBe(true));
    resetUserStores();
    list.resolve([{ id: 'theirs', started_at_ms: Date.now(), phase: 'running' }]);
    await loading;
    expect(store().runs).toEqual([]);

    const bodies: string[] = [];
    const report = deferred();
    shell.handle('api_post', (args) => {
      bodies.push(String(args!.path));
      return report.promise;
    });
    useAutoRunStore.setState({ runs: [makeRun({ id: 'a' }), makeRun({ id: 'b' })] });
    const sweeping = sweep();
    await vi.waitFor(() => expect(bodies).toHaveLength(1));
    resetUserStores();
    useAutoRunStore.setState({ runs: [makeRun({ id: 'a' }), makeRun({ id: 'b' })] });
    report.resolve({ ok: true });
    await sweeping;
    expect(bodies).toEqual(['/state/auto-mode/a/report']);
  });
});
