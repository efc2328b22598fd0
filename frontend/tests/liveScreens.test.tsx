// The account panel on malformed /live frames: the page's own socket client and live store, fed
// through a fake socket, under the real panel.
import { QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen } from '@testing-library/react';
import fc from 'fast-check';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from './support/fakeSocket';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

let sockets: FakeSocket[];
let live: typeof import('../src/core/live');
let liveStore: typeof import('../src/core/live/store');
let queries: typeof import('../src/core/bridge/queries');
let trading: typeof import('../src/core/tradingState');
let exchanges: typeof import('../src/exchanges/connections');
let schema: typeof import('../src/core/schema');
let dashboard: typeof import('../src/shell/dashboard');
let Dashboard: typeof import('../src/shell/dashboard').AccountDashboard;
let Boundary: typeof import('../src/core/window/PanelErrorBoundary').PanelErrorBoundary;
let shell: FakeShell;
let warn: ReturnType<typeof vi.spyOn>;
const reports = () => warn.mock.calls.map((c: unknown[]) => String(c[0])).filter((t: string) => t.includes('unreadable'));

beforeAll(async () => {
  sockets = [];
  vi.stubGlobal('WebSocket', class extends FakeSocket {
    constructor(url: string, protocols: string[]) {
      super(url, protocols);
      sockets.push(this);
    }
  });
  vi.resetModules();
  live = await import('../src/core/live');
  liveStore = await import('../src/core/live/store');
  queries = await import('../src/core/bridge/queries');
  trading = await import('../src/core/tradingState');
  exchanges = await import('../src/exchanges/connections');
  schema = await import('../src/core/schema');
  dashboard = await import('../src/shell/dashboard');
  Dashboard = dashboard.AccountDashboard;
  Boundary = (await import('../src/core/window/PanelErrorBoundary')).PanelErrorBoundary;
});

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261214), numRuns: Number(process.env.FC_RUNS ?? 100) });

const KEY = 'binance#live#a-1';

beforeEach(() => {
  schema.resetReadReports();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  shell = installFakeShell({
    api_get: () => ({ ticket: 'tk' }),
    live_exchange_account: () => ({ balances: [], total_usd_estimate: 0 }),
  });
  trading.useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: 'a-1', paperMode: false, stoppedExchanges: {} });
  exchanges.useExchanges.setState({ connected: [{ exchange: 'binance', testnet: false, accountId: 'a-1', accountName: 'Main' }], loaded: true });
});

afterEach(() => {
  shell.uninstall();
  queries.queryClient.clear();
  vi.restoreAllMocks();
});

async function socket(): Promise<FakeSocket> {
  const s = await vi.waitFor(() => {
    const current = sockets.find((x) => !x.closed);
    expect(current).toBeDefined();
    return current!;
  }, WAIT);
  if (s.readyState === 0) act(() => s.open());
  return s;
}

function panel() {
  return render(
    <QueryClientProvider client={queries.queryClient}>
      <Boundary name="Account">
        <Dashboard />
      </Boundary>
    </QueryClientProvider>,
  );
}

// Deep nesting as the server's text: too deep for this test's own JSON.stringify under act.
const DEEP = `${'{"inner":'.repeat(5000)}"bottom"${'}'.repeat(5000)}`;

const USDT = { asset: 'USDT', free: 100, locked: 0, usd_value: 100 };
const order = (id: string, more: Record<string, unknown> = {}) => ({ id, symbol: 'BTCUSDT', side: 'buy', type: 'limit', qty: 1, price: 50, ...more });
const text = (id: string) => screen.getByTestId(id).textContent ?? '';

