// The market panel on malformed venue data: trades, money movements and trade notes of the wrong
// shape go through the readers into the real panel, which shows what is readable, never throws, and
// reports a skipped record once, however often the polls bring it.
import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readTradeNotes } from '../src/core/attribution';
import {
  getLiveDailyPnl, getLiveEntryPrice, getLiveEntryPrices, getLiveExchangeSnapshots, readActivity, readLiveOrders, readLivePositions, readLiveTrades,
} from '../src/core/bridge/account';
import { queryClient } from '../src/core/bridge/queries';
import { resetReadReports } from '../src/core/schema';
import { useTradingState } from '../src/core/tradingState';
import { PanelErrorBoundary } from '../src/core/window/PanelErrorBoundary';
import { readConnections, useExchanges } from '../src/exchanges/connections';
import MarketPanel from '../src/markets/panel/MarketPanel';
import { installFakeShell, type FakeShell } from './support/fakeShell';

vi.mock('../src/charts/pane/DashboardPane', () => ({ DashboardPane: () => <div data-testid="chart">chart</div> }));

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214), numRuns: Number(process.env.FC_RUNS ?? 100) });

const NOW = Date.now();
const trade = (id: string, more: Record<string, unknown> = {}) => ({ id, symbol: 'BTCUSDT', side: 'buy', qty: 1, price: 100, timestamp_ms: NOW - 1000, ...more });
const move = (id: string, more: Record<string, unknown> = {}) => ({ id, type: 'deposit', asset: 'USDT', amount: 5, timestamp_ms: NOW - 1000, ...more });
const note = (more: Record<string, unknown> = {}) => ({ id: 1, kind: 'open', symbol: 'BTCUSDT', created_ms: NOW - 1000, side: 'buy', reason: 'breakout', ...more });

function deep(depth: number): unknown {
  let value: unknown = 'bottom';
  for (let i = 0; i < depth; i += 1) value = { inner: value };
  return value;
}

let shell: FakeShell;
let warn: ReturnType<typeof vi.spyOn>;
const reports = () => warn.mock.calls.map((c: unknown[]) => String(c[0])).filter((t: string) => t.includes('unreadable'));

function venue(data: { trades?: unknown; activity?: unknown; notes?: unknown }): void {
  shell = installFakeShell({
    live_activity: () => data.activity ?? [],
    // The history asks the backend for the account's trades of every market.
    api_get: (args) => {
      const path = String(args?.path);
      if (/^\/exchanges\/[^/]+\/trades\?/.test(path)) return { ok: true, trades: data.trades ?? [] };
      return path.startsWith('/me/trade-notes') ? { notes: data.notes ?? [] } : {};
    },
    broker_recent_fills: () => [],
    broker_list_positions: () => [],
    list_conditional_orders: () => [],
    live_open_orders: () => [],
    live_positions: () => [],
    live_exchange_account: () => ({ balances: [], total_usd_estimate: 0 }),
  });
}

function panel() {
  return render(
    <QueryClientProvider client={queryClient}>
      <PanelErrorBoundary name="Market">
        <MarketPanel />
      </PanelErrorBoundary>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  resetReadReports();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'a-1', paperMode: false });
  useExchanges.setState({ connected: [{ exchange: 'binance', testnet: false, accountId: 'a-1' }], loaded: true });
});

