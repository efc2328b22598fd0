// The shell's portfolio records of the wrong shape (equity history and snapshot, paper positions,
// fills, conditional orders), answered by a fake shell and drawn by the real account panel and
// market panel: the readable parts shown, never a throw, a skip reported once.
import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChartPaneProps } from '../src/charts/pane/ChartPane';
import { queryClient } from '../src/core/bridge/queries';
import { resetReadReports } from '../src/core/schema';
import { useTradingState } from '../src/core/tradingState';
import { PanelErrorBoundary } from '../src/core/window/PanelErrorBoundary';
import { useExchanges } from '../src/exchanges/connections';
import MarketPanel from '../src/markets/panel/MarketPanel';
import { AccountDashboard } from '../src/shell/dashboard';
import { FakeSocket } from './support/fakeSocket';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

// The chart library stays out: the pane records what the panel hands it to draw.
const charted = vi.hoisted(() => ({ props: null as null | { positions?: unknown[]; conditionalOrders?: unknown[] } }));
vi.mock('../src/charts/pane/ChartPane', () => ({
  ChartPane: (props: ChartPaneProps) => {
    charted.props = props as never;
    return <div data-testid="chart">chart</div>;
  },
}));

const NOW = Date.now();
const DAY = 86_400_000;

function deep(depth: number): unknown {
  let value: unknown = 'bottom';
  for (let i = 0; i < depth; i += 1) value = { inner: value };
  return value;
}

const point = (ago: number, equity: unknown, more: Record<string, unknown> = {}) => ({ timestamp_ms: NOW - ago, equity_usd: equity, ...more });
const fill = (id: number, more: Record<string, unknown> = {}) => ({
  id, exchange: 'binance', symbol: 'BTC/USDT', side: 'buy', qty: 1, price: 40_000, fee_usd: 0, timestamp_ms: NOW - 5 * DAY,
  paper_mode: false, trigger_type: null, thesis: null, ...more,
});
const position = (more: Record<string, unknown> = {}) => ({ exchange: 'binance', symbol: 'ETH/USDT', qty: 2, avg_price: 3000, opened_at_ms: NOW - DAY, ...more });
const conditional = (id: string, more: Record<string, unknown> = {}) => ({
  id, exchange: 'binance', symbol: 'ETHUSDT', side: 'sell', qty: 2, order_type: 'stop_loss', trigger_price: 2500, created_at_ms: NOW - DAY, ...more,
});
const SNAPSHOT = { cash_usd: 1000, position_notional_usd: 0, total_equity_usd: 1000, position_count: 0, exposure_pct_of_capital: 0 };

interface Portfolio {
  history?: unknown;
  snapshot?: unknown;
  positions?: unknown;
  fills?: unknown;
  conditional?: unknown;
}

let shell: FakeShell;
let warn: ReturnType<typeof vi.spyOn>;
const reports = () => warn.mock.calls.map((c: unknown[]) => String(c[0])).filter((t: string) => t.includes('unreadable')).sort();

function shellWith(p: Portfolio, paperMode = false): void {
  shell = installFakeShell({
    api_get: () => ({}),
    live_exchange_account: () => ({
      balances: [{ asset: 'USDT', free: 1000, locked: 0, usd_value: 1000 }, { asset: 'BTC', free: 1, locked: 0, usd_value: 50_000 }],
      total_usd_estimate: 51_000,
    }),
    live_open_orders: () => [],
    live_recent_trades: () => [],
    live_activity: () => [],
    live_positions: () => [],
    get_mark_prices: () => [],
    record_equity_snapshot: () => null,
    equity_history: () => p.history ?? [],
    risk_equity_snapshot: () => p.snapshot ?? SNAPSHOT,
    broker_list_positions: () => p.positions ?? [],
    broker_recent_fills: () => p.fills ?? [],
    list_conditional_orders: () => p.conditional ?? [],
  });
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'a-1', paperMode, stoppedExchanges: {} });
}

function draw(panel: ReactElement) {
  return render(
    <QueryClientProvider client={queryClient}>
      <PanelErrorBoundary name="Panel">{panel}</PanelErrorBoundary>
    </QueryClientProvider>,
  );
}

beforeAll(() => {
  // The live socket stays closed: the panels read what they poll from the shell.
  vi.stubGlobal('WebSocket', FakeSocket);
  // Prices from the venue's own site stay out as well.
  vi.stubGlobal('fetch', () => Promise.reject(new Error('offline')));
});

beforeEach(() => {
  resetReadReports();
  charted.props = null;
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  useExchanges.setState({ connected: [{ exchange: 'binance', testnet: false, accountId: 'a-1', accountName: 'Main' }], loaded: true });
});

afterEach(() => {
  shell?.uninstall();
  queryClient.clear();
  vi.restoreAllMocks();
});

