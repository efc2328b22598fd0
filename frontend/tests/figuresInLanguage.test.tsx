// Every screen that shows money, drawn in German and in Arabic: no figure or date in the US form
// (German reads "90,000.00" as ninety), no figure outside the formatters (in Arabic each one stands
// in its own left-to-right isolate), and no negative zero.
import { QueryClientProvider } from '@tanstack/react-query';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoRunBanner, AutoRunCard } from '../src/automode/RunViews';
import { useAutoRunStore } from '../src/automode/runStore';
import { AutoGoalForm } from '../src/chat/AutoGoalForm';
import { registerRunAdapter } from '../src/chat/chatAdapters';
import { autoModeRuns } from '../src/chat/links/autoMode';
import { queryClient } from '../src/core/bridge/queries';
import { loadDictionary } from '../src/core/i18n/dictionaries';
import { useI18n } from '../src/core/i18n/store';
import type { LanguageCode } from '../src/core/i18n/languages';
import { useTradingState } from '../src/core/tradingState';
import { PanelErrorBoundary } from '../src/core/window/PanelErrorBoundary';
import { useExchanges } from '../src/exchanges/connections';
import JournalModal from '../src/markets/journal/JournalModal';
import { journalCache, setJournalRequest, useJournalData } from '../src/markets/journal/data';
import { useJournal, weekStart } from '../src/markets/journal/store';
import { readSentinelRecord, type SentinelRecord } from '../src/sentinel/record';
import { SentinelLiveScreen } from '../src/sentinel/screen/SentinelLiveScreen';
import { SentinelRunReport } from '../src/sentinel/chat/SentinelRunReport';
import { SentinelEndedView } from '../src/sentinel/chat/SentinelEndedView';
import SentinelScanCard from '../src/sentinel/chat/SentinelScanCard';
import { SentinelProposalCard } from '../src/sentinel/SentinelProposalCard';
import { AccountDashboard } from '../src/shell/dashboard';
import { HoldingsList } from '../src/shell/dashboard/Lists';
import { turnItemsToHistory } from '../src/core/resumedTurns';
import { makeRun } from './support/autoMode';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { FakeSocket } from './support/fakeSocket';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

vi.mock('../src/core/sounds', () => ({ playSound: () => undefined }));
vi.mock('../src/charts/pane/ChartPane', () => ({ ChartPane: () => <div data-testid="chart">chart</div> }));

const NOW = Date.now();
const MINUTE = 60_000;
const iso = (ago: number) => new Date(NOW - ago).toISOString();

// ---------------------------------------------------------------------------------------------
// What a figure in the wrong form looks like

