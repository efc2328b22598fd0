// The agent's chart actions: what each applies, refuses and reports, and how long a report waits.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyChartTool, applyChartToolReported, autoShowChartForAnalysis, chartActionTiming, replayStartMs, showBacktestTrades,
} from '../src/charts/agentActions';
import { useChartDrawings } from '../src/charts/drawings';
import { useBacktestMarks, useReplay } from '../src/charts/replay/store';
import { useChartSignals } from '../src/charts/signals/store';
import { useChartFocus } from '../src/charts/stage/focus';
import { useMarketStage } from '../src/charts/stage/marketStage';
import { resetUserStores } from '../src/core/userChange';

let call = 0;
const id = () => `c${++call}`;
const focus = (symbol = 'BTC/USDT', timeframe = '1h') =>
  useChartFocus.getState().report({ symbol, timeframe, exchange: 'binance', indicators: [], chartType: 'candles' });

/** Plays the workstation: takes every request at once, as a mounted pane does. */
function workstation(panesFor: (frames: number) => number = (n) => n) {
  return useChartFocus.subscribe((s, prev) => {
    const r = s.request;
    if (!r || r === prev.request || r.at <= s.handled) return;
    queueMicrotask(() => {
      const f = useChartFocus.getState().focus!;
      useChartFocus.getState().report({ ...f, symbol: r.symbol ?? f.symbol, timeframe: r.timeframes?.[0] ?? r.timeframe ?? f.timeframe });
      useChartFocus.getState().setPanes(r.timeframes ? panesFor(r.timeframes.length) : 1);
      useChartFocus.getState().markHandled(r.at);
    });
  });
}

