// Bar replay, its context text for the agent, and the backtest marks on a pane.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import { replayContextText } from '../src/charts/replay/context';
import { backtestMarkers } from '../src/charts/replay/marks';
import { historyPath, playInterval, replayHistory, replayPnl, replaySpeed, replayState, useReplay, type ReplayState } from '../src/charts/replay/store';

const H = 3600;
const T0 = Date.UTC(2024, 4, 1) / 1000;
const bars = (closes: number[]): Candle[] => closes.map((c, i) => ({ time: T0 + i * H, open: c, high: c + 1, low: c - 1, close: c, volume: 1 }));
const rows = (list: Candle[]) => list.map((c) => [c.time * 1000, c.open, c.high, c.low, c.close, 1]);
const R = useReplay.getState;

beforeEach(() => {
  R().exit();
  R().clearError();
});
afterEach(() => vi.restoreAllMocks());

describe('bar replay', () => {
  it('starts between two candles on the one before, and steps and plays to the end', async () => {
    const list = bars([100, 101, 102, 103, 104]);
    const fetch = vi.spyOn(replayHistory, 'fetch').mockResolvedValue({ ok: true, candles: rows(list), reached: false });
    await R().start({ paneId: 'p', exchange: 'binance', symbol: 'ETH/USD', tf: '2h', fromMs: (T0 + 2 * H + 1800) * 1000, speed: 3, testnet: true, accountId: 'a b' });
    expect(fetch).toHaveBeenCalledWith(`/exchanges/binance/history?symbol=ETH%2FUSD&timeframe=1h&from=${(T0 + 2 * H + 1800) * 1000}&testnet=true&accountId=a+b`);
    const s = R().session!;
    expect(s).toMatchObject({ tf: '1h', speed: 1, reached: false, state: { startIndex: 3, cursor: 2 } });
    R().setPlaying(true);
    R().step(0.5);
    expect(R().session!.state.cursor).toBe(3);
    R().step(10);
    expect(R().session).toMatchObject({ playing: false, state: { cursor: 4 } });
    R().setPlaying(true);
    expect(R().session!.playing).toBe(false);
    expect([1, 2, 5, 10, 3].map((x) => playInterval(replaySpeed(x)))).toEqual([1000, 500, 200, 100, 1000]);
    expect(replayState(list, T0 + 99 * H)).toMatchObject({ startIndex: 4, cursor: 3 });
  });

  it.each([
    ['a rate-limited answer', { ok: false, error: 'rate_limited' }, 'rate_limited'],
    ['too few candles', { ok: true, candles: rows(bars([1])) }, 'no_history'],
    ['a failure mentioning 429', new Error('HTTP 429'), 'rate_limited'],
    ['any other failure', new Error('offline'), 'no_history'],
  ])('shows %s as %s', async (_name, answer, code) => {
    if (answer instanceof Error) vi.spyOn(replayHistory, 'fetch').mockRejectedValue(answer);
    else vi.spyOn(replayHistory, 'fetch').mockResolvedValue(answer);
    await R().start({ paneId: 'p', exchange: 'x', symbol: 'BTC', tf: '1h', fromMs: T0 * 1000 });
    expect(R()).toMatchObject({ loading: null, session: null, error: { paneId: 'p', code } });
  });

  it('drops the answer of a start that a newer start or an exit replaced', async () => {
    let answer!: (v: unknown) => void;
    vi.spyOn(replayHistory, 'fetch').mockReturnValueOnce(new Promise((r) => (answer = r)));
    const first = R().start({ paneId: 'p', exchange: 'x', symbol: 'BTC', tf: '1h', fromMs: T0 * 1000 });
    R().exit();
    answer({ ok: true, candles: rows(bars([1, 2, 3])) });
    await first;
    expect(R().session).toBeNull();
  });

  it('trades in practice: 21 % from a long 100 → 110 and a short 110 → 99', () => {
    const st: ReplayState = { candles: bars([100, 110, 99]), startIndex: 0, cursor: 0, trades: [] };
    useReplay.setState({ session: { paneId: 'p', exchange: 'x', symbol: 'BTC', tf: '1h', fromMs: 0, reached: true, state: st, playing: false, speed: 1 } });
    R().buy();
    R().buy();
    R().step();
    R().sell();
    expect(R().session!.state.trades).toEqual([{ side: 'long', entry: 100, entryTime: T0, exit: 110, exitTime: T0 + H }]);
    R().sell();
    R().step();
    expect(replayPnl(R().session!.state).openPct).toBeCloseTo(10);
    R().buy();
    const pnl = replayPnl(R().session!.state);
    expect(pnl.totalPct).toBeCloseTo(21);
    expect(pnl).toMatchObject({ closed: 2, wins: 2, openPct: null });
    expect(replayContextText(['rsi:14:close'])).toMatch(/^BAR REPLAY running on BTC 1h: the user sees the market as it was at 2024-05-01T02:00Z \(replay started 2024-05-01T00:00Z\)\. Replay candle now: open 99\.0000 high 100\.0000 low 98\.0000 close 99\.0000\. Last 3 replay candles high 111\.0000, low 98\.0000\. Readings at the replay time: RSI 14 = not enough bars\. Practice trades .*: long 2024-05-01T00:00Z at 100\.0000 closed 2024-05-01T01:00Z at 110\.0000 \(10\.00%\); short .* \(10\.00%\)\. Practice result 21\.00% over 2 closed trades, 2 won\. Talk only about candles up to the replay time/);
  });

  it('tells the agent not to reveal the future even when a bar\'s time is one no date can hold', () => {
    const list = bars([100, 101]);
    list[1] = { ...list[1]!, time: 1e308 };
    const st: ReplayState = { candles: list, startIndex: 0, cursor: 1, trades: [{ side: 'long', entry: 100, entryTime: 1e308 }] };
    useReplay.setState({ session: { paneId: 'p', exchange: 'x', symbol: 'BTC', tf: '1h', fromMs: 0, reached: true, state: st, playing: false, speed: 1 } });
    expect(replayContextText()).toContain('the user sees the market as it was at unknown time');
    expect(replayContextText()).toContain('never reveal or hint at what the price did after it');
  });

  it('queues the agent\'s requests one after the other', () => {
    vi.spyOn(Date, 'now').mockReturnValue(5000);
    R().request({ symbol: 'ETH/USD', fromMs: 1 });
    R().request({ symbol: 'SOL', fromMs: 2 });
    expect(R().pending).toMatchObject({ symbol: 'SOL', at: 5001 });
    expect(R().takePending()).toMatchObject({ symbol: 'SOL' });
    expect(R().takePending()).toBeNull();
    expect(historyPath({ exchange: 'a/b', symbol: 'X', tf: '1h', fromMs: 1.7 })).toBe('/exchanges/a%2Fb/history?symbol=X&timeframe=1h&from=1');
  });
});