const LRI = '\u2066';
const PDI = '\u2069';
const OPENERS = /[\u2066\u2067\u2068]/;
// Between the texts of two elements: figures in neighbouring cells never read as one.
const SEP = '\u2063';
const MONTHS = /\b(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\b/;

/** The faults of a shown text in `language`; none is what every screen must give. */
export function figureFaults(text: string, language: 'de' | 'ar'): string[] {
  const faults: string[] = [];
  const flat = text.replace(/[\u2066-\u2069\u200e\u200f\u061c]/g, '');
  const find = (pattern: RegExp, what: string) => {
    const m = pattern.exec(flat);
    if (m) faults.push(`${what}: "${flat.slice(Math.max(0, m.index - 12), m.index + m[0].length + 12)}"`);
  };
  find(/[-−]\s*(?:US)?\$?\s*0(?:[.,]0+)?(?![\d.,])/, 'negative zero');
  find(MONTHS, 'English month');
  find(/\d\s?(?:AM|PM)\b/, 'English time of day');
  find(/(?<!US)\$\s?\d/, 'dollar sign before the figure');
  if (language === 'de') {
    find(/\d,\d{3}\.\d/, 'US grouping');
    find(/\d\.(?:\d{1,2}|\d{4,})(?!\d)/, 'decimal point');
  } else {
    // Each figure with a separator stands in an isolate of its own (the digits of ar-AE are the
    // same as in English, the isolate is what the formatters add).
    const depth: string[] = [];
    for (let i = 0; i < text.length; i += 1) {
      const c = text[i]!;
      if (OPENERS.test(c)) depth.push(c);
      else if (c === PDI) depth.pop();
      else if (/\d/.test(c)) {
        const figure = /^\d[\d.,]*\d?%?/.exec(text.slice(i))![0];
        if (/[.,]/.test(figure) && !depth.includes(LRI)) {
          faults.push(`figure outside an isolate: "${text.slice(Math.max(0, i - 12), i + figure.length + 12)}"`);
        }
        i += figure.length - 1;
      }
    }
  }
  return faults;
}

describe('the check itself', () => {
  it.each<[string, 'de' | 'ar', boolean]>([
    ['BTC gekauft zu 90,000.00', 'de', false],
    ['Profit-Faktor 19.32', 'de', false],
    ['0.020000 @ 88.400,00 $', 'de', false],
    ['Lauf beendet Dec 17, 07:22 AM', 'de', false],
    ['-0,00 %', 'de', false],
    ['Gesichert 12,50 $ · 0,02 @ 88.400,00 $ · +0,8 %', 'de', true],
    [`${LRI}2,120.01 US$${PDI} ${LRI}2${PDI} مفتوح`, 'ar', true],
    ['2,120.01 US$', 'ar', false],
    [`${LRI}-0.00%${PDI}`, 'ar', false],
    [`1.768,00 $${SEP}1 offen`, 'de', true],
    [`--${SEP}0 Trades`, 'de', true],
  ])('%s (%s) passes: %s', (text, language, passes) => {
    expect(figureFaults(text, language).length === 0).toBe(passes);
  });
});

// ---------------------------------------------------------------------------------------------
// The screens

let backend: FakeBackend;
let shell: FakeShell | null = null;

beforeAll(async () => {
  backend = await startFakeBackend();
  vi.stubGlobal('WebSocket', FakeSocket);
});
afterAll(() => backend.close());

beforeEach(() => {
  localStorage.setItem('orbeline.backend', backend.url);
  localStorage.setItem('orbeline.auth-token', 'tok');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  useExchanges.setState({ connected: [{ exchange: 'binance', testnet: true, accountId: 'a-1', accountName: 'Main' }], loaded: true });
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'a-1', paperMode: true, stoppedExchanges: {} });
  journalCache.clear();
  useJournal.setState(useJournal.getInitialState(), true);
  useJournalData.setState(useJournalData.getInitialState(), true);
});

afterEach(async () => {
  cleanup();
  shell?.uninstall();
  shell = null;
  queryClient.clear();
  useAutoRunStore.setState({ runs: [] });
  registerRunAdapter(null);
  setJournalRequest(async () => null);
  vi.restoreAllMocks();
  await useLanguage('en');
});

async function useLanguage(code: LanguageCode): Promise<void> {
  await loadDictionary(code);
  useI18n.getState().setLanguage(code);
}

function draw(panel: ReactElement) {
  return render(
    <QueryClientProvider client={queryClient}>
      <PanelErrorBoundary name="Panel">{panel}</PanelErrorBoundary>
    </QueryClientProvider>,
  );
}

// A plan change asked in the chat: its figures are shown in the stream and in the tips of the plan's history.
const PLAN_CHANGE = {
  at: iso(30_000), said: 'Risk less', by: 'user', before: { hunt: { slotPct: 2.25, trail: 0.04 }, paceSec: 1_200 },
  changes: [{ key: 'hunt', from: { slotPct: 2.25, trail: 0.04 }, to: { slotPct: 1.5, trail: 0.035 } }, { key: 'paceSec', from: 1_200, to: 2_400.5 }],
};

