import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { BacktestResult } from '../src/agent/toolResults';
import { backtestMarksOf, useBacktestMarks, type BacktestMarks } from '../src/charts/replay/store';
import { BacktestCard } from '../src/markets/cards/BacktestCard';
import { buyShare, cardDateMs, fearGreedBand, srLevels } from '../src/markets/cards/format';
import { MarketDataCard } from '../src/markets/cards/MarketCards';
import { FearGreedCard, FundingCard, IndicatorRow, SrCard } from '../src/markets/cards/SimpleCards';
import type { StreamItem } from '../src/agent/agentStream';

const dipBuyer = (tradeRows: unknown[]): BacktestResult => ({
  name: 'Dip buyer', symbols: ['BTC/USD'], timeframe: '1h', from: '2024-01-01', to: 'soon', initialCapital: 1000, returnPct: 12.345, buyHoldPct: 5,
  maxDrawdownPct: -8.26, trades: 12, winRatePct: 58.3, profitFactor: 1.4, expectancyPct: 0.8, sharpe: 1.1, exposurePct: 40, oosReturnPct: -2,
  oosFrom: null, profitableWindows: 3, windows: 4, equity: [[1, 1000], [2, 1100], [3, 1123]], buyHold: [[1, 1000], [3, 1050]], drawdown: [[1, 0], [2, -5], [3, 0]],
  tradeRows,
  warnings: ['too_few_trades', 'mystery'],
});

