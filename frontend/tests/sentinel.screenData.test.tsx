// @vitest-environment jsdom
// The Sentinel's live screen drawn from what the backend sends: huge grids and long lists stay a
// bounded drawing, and malformed parts of the record are said plainly instead of breaking the screen.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { SentinelLiveScreen } from '../src/sentinel/screen/SentinelLiveScreen';
import { readSentinelRecord, type SentinelRecord } from '../src/sentinel/record';
import { MAX_GRID_MARKS } from '../src/sentinel/screen/bots';
import { PAGE_ROWS } from '../src/sentinel/screen/Paged';
import { useSentinelStore } from '../src/sentinel/store';
import { EarlierRuns, ReportCard, SentinelRunReport } from '../src/sentinel/chat/SentinelRunReport';
import { SentinelMemoryNotes } from '../src/sentinel/chat/SentinelMemoryNotes';
import SentinelScanCard from '../src/sentinel/chat/SentinelScanCard';
import { turnItemsToHistory } from '../src/core/resumedTurns';

vi.mock('../src/core/sounds', () => ({ playSound: () => undefined }));

let backend: FakeBackend;
beforeAll(async () => {
  backend = await startFakeBackend();
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
});
afterAll(() => backend.close());

const TRADE = { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false };
const NOW = new Date().toISOString();
const BASE = { exchange: 'binance', state: 'watching', armedAt: NOW, cashMode: 'test', threadId: 'th-1', permissions: TRADE, drawdownShieldPct: 5, startEquityUsd: 1000, currentEquityUsd: 1000 };

function signIn() {
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
}

function draw(extra: Record<string, unknown>) {
  signIn();
  const record = readSentinelRecord({ ...BASE, ...extra }) as SentinelRecord;
  expect(record).not.toBeNull();
  return render(<SentinelLiveScreen record={record} />);
}

const grid = (lines: number, cells: unknown[] = []) => ({
  id: 'g1', kind: 'grid', symbol: 'BTC/USDT', status: 'running', createdAt: NOW, price: 150, cost: 100,
  grid: { lower: 100, upper: 200, lines, perLine: 5 }, cells,
});

describe('a grid of many lines', () => {
  it('of 200,000 lines draws at most a bar of marks, with its next buy and sell worked out', () => {
    // Held: the lines at 125 (index 50,000) and 175.
    const cells: unknown[] = [];
    cells[50_000] = true;
    cells[150_000] = 1;
    draw({ bots: [grid(200_000, cells)] });
    const card = screen.getByTestId('sentinel-bot');
    const marks = within(card).getAllByTestId('grid-mark');
    expect(marks.length).toBeLessThanOrEqual(MAX_GRID_MARKS);
    expect(marks.filter((m) => m.className.includes('bg-teal-400'))).toHaveLength(2);
    expect(card).toHaveTextContent('200000 lines');
    // The highest free line under 150 (149.9995) and the line above the lowest held one (125.0005).
    const next = within(card).getByTestId('bot-next').textContent ?? '';
    expect(next).toMatch(/^Buys next at 150\.00 · sells next at 125\.00$/);
  });

  it('claiming 100,000,000 lines says its grid cannot be read and draws no bar', () => {
    draw({ bots: [grid(1e8, [true])] });
    const card = screen.getByTestId('sentinel-bot');
    expect(card).toHaveTextContent('Its grid settings could not be read.');
    expect(within(card).queryByTestId('grid-bar')).toBeNull();
    expect(within(card).getByTestId('bot-next')).toHaveTextContent('Waiting for the price to come back into the range.');
  });
});