const SENTINEL = readSentinelRecord({
  exchange: 'binance', accountId: 'a-1', state: 'watching', cashMode: 'test', threadId: 'th-1', currency: 'USD',
  armedAt: iso(170_000), runStartedAt: iso(170_000), lastCheckAt: iso(20_000),
  permissions: { level: 'scout', guardDrawdowns: true, autoTrade: true, invokeAutoMode: false, maxOrderUsd: 1000, watchOnly: false },
  drawdownShieldPct: 5, startEquityUsd: 10_000, currentEquityUsd: 10_054.2, peakEquityUsd: 10_080.5,
  equityLine: [[NOW - 120_000, 10_000], [NOW - 60_000, 10_080.5], [NOW, 10_054.2]],
  keptSafe: { amount: 12.5, moves: [] },
  hunter: {
    positions: [{ symbol: 'BTC/USDT', entry: 90_000, qty: 0.05, stop: 88_200, target: 0, peak: 90_400.5, price: 90_300.25, openedAt: NOW - 26 * MINUTE }],
    results: [{ symbol: 'ETH/USDT', entry: 3_020, exit: 3_105, qty: 0.5, pnl: 42.5, ret: 0.0281, why: 'stopped', openedAt: NOW - 50 * MINUTE, closedAt: NOW - 40 * MINUTE }],
    lastScan: { at: NOW - 20_000, looked: 40, marketDown: false, risers: [{ symbol: 'BTC/USDT', rise: 0.0123, prices: [89_800, 90_300.25] }] },
  },
  scoreboard: { trades: 2, open: 1, closed: 1, wins: 1, losses: 0, best: 42.5, realizedPnl: 42.5 },
  tradingPlan: { mode: 'hunt' },
  tradingPlanHistory: [PLAN_CHANGE],
  bots: [
    { id: 'dca-sol', kind: 'dca', symbol: 'SOL/USDT', status: 'running', cost: 1_250.5, held: 8.9, price: 141.25, realized: 0, buys: 3, sells: 0,
      fills: [{ side: 'buy', money: 1_000.5, price: 140.5, at: iso(MINUTE) }], createdAt: iso(170_000), nextAt: new Date(NOW + 58 * MINUTE).toISOString(),
      dca: { amount: 1_000.5, every: { n: 1, unit: 'hour' }, dipPct: 2.5 }, ref: 141.5 },
    { id: 'grid-eth', kind: 'grid', symbol: 'ETH/USDT', status: 'running', cost: 1_050.25, held: 0.33, price: 3_100.5, realized: 12.5, buys: 2, sells: 1,
      fills: [{ side: 'sell', money: 1_050.25, price: 3_150.75, pnl: 12.5, at: iso(2 * MINUTE) }], createdAt: iso(170_000),
      grid: { lower: 2_914.5, upper: 3_286.25, lines: 6, perLine: 1_050.25 }, cells: [false, true, false, false, false, false] },
  ],
}) as SentinelRecord;

const MONDAY = weekStart(NOW);
const journalTrade = (symbol: string, pnl: number, entry: number, exit: number) => ({
  symbol, pnl, close_ts: MONDAY + 3_600_000, who: 'agent', direction: 'long', entry, exit, currency: 'USD',
});