const sparkLabel = () => screen.getByRole('img', { name: /Equity/ }).getAttribute('aria-label') ?? '';
const panelText = () => screen.getByTestId('account-dashboard').textContent ?? '';

describe('the account panel on malformed portfolio records', () => {
  // name, what the shell sends, texts in the panel, the sparkline's label holds, reports
  it.each<[string, Portfolio, string[], string, string[]]>([
    [
      'equity points that are null or no record, a time in words, an amount in text, extra members and deep nesting',
      { history: [point(3 * DAY, 50_000), null, 7, point(2 * DAY, '50500', { extra: deep(5000) }), { timestamp_ms: 'yesterday', equity_usd: 1 }] },
      [], '3 snapshots', ['[equity history] skipped 3 unreadable records'],
    ],
    [
      'an equity history that is no list and a snapshot that is no record',
      { history: { points: [point(DAY, 50_000)] }, snapshot: 'lots' },
      [], 'not enough history', ['[equity snapshot] skipped 1 unreadable record'],
    ],
    [
      'conditional orders, paper positions and fills with null items, wrong types and extra members',
      {
        conditional: [conditional('c1', { qty: '2', note: deep(5000) }), null, conditional('c2', { symbol: 5 }), conditional('c3', { trigger_price: 'high' })],
        positions: [position({ qty: '2' }), null, position({ symbol: ['ETH'] })],
        fills: [fill(1, { price: '40000', extra: deep(5000) }), fill(2, { side: null }), 'fill', fill(3, { fee_usd: 'none', paper_mode: 'no' })],
      },
      // The holding's profit comes from the readable fill's price: (50,000 − 40,000) × 1.
      ['ETHUSDT × 2@', 'OPEN ORDERS · 2', '+$10,000.00', '(+25.0%)'], '', [
        '[conditional orders] skipped 2 unreadable records', '[fills] skipped 2 unreadable records', '[paper positions] skipped 2 unreadable records',
      ],
    ],
  ])('%s', async (_name, portfolio, shown, spark, reported) => {
    shellWith(portfolio);
    draw(<AccountDashboard />);
    await waitFor(() => expect(screen.getByTestId('equity-value').textContent).toContain('51,000'), WAIT);
    for (const text of shown) await waitFor(() => expect(panelText()).toContain(text), WAIT);
    if (spark) await waitFor(() => expect(sparkLabel()).toContain(spark), WAIT);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    await waitFor(() => expect(reports()).toEqual(reported), WAIT);
  });

  it('a month of equity points taken every few seconds: drawn, no throw', async () => {
    const history = Array.from({ length: 300_000 }, (_, i) => point(30 * DAY - i * 8_000, 50_000 + (i % 100)));
    shellWith({ history });
    draw(<AccountDashboard />);
    await waitFor(() => expect(sparkLabel()).toMatch(/\d+ snapshots/), WAIT);
    expect(screen.getByTestId('sparkline')).toBeInTheDocument();
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual([]);
  });

  it("a month of the venue's balance snapshots taken every few seconds: drawn, no throw", async () => {
    const snapshots = Array.from({ length: 300_000 }, (_, i) => ({ timestamp_ms: NOW - 30 * DAY + i * 8_000, total_usd: 50_000 + (i % 100) }));
    shellWith({});
    shell.handle('api_get', (args) => (String(args?.path).includes('/snapshots') ? { snapshots } : {}));
    draw(<AccountDashboard />);
    await waitFor(() => expect(sparkLabel()).toMatch(/\d+ snapshots/), WAIT);
    expect(screen.queryByText(/failed to render/)).toBeNull();
  });

  it('50,000 conditional orders, positions and fills: no hang, the list capped', async () => {
    const many = <T,>(make: (i: number) => T) => Array.from({ length: 50_000 }, (_, i) => make(i));
    shellWith({
      conditional: many((i) => conditional(`c${i}`)),
      positions: many(() => position()),
      fills: many((i) => fill(i)),
    });
    draw(<AccountDashboard />);
    await waitFor(() => expect(panelText()).toContain('OPEN ORDERS · 1000'), WAIT);
    expect(screen.getAllByTestId('order-row').length).toBeLessThanOrEqual(1000);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual([]);
  });
});

describe("the account panel on the shell's malformed mark prices", () => {
  it("a null item and another market's price are left out; the readable mark values the position", async () => {
    shellWith({ positions: [position()] });
    shell.handle('get_mark_prices', () => [null, { symbol: 'BTC/USDT', price: 60_000, timestamp_ms: NOW }, { symbol: 'ETH/USDT', price: 3500, timestamp_ms: NOW }]);
    draw(<AccountDashboard />);
    await waitFor(() => expect(screen.getByTestId('equity-value').textContent).toContain('51,000'), WAIT);
    // The paper position's result today: (3,500 − 3,000) × 2.
    await waitFor(() => expect(panelText()).toContain('Today+$1,000.00'), WAIT);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    await waitFor(() => expect(reports()).toEqual(['[get_mark_prices] skipped 1 unreadable record']), WAIT);
  });
});