describe('long lists', () => {
  const bots = Array.from({ length: 2_000 }, (_, i) => ({ id: `b${i}`, kind: 'dca', symbol: 'ETH/USDT', status: 'running', createdAt: new Date(Date.parse(NOW) - i * 1000).toISOString(), cost: 10, dca: { amount: 10, every: { n: 1, unit: 'day' } } }));
  const rules = Array.from({ length: 2_000 }, (_, i) => ({ id: `r${i}`, symbol: 'BTCUSDT', side: 'buy', movePct: 1 + (i % 5), windowSec: 60 }));

  it.each([
    ['bots', { bots }, 'sentinel-bots', 'sentinel-bot'],
    ['tick rules', { tickRules: rules }, 'sentinel-rules', 'sentinel-rule'],
    ['holdings', { quickTrades: { positions: Array.from({ length: 2_000 }, (_, i) => ({ symbol: `C${i}/USDT`, entry: 10, qty: 1, stop: 9, openedAt: NOW })) } }, 'sentinel-holdings', 'sentinel-holding'],
    ['watched markets', { watching: Array.from({ length: 2_000 }, (_, i) => ({ symbol: `C${i}/USDT`, state: 'waiting', near: 0.5 })) }, 'sentinel-watching', 'watch-row'],
    ['schedules', { schedules: Array.from({ length: 2_000 }, (_, i) => ({ id: `s${i}`, what: `update ${i}`, everyMinutes: 15 })) }, 'sentinel-schedules', 'sentinel-schedule'],
  ])('of 2,000 %s draws a page at a time', (_what, extra, section, row) => {
    draw(extra);
    const box = screen.getByTestId(section);
    expect(within(box).getAllByTestId(row)).toHaveLength(PAGE_ROWS);
    const more = within(box).getByTestId('sentinel-show-more');
    expect(more).toHaveTextContent(`Show ${PAGE_ROWS} more of ${2_000 - PAGE_ROWS}`);
    fireEvent.click(more);
    expect(within(box).getAllByTestId(row)).toHaveLength(2 * PAGE_ROWS);
  });
});