describe('market cards', () => {
  it('splits trades by quantity: only sells give buy 0 %, no quantities at all buy 0 %', () => {
    expect(buyShare([{ side: 'sell', qty: 2 }, { side: 'sell', qty: 1 }])).toBe(0);
    expect(buyShare([{ side: 'buy', qty: 0 }])).toBe(0);
    expect(buyShare([{ side: 'buy', qty: 3 }, { side: 'sell', qty: 1 }])).toBe(75);
  });

  it.each([
    [{ indicator: 'RSI(14)', value: 25 }, 'pos'], [{ indicator: 'rsi', value: 72 }, 'neg'], [{ indicator: 'RSI', value: 50 }, 'accent'],
  ])('colours the RSI bar of %j %s', (row, tone) => {
    render(<IndicatorRow row={row} />);
    expect(document.querySelector(`[data-tone="${tone}"]`)).not.toBeNull();
  });

  it('shows an RSI row without value as its value text and interpretation', () => {
    render(<IndicatorRow row={{ indicator: 'RSI', value: 'n/a', interpretation: '<i>oversold</i>' }} />);
    expect(document.querySelector('[data-tone]')).toBeNull();
    expect(screen.getByText('<i>oversold</i>')).toHaveClass('text-pos');
  });

  it('points the fear and greed needle straight up at 50 in the neutral colour', () => {
    render(<FearGreedCard data={{ kind: 'feargreed', value: 50, classification: 'Neutral', timestamp: '1714521600' }} />);
    const needle = screen.getByTestId('fg-needle');
    expect(Number(needle.getAttribute('x2'))).toBeCloseTo(60);
    expect(Number(needle.getAttribute('y2'))).toBeLessThan(60);
    expect(needle.getAttribute('stroke')).toBe(fearGreedBand(50).colour);
    expect(fearGreedBand(50).colour).toBe('#a8a294');
    expect(screen.getByTestId('card-feargreed').textContent).toMatch(/May 1|1 May/);
  });

  it('lists the largest funding rate first', () => {
    render(<FundingCard data={{ kind: 'funding', data: [
      { symbol: 'AAA', funding_rate: 0.0001, funding_rate_pct: 0.01, next_funding_time_ms: null, mark_price: 1, index_price: 1 },
      { symbol: 'BBB', funding_rate: -0.0003, funding_rate_pct: -0.03, next_funding_time_ms: null, mark_price: 2, index_price: 2 },
    ] }} />);
    expect(screen.getAllByTestId('funding-row').map((r) => r.firstChild?.textContent)).toEqual(['BBB', 'AAA']);
    expect(screen.getByText('-0.0300%')).toBeInTheDocument();
  });

  it('skips support levels not above 0 and draws no card without levels', () => {
    expect(srLevels({ support: [0, 95] }).map((l) => [l.label, l.price])).toEqual([['S2', 95]]);
    expect(srLevels({ resistance: { r1: 110, r3: 130 }, pivot: 'x', price: 100 }).map((l) => l.label)).toEqual(['R3', 'R1', 'price']);
    const { container } = render(<SrCard data={{ kind: 'sr', data: { symbol: 'X', support: [0] } }} />);
    expect(container.innerHTML).toBe('');
  });

  it('reads backtest dates as UTC whatever the machine zone', () => {
    expect(cardDateMs('2024-03-01 00:00:00')).toBe(Date.UTC(2024, 2, 1));
    expect(cardDateMs('2024-03-01T23:30')).toBe(Date.UTC(2024, 2, 1, 23, 30));
    expect(cardDateMs('yesterday')).toBeNull();
  });

  it('shows five of twelve backtest trades, then all twelve', () => {
    const result = dipBuyer(Array.from({ length: 12 }, (_, i) => ({ side: i % 2 ? 'short' : 'long', entry_time: `2024-01-${String(i + 1).padStart(2, '0')}`, pnl_pct: i - 5 })));
    render(<BacktestCard data={result} raw="{}" />);
    expect(screen.getAllByTestId('backtest-trade')).toHaveLength(5);
    expect(screen.getByText('+12.35%')).toBeInTheDocument();
    expect(screen.getByText('soon', { exact: false })).toBeInTheDocument();
    expect(screen.getAllByTestId('backtest-warning').map((w) => w.textContent)).toEqual(['Only 12 trades. That is too few to trust; luck can explain it.']);
    fireEvent.click(screen.getByText('Show the last 12 trades'));
    expect(screen.getAllByTestId('backtest-trade')).toHaveLength(12);
    let filled = '';
    window.addEventListener('vorn:prompt-fill', (e) => (filled = String((e as CustomEvent).detail)), { once: true });
    fireEvent.click(screen.getByText('Run it'));
    expect(filled).toBe('Run my strategy "Dip buyer" with Didizaza Duvizeze on my paper (demo) account');
  });

  it('offers to hide its trades only while exactly these are on the chart', () => {
    const result = dipBuyer([
      { side: 'long', entry_time: '2024-01-01', exit_time: '2024-01-02', pnl_pct: 2 },
      { side: 'short', entry_time: '2024-01-03', exit_time: '2024-01-04', pnl_pct: -1 },
    ]);
    const mine = backtestMarksOf(result)!;
    render(<BacktestCard data={result} raw="{}" />);
    const hide = () => screen.queryByText('Hide trades from chart');
    expect(hide()).toBeNull();
    const others: BacktestMarks[] = [
      { ...mine, name: 'Breakout' },
      { ...mine, trades: mine.trades.slice(0, 1) },
      { ...mine, trades: [mine.trades[0]!, { ...mine.trades[1]!, pnl_pct: -1.5 }] },
    ];
    for (const marks of others) {
      act(() => useBacktestMarks.getState().show(marks));
      expect(hide()).toBeNull();
    }
    act(() => useBacktestMarks.getState().show({ ...mine }));
    fireEvent.click(hide()!);
    expect(useBacktestMarks.getState().marks).toBeNull();
    expect(hide()).toBeNull();
  });

  it('draws nothing for an item whose data it cannot read', () => {
    const item = { id: 'c', kind: 'chart_data', text: '', chartData: { kind: 'trades', symbol: 'X', data: 'nope' } } as unknown as StreamItem;
    const { container } = render(<MarketDataCard data={item.chartData as unknown as Record<string, unknown>} item={item} />);
    expect(container.innerHTML).toBe('');
  });
});