describe('the account panel on malformed /live frames', () => {
  beforeEach(() => {
    live.useLiveSocket.setState({ accounts: {} });
  });

  // name, frames after a readable account and order, texts in the panel, texts not in it, reports
  it.each<[string, unknown[], string[], string[], string[]]>([
    [
      'an order without a symbol and with a quantity in words is left out, and the list says so',
      [{ type: 'orders', exchangeKey: KEY, data: { open: [order('o1', { symbol: null, side: 'sell', qty: 'lots' }), null, order('o2', { qty: '0.5' })], events: [] } }],
      ['BTCUSDT × 0.5@', 'Some orders could not be read (2).'], ['sell'], ['[open orders] skipped 2 unreadable records'],
    ],
    [
      'balances that are null or name no asset are left out; an amount in text is read; a total in words is unknown, not the cash',
      [{ type: 'account', exchangeKey: KEY, full: true, data: { balances: [null, { asset: 7, free: 1e9, usd_value: 1e9 }, { ...USDT, free: '250', usd_value: '250' }], total_usd_estimate: 'lots' } }],
      ['Cash250.00 USDT', 'Total equity--', 'Some balances could not be read (2).'], ['1,000,000', '$250.00'], ['[account balances] skipped 2 unreadable records'],
    ],
    [
      'extra members and deep nesting change nothing',
      [
        `{"type":"account","exchangeKey":"${KEY}","full":true,"extra":${DEEP},"data":{"balances":[{"asset":"USDT","free":100,"usd_value":100,"note":${DEEP}}],"total_usd_estimate":100,"junk":"<img src=x>"}}`,
        `{"type":"orders","exchangeKey":"${KEY}","data":{"open":[{"id":"o3","symbol":"BTCUSDT","side":"buy","type":"limit","qty":1,"price":50,"more":${DEEP}}],"events":[]}}`,
      ],
      ['$100.00', 'BTCUSDT × 1@'], ['<img'], [],
    ],
  ])('%s', async (_name, frames, shown, hidden, reported) => {
    panel();
    const s = await socket();
    act(() => {
      s.receive({ type: 'account', exchangeKey: KEY, full: true, data: { balances: [USDT], total_usd_estimate: 100 } });
      s.receive({ type: 'orders', exchangeKey: KEY, data: { open: [order('o0')], events: [] } });
    });
    await vi.waitFor(() => expect(text('total-equity')).toContain('$100.00'), WAIT);
    // Sent as the server's text: the client parses each frame itself.
    const texts = frames.map((frame) => (typeof frame === 'string' ? frame : JSON.stringify(frame)));
    act(() => {
      for (const frame of texts) s.receive(frame);
    });
    const panelText = () => screen.getByTestId('account-dashboard').textContent ?? '';
    for (const t of shown) await vi.waitFor(() => expect(panelText()).toContain(t), WAIT);
    for (const t of hidden) expect(panelText()).not.toContain(t);
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual(reported);
  });
});

describe('the account panel on malformed polled answers, the socket not yet open', () => {
  it('leaves out unreadable balances and orders, and says so', async () => {
    live.useLiveSocket.setState({ accounts: {} });
    shell.handle('live_exchange_account', () => ({
      balances: [null, { asset: 7, free: 1e9, usd_value: 1e9 }, { ...USDT, free: '250', usd_value: '250' }], total_usd_estimate: 250,
    }));
    shell.handle('live_open_orders', () => [order('o1', { symbol: null }), null, order('o2', { qty: '0.5' })]);
    panel();
    const panelText = () => screen.getByTestId('account-dashboard').textContent ?? '';
    await vi.waitFor(() => expect(panelText()).toContain('BTCUSDT × 0.5@'), WAIT);
    expect(panelText()).toContain('$250.00');
    expect(panelText()).toContain('Some balances could not be read (2).');
    expect(panelText()).toContain('Some orders could not be read (2).');
    expect(panelText()).not.toContain('1,000,000');
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports().sort()).toEqual(['[account balances] skipped 2 unreadable records', '[open orders] skipped 2 unreadable records']);
  });

  it('says nothing of the kind when every record is read', async () => {
    live.useLiveSocket.setState({ accounts: {} });
    shell.handle('live_exchange_account', () => ({ balances: [USDT], total_usd_estimate: 100 }));
    shell.handle('live_open_orders', () => [order('o2', { qty: '0.5' })]);
    panel();
    const panelText = () => screen.getByTestId('account-dashboard').textContent ?? '';
    await vi.waitFor(() => expect(panelText()).toContain('BTCUSDT × 0.5@'), WAIT);
    expect(panelText()).not.toContain('could not be read');
    expect(reports()).toEqual([]);
  });
});