describe('backtest marks', () => {
  const colors = { positive: 'green', negative: 'red' };
  const marks = {
    name: 'EMA', symbols: ['BTC/USDT'], timeframe: '4h',
    trades: [
      { side: 'long' as const, entry_time: '2024-05-01T13:27', exit_time: '2024-05-02', pnl_pct: 2.456 },
      { side: 'short' as const, entry_time: '2024-05-03 08:00:00', exit_time: 'soon', pnl_pct: -1 },
      { symbol: 'ETH/USDT', side: 'long' as const, entry_time: '2024-05-01', exit_time: '2024-05-02', pnl_pct: 1 },
    ],
  };

  it('draws a backtest on BTC/USDT on a BTC/USD pane, at the start of the 4h bar, UTC without a zone', () => {
    expect(backtestMarkers(marks, 'BTC/USD', '4h', colors)).toEqual([
      { time: Date.UTC(2024, 4, 1, 12) / 1000, position: 'belowBar', shape: 'arrowUp', color: 'green', text: 'Buy' },
      { time: Date.UTC(2024, 4, 2) / 1000, position: 'aboveBar', shape: 'circle', color: 'green', text: '+2.46%' },
      { time: Date.UTC(2024, 4, 3, 8) / 1000, position: 'aboveBar', shape: 'arrowDown', color: 'red', text: 'Sell' },
    ]);
    expect(backtestMarkers(marks, 'ETH/USD', '4h', colors)).toEqual([]);
    expect(backtestMarkers(null, 'BTC', '4h', colors)).toEqual([]);
  });
});