afterEach(() => {
  shell?.uninstall();
  queryClient.clear();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('the market panel on malformed venue data', () => {
  // name, what the venue sends, rows' texts shown, texts not shown, reports
  it.each([
    ['a quantity sent as text is read as a number', { trades: [trade('1', { qty: '0.5' })] }, ['0.5 @'], [], []],
    ['a side of null skips that trade only', { trades: [trade('1', { side: null }), trade('2', { qty: 2 })] }, ['2 @'], [], ['[venue trades] skipped 1 unreadable record']],
    ['null items and items that are no record', { trades: [null, 7, 'x', trade('2', { qty: 3 })] }, ['3 @'], [], ['[venue trades] skipped 3 unreadable records']],
    ['members of the wrong type are dropped', { trades: [trade('2', { qty: 4, fee: 'lots', order_id: { x: 1 }, id: 12 })] }, ['4 @'], [], []],
    ['extra members and deep nesting', { trades: [trade('2', { qty: 6, extra: deep(5000), script: '<img src=x>' })] }, ['6 @'], ['<img'], []],
    ['a trade note whose symbol is a number is skipped', { trades: [trade('2', { qty: 7 })], notes: [note({ symbol: 42 }), null] }, ['7 @'], [], ['[trade notes] skipped 2 unreadable records']],
    ['a trade list that is not a list', { trades: { trades: 'soon' } }, ['No trades yet.'], [], []],
  ])('%s', async (_name, data, shown, hidden, reported) => {
    venue(data);
    panel();
    for (const text of shown) expect(await screen.findByText(text, { exact: false })).toBeInTheDocument();
    const list = screen.getByTestId('history-list');
    for (const text of hidden) expect(list.textContent).not.toContain(text);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    await waitFor(() => expect(reports()).toEqual(reported));
  });

  it('shows readable money movements beside unreadable ones, once reported', async () => {
    venue({
      trades: [trade('2')],
      activity: [move('m1', { type: null }), move('m2', { amount: '12.5', asset: 9, side: ['x'] }), move('m3', { usd_value: 'many' })],
    });
    panel();
    await screen.findByTestId('fill-row');
    await userEvent.click(screen.getByRole('button', { name: 'Activity' }));
    const rows = await screen.findAllByTestId('activity-row');
    expect(rows).toHaveLength(2);
    expect(within(rows[0]!).getByText(/12\.5/)).toBeInTheDocument();
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual(['[account activity] skipped 1 unreadable record']);
  });

  it('keeps at most a thousand trades of a huge list', () => {
    expect(readLiveTrades(Array.from({ length: 100_000 }, (_, i) => trade(String(i))))).toHaveLength(1000);
  });
});

describe('connections of the wrong shape', () => {
  it('reads the list as far as it goes and the panel shows the account it names', async () => {
    venue({ trades: [trade('2', { qty: 8 })] });
    shell.handle('exchanges_list', () => ({
      exchanges: [
        { exchange: 'binance', testnet: 'no', accountId: 1, accountName: { nick: 'x' }, scopes: 'all', exchangeKey: 5, extra: deep(5000) },
        { accountId: 'no venue' },
        null,
      ],
      supported: ['binance', 7],
    }));
    useTradingState.setState({ activeExchangeAccountId: '1' });
    await useExchanges.getState().refresh();
    const [read] = useExchanges.getState().connected;
    expect(read).toMatchObject({ exchange: 'binance', accountId: '1', exchangeKey: '5' });
    expect(read).not.toHaveProperty('accountName');
    expect(read).not.toHaveProperty('testnet');
    expect(read).not.toHaveProperty('scopes');
    expect(useExchanges.getState().connected).toHaveLength(1);
    panel();
    expect(await screen.findByText('8 @', { exact: false })).toBeInTheDocument();
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual(['[exchange connections] skipped 2 unreadable records']);
  });
});

describe('the venue readers on random JSON', () => {
  const json = fc.jsonValue({ maxDepth: 6 });
  const keys = fc.constantFrom('id', 'symbol', 'side', 'qty', 'price', 'timestamp_ms', 'type', 'amount', 'kind', 'created_ms', 'order_id', 'fill_ts');
  const records = fc.array(fc.oneof(json, fc.dictionary(keys, json)), { maxLength: 8 });
  it.each([
    ['venue trades', readLiveTrades],
    ['account activity', readActivity],
    ['open orders', readLiveOrders],
    ['venue positions', readLivePositions],
    ['trade notes', readTradeNotes],
    ['exchange connections', readConnections],
  ])('%s never throw and read only typed rows', (_name, read) => {
    fc.assert(fc.property(fc.oneof(json, records), (value) => {
      for (const row of read(value) as unknown as Array<Record<string, unknown>>) {
        for (const key of ['symbol', 'side', 'type', 'kind']) if (key in row) expect(typeof row[key]).toBe('string');
        for (const key of ['qty', 'price', 'timestamp_ms', 'created_ms']) if (key in row) expect(Number.isFinite(row[key])).toBe(true);
      }
    }));
  });

  it("the venue's daily P&L, entry prices and balance snapshots never throw and hand on numbers", async () => {
    const figure = fc.oneof(json, fc.double(), fc.string());
    const answer = fc.oneof(
      json,
      fc.record({ pnl_usd: figure, method: json, net_transfers_usd: figure }, { requiredKeys: [] }),
      fc.record({ avg_entry_price: figure }, { requiredKeys: [] }),
      fc.record({ entries: fc.oneof(json, fc.dictionary(fc.string(), fc.oneof(json, fc.record({ avg_entry_price: figure })))) }),
      fc.record({ snapshots: fc.oneof(json, fc.array(fc.oneof(json, fc.record({ total_usd: figure, timestamp_ms: figure, ts: figure }, { requiredKeys: [] })))) }),
    );
    let account = 0;
    await fc.assert(fc.asyncProperty(answer, async (value) => {
      const fake = installFakeShell({ api_get: () => value });
      try {
        // Each run an account of its own: the daily P&L waits after a failed read of its account.
        account += 1;
        const daily = await getLiveDailyPnl('binance', false, `p-${account}`);
        expect(daily.pnl_usd === null || Number.isFinite(daily.pnl_usd)).toBe(true);
        expect(Number.isFinite(daily.net_transfers_usd) && typeof daily.method === 'string').toBe(true);
        const entry = await getLiveEntryPrice('binance', 'BTC');
        expect(entry === null || (Number.isFinite(entry) && entry > 0)).toBe(true);
        for (const price of Object.values(await getLiveEntryPrices('binance', ['BTC']))) expect(Number.isFinite(price) && price > 0).toBe(true);
        for (const s of await getLiveExchangeSnapshots('binance')) expect(Number.isFinite(s.total_usd) && Number.isFinite(s.timestamp_ms)).toBe(true);
      } finally {
        fake.uninstall();
      }
    }));
  });
});