// A live MetaTrader account at a broker, active, with nothing yet from the socket.
const brokerAccountActive = () => {
  live.useLiveSocket.setState({ accounts: {} });
  exchanges.useExchanges.setState({ connected: [{ exchange: 'mt5', testnet: false, accountId: 'm-1', accountName: 'Broker', isMt5: true }], loaded: true });
  trading.useTradingState.setState({ activeExchange: 'mt5', activeExchangeAccountId: 'm-1' });
};

describe('the account panel of a margin account on malformed /live positions', () => {
  it('lists the readable positions, their older member names too, and leaves out one without a symbol', async () => {
    brokerAccountActive();
    panel();
    const s = await socket();
    const key = 'mt5#live#m-1';
    act(() => s.receive({
      type: 'account', exchangeKey: key, full: true,
      data: {
        balances: [{ asset: 'USD', free: 900, locked: 100, usd_value: 1000 }], total_usd_estimate: 1000,
        positions: [{ symbol: 'EURUSD', side: 'SELL', qty: '2', open_price: 1.1, unrealized_pnl: 5 }, { symbol: null, side: 'buy', qty: 9 }, null],
      },
    }));
    const panelText = () => screen.getByTestId('account-dashboard').textContent ?? '';
    await vi.waitFor(() => expect(panelText()).toContain('EURUSD'), WAIT);
    expect(screen.getByTestId('account-dashboard').querySelectorAll('tbody tr')).toHaveLength(1);
    expect(panelText()).toContain('Some positions could not be read (2).');
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual(['[venue positions] skipped 2 unreadable records']);
  });

  it('on the polled path, the socket not yet open: the same positions left out, and said so', async () => {
    brokerAccountActive();
    shell.handle('live_exchange_account', () => ({ balances: [{ asset: 'USD', free: 900, locked: 100, usd_value: 1000 }], total_usd_estimate: 1000 }));
    shell.handle('live_positions', () => [{ symbol: 'EURUSD', side: 'sell', qty: '2', avg_price: 1.1, pnl: 5 }, { symbol: null, side: 'buy', qty: 9 }, null]);
    panel();
    const panelText = () => screen.getByTestId('account-dashboard').textContent ?? '';
    await vi.waitFor(() => expect(panelText()).toContain('EURUSD'), WAIT);
    expect(screen.getByTestId('account-dashboard').querySelectorAll('tbody tr')).toHaveLength(1);
    expect(panelText()).toContain('Some positions could not be read (2).');
    expect(screen.queryByText(/failed to render/)).toBeNull();
    expect(reports()).toEqual(['[venue positions] skipped 2 unreadable records']);
  });
});

describe('a position figure from outside that is no sound number', () => {
  const position = { symbol: 'EURUSD', side: 'buy', qty: 2, avg_price: 1.1, current_price: 1.2, pnl: 0.2, notional: 2.4 };
  const refused = () => warn.mock.calls.map((c: unknown[]) => String(c[0])).filter((t: string) => t.includes('refused'));

  // member, value sent
  it.each<[string, unknown]>([
    ['current_price', 'soon'], ['current_price', true], ['current_price', [5]], ['current_price', -3], ['current_price', 1e300],
    ['pnl', true], ['pnl', 'x'], ['pnl', [5]], ['pnl', {}], ['pnl', 1e300],
    ['notional', true], ['notional', {}], ['notional', 'lots'], ['notional', 1e300],
  ])('%s = %j is refused and reported by the socket\'s and the polled reader, never read as 0', async (member, value) => {
    const sent = { ...position, [member]: value };
    const { readLivePositions } = await import('../src/core/bridge/account');
    for (const rows of [dashboard.positionsFromLiveSnapshot({ snapshot: { positions: [sent] }, openOrders: [], feedState: 'live' }, 'mt5'), readLivePositions([sent])]) {
      expect(rows).toHaveLength(1);
      const row = rows![0]! as unknown as Record<string, unknown>;
      expect(row[member] ?? null).toBeNull();
      for (const other of ['current_price', 'pnl', 'notional'].filter((m) => m !== member)) expect(row[other]).toBe(position[other as keyof typeof position]);
    }
    expect(refused()).toHaveLength(1);
  });

  it('shows a worth and a P&L it could not read as unknown in the panel, not as 0', async () => {
    brokerAccountActive();
    panel();
    const s = await socket();
    act(() => s.receive({
      type: 'account', exchangeKey: 'mt5#live#m-1', full: true,
      data: { balances: [{ asset: 'USD', free: 1000, locked: 0, usd_value: 1000 }], total_usd_estimate: 1000, positions: [{ ...position, current_price: 'soon', pnl: true }] },
    }));
    const row = () => screen.getByTestId('broker-row');
    await vi.waitFor(() => expect(row().textContent).toContain('EURUSD'), WAIT);
    const cells = [...row().querySelectorAll('td')].map((td) => td.textContent);
    expect(cells.slice(-2)).toEqual(['—', '—']);
  });
});