describe('malformed parts of the record', () => {
  const bot = (over: Record<string, unknown>) => ({ id: 'b1', kind: 'dca', symbol: 'BTC/USDT', status: 'running', createdAt: NOW, cost: 50, ...over });
  it.each([
    ['a grid that is text', { bots: [bot({ kind: 'grid', grid: 'wide' })] }, 'Its grid settings could not be read.'],
    ['a grid without a range', { bots: [bot({ kind: 'grid', grid: { lower: 'low', upper: 200, lines: 5 } })] }, 'Its grid settings could not be read.'],
    ['a grid upside down', { bots: [bot({ kind: 'grid', grid: { lower: 200, upper: 100, lines: 5 } })] }, 'Its grid settings could not be read.'],
    ['held flags that are not a list', { bots: [bot({ kind: 'grid', grid: { lower: 100, upper: 200, lines: 5 }, cells: 'all' })] }, '100.00 to 200.00, 5 lines'],
    ['fills that are a number', { bots: [bot({ fills: 7 })] }, '0 buys, 0 sells'],
    ['fills with holes and wrong types', { bots: [bot({ fills: [null, 'x', { side: 7, money: 'ten', price: {}, at: [] }, { side: 'sell', price: 99, pnl: 2, at: NOW }] })] }, 'Sold at 99'],
    ['a period that is text', { bots: [bot({ dca: { amount: 'ten', every: 'daily', dipPct: '5' } })] }, 'DCA'],
    ['counts of the wrong type', { bots: [bot({ buys: 'many', sells: null, cost: 'lots' })] }, '0 buys, 0 sells'],
    ['bots that are not objects', { bots: [null, 5, 'x', { id: 3 }, bot({})] }, 'Some bots could not be read (4).'],
    ['bots that are not a list', { bots: { b1: bot({}) } }, 'Some bots could not be read (1).'],
    ['rules with a move of the wrong type', { tickRules: [{ id: 'r1', symbol: 'BTCUSDT', movePct: '2' }, { id: 'r2', symbol: 'ETHUSDT', movePct: 2 }] }, 'Some rules could not be read (1).'],
    ['a rule state whose firings are text', { tickRules: [{ id: 'r2', symbol: 'ETHUSDT', movePct: 2 }], tickRuleState: { fired: 'often', positions: 3 } }, 'Has not fired yet.'],
    ['a rule state with broken firings', { tickRules: [{ id: 'r2', symbol: 'ETHUSDT', movePct: 2 }], tickRuleState: { fired: [null, { ruleId: 'r2', outcome: 5 }, { ruleId: 'r2', outcome: 'Skipped', at: NOW }], positions: [null, { ruleId: 'r2' }] } }, 'Holding'],
    ['holdings with an entry of the wrong type', { quickTrades: { positions: [{ symbol: 'ETH/USDT', entry: '10', qty: 1, stop: 9 }, { symbol: 'SOL/USDT', entry: 20, qty: 1, stop: 19, openedAt: NOW }] } }, ['Some entries could not be read (1).', 'SOL', 'bought 20.00']],
    ['holdings that are not a list', { hunter: { positions: 'many' }, quickTrades: { positions: [{ symbol: 'SOL/USDT', entry: 20, qty: 1, stop: 19 }] } }, ['Some entries could not be read (1).', 'SOL']],
    ['a holding whose symbol is a number', { hunter: { positions: [{ symbol: 7, entry: 10, qty: 1, stop: 9 }, null] } }, 'Some entries could not be read (2).'],
    ['a holding with a stop of the wrong type', { quickTrades: { positions: [{ symbol: 'SOL/USDT', entry: 20, qty: 1, stop: 'low' }] } }, 'no stop'],
    ['schedules with a period of the wrong type', { schedules: [{ id: 's1', what: 'gold', everyMinutes: '15' }, { id: 's2', what: 'bitcoin update', everyMinutes: 15 }] }, ['Some entries could not be read (1).', 'bitcoin update']],
    ['a schedule whose id is an object', { schedules: [{ id: { n: 1 }, what: 'gold', everyMinutes: 15 }] }, 'Some entries could not be read (1).'],
    ['schedules that are not a list', { schedules: { s1: { id: 's1', what: 'gold', everyMinutes: 15 } } }, 'Some entries could not be read (1).'],
    ['alerts with a level of the wrong type', { alerts: [{ id: 'a1', symbol: 'BTC/USDT', side: 'above', level: 'high' }, { id: 'a2', symbol: 'ETH/USDT', side: 'below', level: 1500 }] }, ['Some entries could not be read (1).', 'ETH below 1,500']],
    ['an alert whose symbol is an object', { alerts: [{ id: 'a1', symbol: { coin: 'BTC' }, side: 'above', level: 100 }] }, 'Some entries could not be read (1).'],
    ['fired alerts that are not a list', { firedAlerts: 'yes' }, 'Some entries could not be read (1).'],
    ['risers of the wrong shape', { hunter: { lastScan: { risers: [null, { symbol: 5, rise: 0.03 }, { symbol: 'SOL/USDT', rise: '0.03' }, { symbol: 'ETH/USDT', rise: 0.031, prices: [1, 'x', 2] }] } } }, ['Some entries could not be read (3).', 'ETH', '+3.10%']],
    ['risers that are not a list', { hunter: { lastScan: { risers: 'BTC' } } }, 'Some entries could not be read (1).'],
    ['a last scan that is text', { hunter: { lastScan: 'later' } }, 'Some entries could not be read (1).'],
    ['resting and a falling market sent as text', { hunter: { resting: 'yes', marketDown: 1, lastScan: { marketDown: 'true' } } }, 'The first look at the exchange shows here within a minute.'],
    ['resting until a time', { hunter: { resting: { until: NOW } } }, 'Resting after a run of losses. Still watching.'],
    ['trend markets of the wrong shape', { trendFlip: { markets: { BTC: { symbol: 'BTC/USDT', side: 1, entryPrice: '100' }, ETH: null, XRP: { symbol: 'XRP/USDT', side: '1', entryPrice: 2 }, SOL: { symbol: 'SOL/USDT', side: 1, entryPrice: 20, qty: 1 } } } }, ['Some entries could not be read (3).', 'SOL']],
    ['trend markets that are not an object', { trendFlip: { markets: 'BTC' } }, 'Some entries could not be read (1).'],
    ['watched markets of the wrong shape', { watching: [null, { symbol: 5, state: 'waiting' }, { symbol: 'ETH/USDT', state: 'waiting', near: 0.5 }] }, ['Some entries could not be read (2).', 'ETH', '50% to a trade']],
    ['watched markets that are not a list', { watching: { ETH: { symbol: 'ETH/USDT' } } }, 'Some entries could not be read (1).'],
    ['a timetable with entries of the wrong shape', { tradingPlan: { mode: 'hunt', timetable: [null, { at: 9, mode: 'guard' }, { at: '25:00', mode: 'guard' }, { at: '09:00', mode: 'hunt' }] } }, 'Some entries could not be read (3).'],
    ['a timetable that is not a list', { tradingPlan: { timetable: 'mornings' } }, 'Some entries could not be read (1).'],
    ['a plan that is a list', { tradingPlan: ['hunt'] as unknown }, 'The plan right now'],
    ['plan members of the wrong types', { tradingPlan: { mode: 5, hunt: { rise: '2%', trail: 0.05 }, keep: { share: 'half' }, strategy: { name: 3 }, paceSec: '60', markets: 'BTC' } }, 'The plan right now'],
    ['kept-safe money and a scoreboard of the wrong types', { keptSafe: { amount: 'lots', nextAt: {} }, scoreboard: { trades: 'many', wins: [], best: {} } }, 'Holding now'],
  ])('%s: the screen draws and says so', (_what, extra, said) => {
    draw(extra);
    const box = screen.getByTestId('sentinel-live-screen');
    for (const text of [said].flat()) expect(box).toHaveTextContent(text);
    expect(box).not.toHaveTextContent('[object Object]');
  });
});