beforeEach(() => {
  resetUserStores();
  useChartDrawings.setState({ bySymbol: {} });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('chart actions', () => {
  it.each([
    ['draw_on_chart', {}, 'no market was named and no chart is open'],
    ['clear_chart_drawings', {}, 'no market was named and no chart is open'],
    ['show_signals', {}, 'no market was named and no chart is open'],
    ['draw_on_chart', { symbol: 'ETH', drawings: [{ type: 'circle', price: 1 }] }, 'none of the marks could be placed (check their type, prices and times)'],
    ['show_signals', { symbol: 'ETH', rule: 'astrology' }, 'rule must be one of ema_cross, sma_cross, macd_cross, rsi, supertrend, bollinger, or custom with signals [{time, side: buy|sell, price}]'],
    ['start_replay', { from: '2999-01-01' }, 'start_replay needs a past date in from'],
    ['start_replay', { from: '1999-06-01' }, 'start_replay needs a past date in from'],
    ['start_replay', {}, 'start_replay needs a past date in from'],
    ['set_chart', { timeframe: '7h' }, 'timeframe "7h" is not one the chart has'],
    ['place_order', {}, 'place_order is not a chart action this app has'],
  ])('%s with %j is refused: %s', async (action, args, detail) => {
    expect(await applyChartToolReported(action, args, id())).toEqual({ applied: false, detail });
  });

  it('applies every call that came without an id, and finds chart types by their own names only', async () => {
    focus();
    const stop = workstation();
    const args = { drawings: [{ type: 'support', price: 100 }] };
    for (const round of [1, 2]) {
      expect(await applyChartToolReported('draw_on_chart', args, null)).toMatchObject({ applied: true });
      expect(useChartDrawings.getState().list('BTC/USD')).toHaveLength(1);
      expect(await applyChartToolReported('clear_chart_drawings', {}, null)).toMatchObject({ applied: true, detail: '1 of your marks removed from BTC/USDT' });
      expect(useChartDrawings.getState().list('BTC/USD'), `round ${round}`).toHaveLength(0);
    }
    for (const word of ['constructor', 'toString', '__proto__', 'hasOwnProperty']) {
      const report = await applyChartToolReported('set_chart', { chart_type: word }, id());
      expect(report).toMatchObject({ applied: false, detail: `chart type "${word}" is not available` });
      expect(useChartFocus.getState().focus?.chartType).toBe('candles');
    }
    stop();
  });

  it('applies a call id once; a reported repeat answers applied with the screen', async () => {
    focus();
    const stop = workstation();
    const args = { drawings: [{ type: 'support', price: 100 }, { type: 'nothing' }] };
    expect(await applyChartToolReported('draw_on_chart', args, 'same')).toMatchObject({
      applied: true, detail: '1 of 2 marks placed; the others had missing or invalid prices or times', screen: { symbol: 'BTC/USDT', charts: 1 },
    });
    expect(applyChartTool('draw_on_chart', args, 'same')).toBeUndefined();
    expect(await applyChartToolReported('draw_on_chart', args, 'same')).toMatchObject({ applied: true, screen: { symbol: 'BTC/USDT' } });
    expect(useChartDrawings.getState().list('BTC/USD')).toHaveLength(1);
    expect(useMarketStage.getState().open).toBe(true);

    expect(await applyChartToolReported('clear_chart_drawings', { symbol: 'btc-usd' }, id())).toMatchObject({ applied: true, detail: '1 of your marks removed from BTC-USD' });
    expect(await applyChartToolReported('clear_chart_drawings', {}, id())).toMatchObject({ detail: 'there were none of your marks on BTC/USDT' });
    stop();
  });

  it('switches the market for marks on another one, and says when the chart never came up', async () => {
    focus();
    const stop = workstation();
    expect(await applyChartToolReported('draw_on_chart', { symbol: 'eth/usd', drawings: [{ type: 'level', price: 3000 }] }, id()))
      .toMatchObject({ applied: true, detail: '1 marks placed on ETH/USD', screen: { symbol: 'ETH/USD' } });
    stop();
    vi.useFakeTimers();
    const report = applyChartToolReported('set_chart', { symbol: 'SOL' }, id());
    await vi.advanceTimersByTimeAsync(chartActionTiming.handledMs);
    expect(await report).toMatchObject({ applied: false, detail: 'the chart did not come up on screen' });
  });

  it('shows five timeframes as four panes, and carries a note beside a symbol change', async () => {
    focus();
    const stop = workstation();
    const report = await applyChartToolReported('set_chart', { timeframes: ['1d', '4h', '1h', '15m', '5m'], indicators: ['rsi', 'tea leaves'] }, id());
    expect(useChartFocus.getState().request).toMatchObject({ timeframes: ['1d', '4h', '1h', '15m'], indicators: ['rsi:14:close'] });
    expect(report).toMatchObject({ applied: true, detail: '1 indicator(s) the chart cannot draw were left out', screen: { charts: 4, timeframe: '1d' } });
    expect(await applyChartToolReported('set_chart', { symbol: 'ETH', timeframe: '7h' }, id()))
      .toMatchObject({ applied: true, detail: 'timeframe "7h" is not one the chart has', screen: { symbol: 'ETH' } });
    stop();
  });

  it('asks the replay of a past date and reads its time through the one reader', async () => {
    focus('ETH/USD', '4h');
    const stop = workstation();
    const now = Date.UTC(2026, 0, 10);
    expect(replayStartMs(1_700_000_000, now)).toBe(1_700_000_000_000);
    expect(replayStartMs('1700000000000', now)).toBe(1_700_000_000_000);
    expect(replayStartMs('2024-05-01 13:00', now)).toBe(Date.UTC(2024, 4, 1, 13));
    expect(replayStartMs(Date.UTC(1999, 11, 31), now)).toBeNull();
    expect(await applyChartToolReported('start_replay', { from: '2024-05-01', timeframe: '2h', speed: 5 }, id())).toMatchObject({ applied: true });
    expect(useReplay.getState().pending).toMatchObject({ symbol: 'ETH/USD', tf: '1h', fromMs: Date.UTC(2024, 4, 1), speed: 5 });
    stop();
  });

  it('reports the signals once the chart computed them, and no candles after 6 s', async () => {
    focus();
    const stop = workstation();
    const pending = applyChartToolReported('show_signals', { rule: 'ema_cross' }, id());
    await vi.waitFor(() => expect(useChartSignals.getState().active).not.toBeNull());
    const active = useChartSignals.getState().active!;
    useChartSignals.getState().publish({
      id: active.id, symbol: 'BTC/USDT', tf: '1h', bars: 300,
      stats: { signals: 3, buys: 2, sells: 1, round_trips: 1, wins: 1, win_rate_pct: 100, average_return_pct: 4, best_return_pct: 4, worst_return_pct: 4, first_time: 1_700_000_000, last: { time: 1_700_003_600, side: 'buy', price: 10 } },
      recent: [{ time: 1_700_000_000, side: 'buy', price: 9 }],
    });
    expect(await pending).toMatchObject({
      applied: true, detail: '3 signals (2 buy, 1 sell) of EMA 9 / 21 on BTC/USDT 1h, over 300 bars, drawn on the chart',
      screen: { signals: { from: '2023-11-14 22:13', latest: { side: 'buy', time: '2023-11-14 23:13', price: 10 }, if_bought_at_each_buy_and_sold_at_the_next_sell: { round_trips: 1, note: 'before fees and slippage' } } },
    });
    stop();

    vi.useFakeTimers();
    const empty = applyChartToolReported('show_signals', { rule: 'rsi' }, id());
    let done = false;
    void empty.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(chartActionTiming.signalsMs - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await empty).toMatchObject({ applied: false, detail: 'the chart had no candles to read the signals from' });
  });

  it('opens the chart for analysis only while the user has not taken the stage, and shows a backtest once', () => {
    focus();
    autoShowChartForAnalysis('get_candles', 'market', { symbol: 'ETH' }, 'a1');
    expect(useChartFocus.getState().request).toMatchObject({ symbol: 'ETH' });
    useMarketStage.getState().minimise();
    autoShowChartForAnalysis('rsi', 'technical-analysis', { symbol: 'SOL' }, 'a2');
    expect(useChartFocus.getState().request?.symbol).toBe('ETH');

    const backtest = JSON.stringify({ name: 'EMA', symbols: ['SOL/USDT'], timeframe: '4h', trades: [{ side: 'buy', entry_time: '2024-05-01 13:27', exit_time: '2024-05-02', pnl_pct: 2.5 }] });
    showBacktestTrades(backtest, 'b1');
    expect(useBacktestMarks.getState().marks).toMatchObject({ name: 'EMA', timeframe: '4h', trades: [{ side: 'long', entry_time: '2024-05-01 13:27' }] });
    useBacktestMarks.getState().hide();
    showBacktestTrades(backtest, 'b1');
    expect(useBacktestMarks.getState().marks).toBeNull();
  });
});