describe('the /live account readers on random JSON', () => {
  const json = fc.jsonValue({ maxDepth: 5 });
  const keys = fc.constantFrom('asset', 'free', 'locked', 'usd_value', 'symbol', 'side', 'qty', 'price', 'type', 'open_price', 'unrealized_pnl', 'pnl');
  const rows = fc.oneof(json, fc.array(fc.oneof(json, fc.dictionary(keys, json)), { maxLength: 6 }));
  const snapshot = fc.oneof(json, fc.record({ balances: rows, positions: rows, total_usd_estimate: json, currency: json, daily_pnl: json }));

  it('never throw, and hand on amounts that are numbers and symbols that are texts', () => {
    fc.assert(fc.property(snapshot, rows, (snap, open) => {
      const entry = { snapshot: snap as Record<string, unknown>, openOrders: open as unknown[], feedState: 'live' };
      for (const b of dashboard.accountFromLiveSnapshot(entry)?.balances ?? []) {
        expect(typeof b.asset).toBe('string');
        for (const v of [b.free, b.locked]) expect(Number.isFinite(v)).toBe(true);
        if (b.usd_value != null) expect(Number.isFinite(b.usd_value)).toBe(true);
      }
      for (const o of dashboard.ordersFromLiveSnapshot(entry) ?? []) {
        expect(typeof o.symbol).toBe('string');
        expect(Number.isFinite(o.qty)).toBe(true);
      }
      for (const p of dashboard.positionsFromLiveSnapshot(entry, 'mt5') ?? []) {
        expect(typeof p.symbol).toBe('string');
        for (const v of [p.qty, p.avg_price]) expect(Number.isFinite(v)).toBe(true);
        for (const v of [p.current_price, p.pnl, p.notional]) if (v != null) expect(Number.isFinite(v)).toBe(true);
      }
      const daily = dashboard.dailyPnlFromLiveSnapshot(entry);
      if (daily) expect(Number.isFinite(daily.net_transfers_usd)).toBe(true);
    }));
  });
});

describe('the /live frame dispatch on random JSON', () => {
  it('never throws, and leaves every account entry with a snapshot that is a record or none', () => {
    const json = fc.jsonValue({ maxDepth: 5 });
    const frame = fc.record({
      type: fc.constantFrom('account', 'orders', 'feed', 'prices', 'error', 'killswitch', 'sentinel', 'other'),
      exchangeKey: fc.oneof(fc.constant(KEY), json),
      exchange: json, state: json, channel: fc.oneof(fc.constant(`orders:${KEY}`), json), full: json,
      data: fc.oneof(json, fc.record({ open: json, events: json, balances: json })),
      ticks: json,
    }, { requiredKeys: ['type'] });
    fc.assert(fc.property(fc.array(frame, { maxLength: 6 }), (frames) => {
      live.useLiveSocket.setState({ accounts: {} });
      for (const f of frames) liveStore.dispatchLiveMessage(f as never);
      for (const entry of Object.values(live.useLiveSocket.getState().accounts)) {
        const snap = entry.snapshot;
        expect(snap === null || (typeof snap === 'object' && !Array.isArray(snap))).toBe(true);
        expect(entry.openOrders === null || Array.isArray(entry.openOrders)).toBe(true);
        expect(typeof entry.feedState).toBe('string');
      }
    }));
  });
});
