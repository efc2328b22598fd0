import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useChartFocus } from '../src/charts/stage/focus';
import { useMarketStage } from '../src/charts/stage/marketStage';
import { useTradingState } from '../src/core/tradingState';
import ScreenerOverlay from '../src/markets/screener/ScreenerOverlay';
import { useScreener } from '../src/markets/screener/store';
import { stageMarket } from '../src/charts/stage/MarketStageView';
import { installFakeShell, type FakeShell } from './support/fakeShell';

let shell: FakeShell;
const scans = () => shell.calls.filter((c) => c.command === 'api_post' && c.args?.path === '/screener/scan');

beforeEach(() => {
  shell = installFakeShell({
    api_post: (args) => ({
      ok: true, timeframe: (args?.body as { interval: string }).interval, condition_count: 1, scanned: 10,
      rows: [{ symbol: 'SOL/USD', price: 142.123456, met: 1, score: 2.345, matched: true }, { symbol: '<img src=x>', price: 1, met: 0, score: 0.5, matched: false }],
    }),
  });
  useScreener.setState({ open: true, view: 'screener', pins: [] });
  useMarketStage.setState(useMarketStage.getInitialState(), true);
});
afterEach(() => shell.uninstall());

describe('screener overlay', () => {
  it('asks nothing without an active exchange and says so', async () => {
    useTradingState.setState({ activeExchange: '', paperMode: true });
    render(<ScreenerOverlay />);
    expect(await screen.findByText('Connect an account to scan its markets.')).toBeInTheDocument();
    expect(scans()).toHaveLength(0);
  });

  it('scans again on request and on a change of mode; a row opens its chart on the scan timeframe', async () => {
    useTradingState.setState({ activeExchange: 'kraken', activeExchangeAccountId: '', paperMode: true });
    render(<ScreenerOverlay />);
    await screen.findByText('SOL/USD');
    expect(screen.getByText('<img src=x>')).toBeInTheDocument();
    expect(screen.getByText('142.123')).toBeInTheDocument();
    expect(scans()[0]!.args!.body).toMatchObject({ exchange: 'kraken', testnet: true, interval: '4h' });
    fireEvent.click(screen.getByText('Scan again'));
    await waitFor(() => expect(scans()).toHaveLength(2));
    useTradingState.setState({ paperMode: false });
    await waitFor(() => expect(scans()).toHaveLength(3));
    await screen.findByText('SOL/USD');
    fireEvent.click(screen.getByText('SOL/USD'));
    expect(useChartFocus.getState().request).toMatchObject({ symbol: 'SOL/USD', timeframe: '4h' });
    expect(useMarketStage.getState()).toMatchObject({ open: true, by: 'user', startSymbol: 'SOL/USD' });
    expect(useScreener.getState().open).toBe(false);
  });

  it.each([
    ['a forex tile on a crypto account opens on a forex venue, not on the account', 'binance', 'forex_majors', 'EUR/USD', { exchange: 'oanda', symbol: 'EUR/USD' }],
    ['a crypto tile on a forex account opens on a crypto venue', 'mt5#demo', 'crypto_top', 'BTCUSDT', { exchange: 'binance', symbol: 'BTCUSDT' }],
    ['a crypto tile on a crypto account opens on the account', 'kraken', 'crypto_top', 'BTCUSDT', { exchange: 'kraken', symbol: 'BTCUSDT', accountId: 'k1' }],
  ] as const)('heatmap: %s', async (_name, exchange, universe, symbol, want) => {
    shell.uninstall();
    shell = installFakeShell({ api_get: () => ({ ok: true, window: '24h', tiles: [{ symbol, price: 1.08, changePct: 0.2, volume: 10 }] }) });
    useTradingState.setState({ activeExchange: exchange, activeExchangeAccountId: exchange === 'kraken' ? 'k1' : 'a1', paperMode: true });
    useScreener.setState({ view: 'heatmap', heatmap: universe });
    // The treemap lays tiles out in its box, which has no size here without one.
    const width = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
    const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400);
    render(<ScreenerOverlay />);
    fireEvent.click(await screen.findByTestId('heat-tile'));
    width.mockRestore();
    height.mockRestore();
    const s = useMarketStage.getState();
    expect(s).toMatchObject({ open: true, by: 'user' });
    const market = stageMarket(s.market, s.own, s.startSymbol, { exchange, accountId: exchange === 'kraken' ? 'k1' : 'a1', paper: true, focused: null });
    expect(market).toMatchObject(want);
    if (!('accountId' in want)) expect(market.accountId ?? '').toBe('');
  });
});