describe("the account panel on the venue's malformed daily P&L, entry prices and balance snapshots", () => {
  const iso = (ago: number) => new Date(NOW - ago).toISOString();
  let seq = 0;
  // name, the venue's answer per path, figures shown (test id, text), reports
  it.each<[string, Record<string, unknown>, Array<[string, string]>, string[]]>([
    [
      'a P&L in text and a method of the wrong type',
      { 'daily-pnl': { pnl_usd: '12.5', method: 5 } },
      [['today-value', '+$12.50']], [],
    ],
    [
      'transfers that are no amount: the day is unreadable, not a day without transfers',
      { 'daily-pnl': { pnl_usd: '12.5', method: 'native', net_transfers_usd: 'none' } },
      [['today-value', '--']], ['[daily P&L] skipped 1 unreadable record'],
    ],
    [
      'a P&L that is no amount, and an answer without one',
      { 'daily-pnl': { pnl_usd: { value: 12 } } },
      [['today-value', '--']], ['[daily P&L] skipped 1 unreadable record'],
    ],
    [
      'entry prices in text, of the wrong type, null, none and with deep nesting',
      { 'entry-prices': { entries: { btc: { avg_entry_price: '40000', note: deep(5000) }, ETH: { avg_entry_price: 'high' }, SOL: null, ADA: { avg_entry_price: null } } } },
      [['account-dashboard', '+$10,000.00'], ['account-dashboard', '(+25.0%)']], ['[entry prices] skipped 2 unreadable records'],
    ],
    [
      'balance snapshots with a date text, a total in text, null items, no time, a total that is no amount and extra members',
      {
        snapshots: {
          snapshots: [
            { ts: iso(20 * DAY), total_usd: '50000' }, null, 'snapshot', { total_usd: 49_000 }, { timestamp_ms: NOW - 3 * DAY, total_usd: 'lots' },
            { timestamp_ms: NOW - DAY, total_usd: 50_500, extra: deep(5000) },
          ],
        },
      },
      [['month-value', '+$1,000.00'], ['week-value', '+$500.00']], ['[balance snapshots] skipped 4 unreadable records'],
    ],
  ])('%s', async (_name, answers, shown, reported) => {
    shellWith({});
    // An account of its own (the other cases use a-1): the daily P&L waits minutes after an earlier
    // case's failed reads of its account.
    const accountId = `malformed-${(seq += 1)}`;
    useTradingState.setState({ activeExchangeAccountId: accountId });
    useExchanges.setState({ connected: [{ exchange: 'binance', testnet: false, accountId, accountName: 'Main' }], loaded: true });
    shell.handle('api_get', (args) => {
      const path = String(args?.path);
      const hit = Object.keys(answers).find((name) => path.startsWith(`/exchanges/binance/${name}?`));
      return hit ? answers[hit] : {};
    });
    draw(<AccountDashboard />);
    await waitFor(() => expect(screen.getByTestId('equity-value').textContent).toContain('51,000'), WAIT);
    for (const [id, text] of shown) await waitFor(() => expect(screen.getByTestId(id).textContent).toContain(text), WAIT);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    await waitFor(() => expect(reports()).toEqual(reported), WAIT);
  });
});

describe('the market panel on malformed paper fills, positions and conditional orders', () => {
  it('lists the readable fills and hands the chart the readable positions and orders', async () => {
    shellWith({
      fills: [fill(1, { qty: '0.25', paper_mode: true }), null, fill(2, { symbol: { s: 1 }, paper_mode: true }), fill(3, { qty: 3, paper_mode: true, extra: deep(5000) })],
      positions: [position({ qty: '2' }), 'x', position({ qty: null })],
      conditional: [conditional('c1'), null, conditional('c2', { qty: [2] })],
    }, true);
    draw(<MarketPanel />);
    expect(await screen.findByText('0.25 @', { exact: false }, WAIT)).toBeInTheDocument();
    expect(screen.getByText('3 @', { exact: false })).toBeInTheDocument();
    expect(screen.getAllByTestId('fill-row')).toHaveLength(2);
    await waitFor(() => {
      // Beside the spot position of the BTC held on the venue.
      expect(charted.props?.positions?.filter((p) => (p as { symbol: string }).symbol === 'ETH/USDT')).toEqual([{ symbol: 'ETH/USDT', entry_price: 3000, qty: 2 }]);
      expect(charted.props?.conditionalOrders).toEqual([{ symbol: 'ETHUSDT', kind: 'stop_loss', trigger_price: 2500, qty: 2 }]);
    }, WAIT);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual([
      '[conditional orders] skipped 2 unreadable records', '[fills] skipped 2 unreadable records', '[paper positions] skipped 2 unreadable records',
    ]);
  });
});