describe('what the backend sends beside the record', () => {
  const WATCH = { ...TRADE, autoTrade: false, watchOnly: true };
  const UNREAD = (n: number) => `Some entries could not be read (${n}).`;
  afterEach(() => {
    backend.scenario({});
    useSentinelStore.setState({ activity: [], activityUnreadable: 0, holdingsSnapshot: null, holdings: null, reportsUnreadable: {}, summariesByThread: {} });
  });

  it.each([
    ['activity entries of the wrong shape', { method: 'GET', path: '/sentinel/activity', body: { ok: true, activity: [null, { timestamp: 7, title: 'x' }, { timestamp: NOW, title: 'Bought SOL', type: 'buy', symbol: 'SOL/USDT' }] } },
      () => useSentinelStore.getState().fetchActivity('binance'), {}, 'sentinel-trades', UNREAD(2)],
    ['account holdings of the wrong shape, trading', { method: 'GET', path: '/sentinel/holdings', body: { ok: true, equity: 1000, holdings: [null, 'BTC', { symbol: { c: 'BTC' } }, { symbol: 'ETH/USDT', qty: 1, price: 3 }] } },
      () => useSentinelStore.getState().fetchHoldings('binance'), {}, 'sentinel-holdings', UNREAD(3)],
    ['account holdings of the wrong shape, watching', { method: 'GET', path: '/sentinel/holdings', body: { ok: true, equity: 1000, holdings: [7, { symbol: 'ETH/USDT', qty: 1, price: 3 }] } },
      () => useSentinelStore.getState().fetchHoldings('binance'), { permissions: WATCH }, 'sentinel-watch-markets', [UNREAD(1), 'ETH']],
  ])('%s: the screen says how many it could not read', async (_what, route, fetch, extra, section, said) => {
    backend.scenario({ routes: [route] });
    signIn();
    await fetch();
    draw(extra);
    const box = screen.getByTestId(section as string);
    for (const text of [said].flat()) expect(box).toHaveTextContent(text);
  });

  it('run reports of the wrong shape: the report says how many it could not read', async () => {
    signIn();
    backend.scenario({ routes: [{ method: 'GET', path: '/sentinel/reports', body: { ok: true, reports: [null, 'x', { id: 'r2', endedAt: NOW, ranSeconds: 60 }] } }] });
    render(<SentinelRunReport threadId="th-unread" />);
    await waitFor(() => expect(screen.getByTestId('sentinel-run-report')).toHaveTextContent(UNREAD(2)));
  });

  it.each([
    ['beside readable ones', [{ tier: 'toString', startTime: NOW }, 5, { tier: 'hourly', startTime: NOW, endTime: NOW, summary: 'Quiet hour' }], [UNREAD(2), 'memory']],
    ['and none readable', [{ tier: 'hourly', startTime: 5 }], [UNREAD(1)]],
  ])('memory notes that cannot be read %s: the notes say how many', async (_what, summaries, said) => {
    signIn();
    backend.scenario({ routes: [{ method: 'GET', path: '/sentinel/summaries/th-notes', body: { ok: true, summaries } }] });
    render(<SentinelMemoryNotes threadId="th-notes" />);
    await waitFor(() => expect(screen.getByTestId('sentinel-memory-notes')).toBeInTheDocument());
    for (const text of said) expect(screen.getByTestId('sentinel-memory-notes')).toHaveTextContent(text);
  });
});