function shellWithAccount(): void {
  shell = installFakeShell({
    api_get: () => ({}),
    live_exchange_account: () => ({
      balances: [{ asset: 'USDT', free: 8_219.87, locked: 0, usd_value: 8_219.87 }, { asset: 'BTC', free: 0.02, locked: 0, usd_value: 1_768 }],
      total_usd_estimate: 9_987.87,
    }),
    live_open_orders: () => [{ id: 'o1', symbol: 'ETHUSDT', side: 'sell', type: 'limit', qty: 0.25, price: 3_250.5 }],
    live_recent_trades: () => [],
    live_activity: () => [],
    live_positions: () => [],
    get_mark_prices: () => [],
    record_equity_snapshot: () => null,
    equity_history: () => [{ timestamp_ms: NOW - 2 * 86_400_000, equity_usd: 9_900.25 }, { timestamp_ms: NOW - 86_400_000, equity_usd: 9_950.75 }],
    risk_equity_snapshot: () => ({ cash_usd: 8_219.87, position_notional_usd: 1_768, total_equity_usd: 9_987.87, position_count: 1, exposure_pct_of_capital: 17.7 }),
    broker_list_positions: () => [],
    broker_recent_fills: () => [{ id: 1, exchange: 'binance', symbol: 'BTC/USDT', side: 'buy', qty: 0.02, price: 88_400, fee_usd: 0, timestamp_ms: NOW - 3_600_000, paper_mode: true, trigger_type: null, thesis: null }],
    list_conditional_orders: () => [],
  });
}

/** The texts of an element's text nodes and of its tips (title), each apart from the next. */
function shownText(box: HTMLElement): string {
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const parts: string[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) parts.push(node.textContent ?? '');
  for (const el of box.querySelectorAll('[title]')) parts.push(el.getAttribute('title') ?? '');
  return parts.join(SEP);
}

interface Screen {
  name: string;
  draw(): void;
  /** Resolves once the screen shows its figures. */
  ready(): Promise<HTMLElement>;
}

