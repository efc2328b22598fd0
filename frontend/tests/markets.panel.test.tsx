import { act, cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { FillRow, LiveTrade } from '../src/core/bridge/types';
import { getFmt, useI18n } from '../src/core/i18n/store';
import { useTradingState } from '../src/core/tradingState';
import { useExchanges, type ExchangeConnection } from '../src/exchanges/connections';
import { FillDetailModal, noteBody } from '../src/markets/panel/FillDetailModal';
import { resetUserStores, userTag } from '../src/core/userChange';
import { formatQty, localFillsFor, matchesFill, spotPositions, TradeMemory, visibleRows } from '../src/markets/panel/sources';
import { usePanelData } from '../src/markets/panel/usePanelData';
import { installFakeShell, type FakeShell } from './support/fakeShell';

const NOW = Date.now();
const fill = (id: number, symbol: string, side: 'buy' | 'sell', ts: number, extra: Partial<FillRow> = {}): FillRow => ({
  id, exchange: 'binance', symbol, side, qty: 1, price: 100, fee_usd: 0, timestamp_ms: ts, paper_mode: false, trigger_type: null, thesis: null, ...extra,
});
const trade = (id: string, symbol: string, side: string, ts: number): LiveTrade => ({ id, symbol, side, qty: 1, price: 100, timestamp_ms: ts });

let shell: FakeShell;
/** The symbols the shell's own trades command names: the local fills' and the held coin's (BTC). */
const shellSymbols = () => [...fills.map((f) => f.symbol.replace('/', '')), 'BTCUSDT'];
let trades: LiveTrade[];
let fills: FillRow[];

function connect(list: Partial<ExchangeConnection>[], exchange: string, paper: boolean) {
  useExchanges.setState({ connected: list as ExchangeConnection[], loaded: true });
  useTradingState.setState({ activeExchange: exchange, activeExchangeAccountId: '', paperMode: paper });
}

beforeEach(() => {
  trades = [];
  fills = [];
  shell = installFakeShell({
    broker_recent_fills: () => fills,
    // As the shell does: only the symbols of the local fills and the held coins are asked for.
    live_recent_trades: () => trades.filter((t) => shellSymbols().includes(t.symbol)),
    live_activity: () => [],
    live_open_orders: () => [],
    live_positions: () => [],
    live_exchange_account: () => ({ balances: [{ asset: 'BTC', free: 0.5, locked: 0 }, { asset: 'USDT', free: 900, locked: 0 }], total_usd_estimate: 1 }),
    list_conditional_orders: () => [],
    broker_list_positions: () => [],
    api_get: (args) => {
      const path = String(args?.path);
      // As the backend does: every market's trades unless symbols are named.
      if (path.startsWith('/exchanges/binance/trades?')) {
        const named = new URL(path, 'http://x').searchParams.get('symbols')?.split(',');
        return { ok: true, trades: trades.filter((t) => !named || named.includes(t.symbol)) };
      }
      return path.includes('entry-price') ? { avg_entry_price: 61000 } : { notes: [] };
    },
  });
});
afterEach(() => shell.uninstall());

describe('market panel sources', () => {
  it('a live account shows the venue trades with the matching local fill details, and no unmatched local fills', async () => {
    connect([{ exchange: 'binance', testnet: false, accountId: 'main' }], 'binance', false);
    fills = [fill(1, 'BTC/USDT', 'buy', NOW - 60_000, { trigger_type: 'stop_loss', thesis: 'trend' }), fill(2, 'ETH/USDT', 'sell', NOW - 3_600_000 * 30)];
    trades = Array.from({ length: 20 }, (_, i) => trade(`t${i}`, 'BTCUSDT', 'buy', NOW - 120_000 - i * 7_200_000));
    const { result } = renderHook(() => usePanelData());
    await waitFor(() => expect(result.current.rows).toHaveLength(20));
    expect(result.current.rows[0]).toMatchObject({ symbol: 'BTC/USDT', trigger_type: 'stop_loss', thesis: 'trend' });
    expect(result.current.rows.some((r) => r.symbol === 'ETH/USDT')).toBe(false);
  });

  it('the history holds every market the account traded, not only those of the local fills and the held coins', async () => {
    connect([{ exchange: 'binance', testnet: true, accountId: 'demo-paper' }], 'binance', true);
    // A fresh start: the BTC bought is held; ETH was bought and sold; SOL is not in the cached balances yet.
    trades = [
      trade('t1', 'BTCUSDT', 'buy', NOW - 50 * 3_600_000), trade('t2', 'ETHUSDT', 'buy', NOW - 30 * 3_600_000),
      trade('t3', 'ETHUSDT', 'sell', NOW - 6 * 3_600_000), trade('t4', 'SOLUSDT', 'buy', NOW - 2 * 3_600_000),
    ];
    const { result } = renderHook(() => usePanelData());
    await waitFor(() => expect(result.current.rows.map((r) => r.symbol)).toEqual(['SOL/USDT', 'ETH/USDT', 'ETH/USDT', 'BTC/USDT']));
  });

  it('a paper account shows its local fills of the same venue and mode', async () => {
    connect([{ exchange: 'binance', testnet: true }], 'binance', true);
    fills = [fill(1, 'SOL/USD', 'buy', NOW - 1000, { paper_mode: true, exchange: 'binance_spot' }), fill(2, 'SOL/USD', 'buy', NOW - 2000, { paper_mode: false }), fill(3, 'X', 'buy', NOW, { paper_mode: true, exchange: 'kraken' })];
    const { result } = renderHook(() => usePanelData());
    await waitFor(() => expect(result.current.rows.map((r) => r.id)).toEqual([1]));
  });

  it('keeps the previous venue trades when a later answer comes back empty', () => {
    const memory = new TradeMemory();
    const list = [trade('a', 'BTCUSDT', 'buy', NOW)];
    expect(memory.keep('k', list)).toEqual(list);
    expect(memory.keep('k', [])).toEqual(list);
    expect(memory.keep('other', [])).toEqual([]);
  });

  it("keeps none of the previous user's trades for the next user of the same venue account", () => {
    const memory = new TradeMemory();
    expect(memory.keep('k', [trade('a', 'BTCUSDT', 'buy', NOW)]).map((t) => t.id)).toEqual(['a']);
    const askedByA = userTag();
    resetUserStores();
    expect(memory.keep('k', [])).toEqual([]);
    // A's answer that comes back after the change is not kept for the next user.
    memory.keep('k', [trade('late', 'BTCUSDT', 'buy', NOW)], askedByA);
    expect(memory.keep('k', [])).toEqual([]);
    expect(memory.keep('k', [trade('b', 'ETHUSDT', 'sell', NOW)]).map((t) => t.id)).toEqual(['b']);
  });

  it('keeps trades that a later, narrower answer leaves out, so the history never shrinks between polls', () => {
    const memory = new TradeMemory();
    const btc = trade('a', 'BTCUSDT', 'buy', NOW - 3000);
    const eth = trade('b', 'ETHUSDT', 'sell', NOW - 2000);
    const sol = trade('c', 'SOLUSDT', 'buy', NOW - 1000);
    expect(memory.keep('k', [sol, eth, btc]).map((t) => t.id)).toEqual(['c', 'b', 'a']);
    // The venue was asked for the held coin's trades only.
    expect(memory.keep('k', [btc]).map((t) => t.id)).toEqual(['c', 'b', 'a']);
    const newer = trade('d', 'BTCUSDT', 'sell', NOW);
    expect(memory.keep('k', [newer, { ...btc, price: 101 }]).map((t) => t.id)).toEqual(['d', 'c', 'b', 'a']);
    expect(memory.keep('k', []).find((t) => t.id === 'a')?.price).toBe(101);
    const many = Array.from({ length: 60 }, (_, i) => trade(`m${i}`, 'BTCUSDT', 'buy', NOW + 1000 + i));
    const kept = memory.keep('k', many);
    expect(kept).toHaveLength(50);
    expect(kept[0]!.id).toBe('m59');
  });

  it('a change of language writes the rows\' dates again, with no new data', async () => {
    connect([{ exchange: 'binance', testnet: true }], 'binance', true);
    const when = NOW - 10 * 86_400_000;
    fills = [fill(1, 'SOL/USD', 'buy', when, { paper_mode: true })];
    const { result } = renderHook(() => usePanelData());
    await waitFor(() => expect(result.current.rows).toHaveLength(1));
    const english = result.current.rows[0]!.ts;
    try {
      act(() => useI18n.getState().setLanguage('de'));
      const german = getFmt().date(new Date(when), { month: 'short', day: 'numeric' });
      expect(german).not.toBe(english);
      expect(result.current.rows[0]!.ts).toBe(german);
    } finally {
      act(() => useI18n.getState().setLanguage('en'));
    }
  });

  it('a TradeLocker account without venue trades shows the local fills', async () => {
    connect([{ exchange: 'tradelocker', testnet: false, connection_type: 'tradelocker' }], 'tradelocker', false);
    fills = [fill(7, 'EUR/USD', 'buy', NOW - 5000, { exchange: 'tradelocker' })];
    const { result } = renderHook(() => usePanelData());
    await waitFor(() => expect(result.current.rows.map((r) => r.id)).toEqual([7]));
  });

  it('a BTC balance becomes a BTC/USDT position with the venue entry price while the chart shows BTC', async () => {
    connect([{ exchange: 'binance', testnet: false }], 'binance', false);
    const { result } = renderHook(() => usePanelData());
    await waitFor(() => expect(result.current.market?.positions?.find((p) => p.symbol === 'BTC/USDT')?.entry_price).toBe(61000));
    expect(result.current.market?.symbol).toBe('BTC/USD');
    expect(shell.calls.some((c) => c.command === 'api_get' && String(c.args?.path).startsWith('/exchanges/binance/entry-price?symbol=BTC%2FUSDT'))).toBe(true);
    expect(spotPositions([{ asset: 'usdc', free: 5, locked: 0 }, { asset: 'ETH', free: 0, locked: 2 }], 'BTC', 1, 0)).toEqual([{ symbol: 'ETH/USDT', qty: 2, entry_price: null, opened_at_ms: 0 }]);
  });

  it('moves the chart to EUR/USD when the venue changes from crypto to a forex broker', async () => {
    connect([{ exchange: 'binance', testnet: false }, { exchange: 'oanda', testnet: false }], 'binance', false);
    const { result } = renderHook(() => usePanelData());
    await waitFor(() => expect(result.current.market?.symbol).toBe('BTC/USD'));
    act(() => result.current.market?.onSymbolChange?.('ETH/USD'));
    await waitFor(() => expect(result.current.market?.symbol).toBe('ETH/USD'));
    act(() => useTradingState.setState({ activeExchange: 'oanda' }));
    await waitFor(() => expect(result.current.market?.symbol).toBe('EUR/USD'));
  });
});

describe('market panel rows', () => {
  it.each<[number, number | null, number, number]>([
    [3, null, 3, 0], [5, null, 5, 0], [6, null, 4, 2], [10, 370, 10, 0], [11, 370, 9, 2], [4, 40, 1, 3], [4, 0, 1, 3],
  ])('%i rows in %s px show %i and %i more', (total, height, shown, more) => {
    expect(visibleRows(total, height)).toEqual({ shown, more });
  });

  it('filters by symbol, side or exchange and formats quantities', () => {
    const rows = [{ symbol: 'SOL/USD', side: 'buy', exchange: 'kraken' }, { symbol: 'BTC/USD', side: 'sell', exchange: 'kraken' }];
    expect(rows.filter((r) => matchesFill(r, 'sol'))).toHaveLength(1);
    expect(rows.filter((r) => matchesFill(r, 'KRAK'))).toHaveLength(2);
    expect([1234.5678, 1.234567, 0.00012345678, 2.5].map(formatQty)).toEqual(['1234.57', '1.2346', '0.000123', '2.5']);
    try {
      useI18n.getState().setLanguage('de');
      expect([1234.5678, 0.5].map(formatQty)).toEqual(['1234,57', '0,5']);
    } finally {
      useI18n.getState().setLanguage('en');
    }
    expect(localFillsFor([fill(1, 'A', 'buy', 0, { exchange: 'Binance', paper_mode: undefined as unknown as boolean })], 'binance', true)).toHaveLength(1);
  });

  it('files a note with the fill it belongs to', () => {
    const row = { id: 1, side: 'buy', symbol: 'BTC/USD', qty: 1, price: 2, ts: '', exchange: '', trigger_type: null, trade_id: 't9', ts_ms: 5 };
    expect(noteBody(row, '  learned  ', { testnet: true, accountId: '' })).toEqual({ symbol: 'BTC/USD', reason: 'learned', exchange: '', testnet: true, trade_id: 't9', side: 'buy', fill_ts: 5 });
  });
});

describe('the fill detail dialog', () => {
  afterEach(cleanup);

  it('shows the venue under its own name, every row with a value, and the reason the agent gave', () => {
    const row = {
      id: 't1', side: 'buy', symbol: 'BTC/USDT', qty: 0.002, price: 90_036.5, ts: '', ts_ms: Date.UTC(2026, 11, 17, 9), exchange: 'binance', trigger_type: null,
      placed_by: { key: 'journal.by_agent', english: 'Your agent' }, thesis: 'Bought the pullback to the 20-period average.',
    };
    render(<FillDetailModal row={row} currency="USD" scope={{ testnet: true, accountId: 'demo-paper' }} onClose={() => undefined} onSaved={() => undefined} />);
    const dialog = screen.getByTestId('fill-detail');
    const terms = [...dialog.querySelectorAll('dt')];
    expect(terms.map((dt) => dt.textContent)).toContain('Exchange');
    for (const dt of terms) expect(dt.nextElementSibling?.tagName, dt.textContent ?? '').toBe('DD');
    expect(dialog.textContent).not.toMatch(/^Order/);
    expect(dialog).toHaveTextContent('Why it was opened: Bought the pullback to the 20-period average.');
    expect(dialog).not.toHaveTextContent('No reason was saved');
  });
});