describe('a scan card from a scan of the wrong shape', () => {
  const scanOf = (meta: Record<string, unknown>) => turnItemsToHistory({ items: [{ type: 'sentinelScan', id: 's1', text: '', meta }] })[0]!;
  it.each([
    ['an alert flag sent as text', { hasAlert: 'false', alertReason: 'x' }, ['All risk parameters normal.'], ['ALERT']],
    ['positions without a text symbol', { positions: [null, { symbol: { c: 'BTC' }, qty: 1 }, { symbol: 'ETH', qty: 'two' }, { symbol: 'SOL', qty: 2 }] }, ['Active Positions (2)', 'ETH (0), SOL (+2)'], ['[object Object]']],
    ['figures and a briefing of the wrong types', { equity: '1000', wins: [], morningBriefing: 'calm', directive: { t: 1 } }, ['0 W', 'Zero Open Positions', 'Portfolio Equity--'], ['Morning Executive Briefing', '[object Object]', '$0.00']],
    ['no equity, peak, drawdown or result', {}, ['Portfolio Equity--Peak: -- -- DD'], ['$0.00', '0.00%']],
  ])('%s: the card draws what it can read', (_what, meta, said, unsaid) => {
    const entry = scanOf({ exchange: 'binance', ...meta });
    render(<SentinelScanCard item={{ id: 's1', kind: 'sentinel_scan', text: '', meta: entry.meta } as never} superseded={false} send={() => undefined} />);
    const card = screen.getByTestId('sentinel-scan-card');
    for (const text of said) expect(card).toHaveTextContent(text);
    for (const text of unsaid) expect(card).not.toHaveTextContent(text);
  });
});

describe('a run report without readable equity', () => {
  const run = { exchange: 'binance', currency: 'USD', endedAt: NOW, ranSeconds: 60 };
  it.each([
    ['both ends', { startEquity: 1000, endEquity: 1100 }, ['+$100.00', '$1,000.00 → $1,100.00'], ['--']],
    ['no start', { endEquity: 1200 }, ['-- → $1,200.00'], ['+$']],
    ['a start sent as text', { startEquity: '1000', endEquity: 1100 }, ['-- → $1,100.00'], ['+$']],
  ])('%s: the result is known only from both', (_what, figures, said, unsaid) => {
    render(<ReportCard report={{ ...run, ...figures }} withChanges={false} />);
    const card = screen.getByTestId('sentinel-report');
    for (const text of said) expect(card).toHaveTextContent(text);
    for (const text of unsaid) expect(card).not.toHaveTextContent(text);
  });

  it('an earlier run without a start shows no result, not its whole end as won', () => {
    render(<EarlierRuns reports={[{ ...run, endEquity: 500 }, { ...run, startEquity: 400, endEquity: 500 }]} />);
    const [unknown, known] = within(screen.getByTestId('sentinel-earlier-runs')).getAllByRole('listitem');
    expect(unknown).toHaveTextContent('--');
    expect(unknown).not.toHaveTextContent('$500.00');
    expect(known).toHaveTextContent('+$100.00');
  });
});