const SCREENS: Screen[] = [
  {
    name: 'the dashboard',
    draw: () => {
      shellWithAccount();
      draw(<AccountDashboard />);
    },
    ready: async () => {
      await waitFor(() => expect(screen.getAllByTestId('holding-row').length).toBeGreaterThan(0), WAIT);
      await waitFor(() => expect(screen.getAllByTestId('order-row').length).toBeGreaterThan(0), WAIT);
      return document.body;
    },
  },
  {
    name: "the positions' tip",
    draw: () => draw(<HoldingsList holdings={[]} dust={[]} loading={false} error={null} hasData paper accountCurrency="USD" onOpen={() => undefined} />),
    ready: async () => {
      fireEvent.focus(within(await screen.findByTestId('positions-section', {}, WAIT)).getByText('?'));
      return screen.findByRole('tooltip', {}, WAIT);
    },
  },
  {
    name: 'the Auto Mode goal form and its tips',
    draw: () => {
      shellWithAccount();
      registerRunAdapter(autoModeRuns);
      draw(<AutoGoalForm onSubmit={() => undefined} />);
    },
    ready: async () => {
      await screen.findByText(/9[.,\s]?987/, {}, WAIT);
      return document.body;
    },
  },
  {
    name: "the Sentinel's proposal card",
    draw: () => draw(<SentinelProposalCard proposal={{ exchange: 'binance' }} />),
    ready: async () => screen.getByTestId('sentinel-proposal'),
  },
  {
    name: 'the Sentinel screen',
    draw: () => draw(<SentinelLiveScreen record={SENTINEL} />),
    ready: async () => document.body,
  },
  {
    name: 'a Sentinel run report',
    draw: () => {
      backend.scenario({ routes: [{ method: 'GET', path: '/sentinel/reports', body: { ok: true, reports: [{
        id: 'r1', endedAt: iso(60_000), ranSeconds: 170, cashMode: 'test', exchange: 'binance', startEquityUsd: 10_000, endEquityUsd: 10_054.2,
        trades: [{ symbol: 'BTC/USDT', side: 'buy', price: 90_000, qty: 0.05, at: iso(120_000) }], planChanges: [PLAN_CHANGE],
      }] } }] });
      draw(<SentinelRunReport threadId="th-1" />);
    },
    ready: async () => waitFor(() => screen.getByTestId('sentinel-run-report'), WAIT),
  },
  {
    name: "an ended Sentinel run's stream",
    draw: () => draw(<SentinelEndedView reports={[{
      id: 'r2', endedAt: iso(60_000), startedAt: iso(170_000), ranSeconds: 110, cashMode: 'test', exchange: 'binance', currency: 'USD',
      startEquity: 10_000, endEquity: 10_054.2, trades: 1, wins: 1, losses: 0, planChanges: [PLAN_CHANGE], stream: { told: [], kept: [], notes: [], replies: [] },
    }]} />),
    ready: async () => screen.getByTestId('sentinel-ended-view'),
  },
  {
    name: 'a Sentinel scan card',
    draw: () => {
      const entry = turnItemsToHistory({ items: [{ type: 'sentinelScan', id: 's1', text: '', meta: {
        exchange: 'binance', equity: 10_054.2, peakEquity: 10_080.5, wins: 3, losses: 1, totalPnl: -0.001,
        positions: [{ symbol: 'BTC/USDT', qty: 0.05 }], timestamp: iso(10_000),
        morningBriefing: { hoursWatched: 7.5, lockedProfitUsd: 1_250.5, volatilitySpikesDefended: 1_200, scannedOrderBooksCount: 12_000 },
      } }] })[0]!;
      draw(<SentinelScanCard item={{ id: 's1', kind: 'sentinel_scan', text: '', meta: entry.meta } as never} superseded={false} send={() => undefined} />);
    },
    ready: async () => screen.getByTestId('sentinel-scan-card'),
  },
  {
    name: 'the journal',
    draw: () => {
      setJournalRequest(async () => ({
        ok: true, in_progress: true, account_key: 'binance||paper', accounts: [{ key: 'binance||paper', label: 'Binance', exchange: 'binance', testnet: true }],
        report: { week_start: MONDAY, active: true, fills: 4, trades: [journalTrade('ETH/USDT', 40.3, 3_020, 3_105), journalTrade('BTC/USDT', -2.0864, 90_000.5, 89_958.78), journalTrade('DOGE/USDT', 1_234.5, 0.123456, 0.1301)] },
      }));
      useJournal.getState().open(undefined, 'binance||paper');
      draw(<JournalModal />);
    },
    ready: async () => {
      await screen.findByTestId('journal-trades', {}, WAIT);
      return document.body;
    },
  },
  {
    name: 'a halted Auto Mode run, a hair under its start',
    draw: () => {
      const run = makeRun({ goal: { target_equity_usd: 11_000.5, exchange: 'binance', time_limit_ms: 30 * MINUTE, max_loss_usd: 1_500 }, start_equity_usd: 10_000, current_equity_usd: 9_999.9999, phase: 'halted', start_ms: NOW - 105_000, end_ms: NOW - 5_000, end_reason: 'user halted from chat banner' });
      useAutoRunStore.setState({ runs: [run] });
      draw(<AutoRunBanner run={run} />);
    },
    ready: async () => screen.getByTestId('auto-run-banner'),
  },
  {
    name: 'a running Auto Mode run card',
    draw: () => {
      const run = makeRun({ goal: { target_return_pct: 2.5, exchange: 'binance', time_limit_ms: 30 * MINUTE }, start_equity_usd: 10_000, current_equity_usd: 10_043.25, start_ms: NOW - 105_000 });
      useAutoRunStore.setState({ runs: [run] });
      draw(<AutoRunCard run={run} onClose={() => undefined} />);
    },
    ready: async () => screen.getByTestId('auto-run-card'),
  },
];

describe.each<['de' | 'ar']>([['de'], ['ar']])('figures in %s', (language) => {
  it.each(SCREENS.map((s) => [s.name, s] as const))('%s: every figure and date in the language', async (_name, shown) => {
    await useLanguage(language);
    shown.draw();
    const box = await shown.ready();
    // Figures drawn after the first answers (live prices, polled lists) are part of the look.
    await waitFor(() => expect(box.textContent ?? '').toMatch(/\d/), WAIT);
    expect(figureFaults(shownText(box), language)).toEqual([]);
  });
});
