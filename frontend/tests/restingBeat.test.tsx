// A window nobody touched for a minute rests: the live prices, the chart's last bar, its countdown and
// legend, and the price flashes all move at one shared beat a second, so the window repaints once a
// second; a hidden window draws nothing until it is shown.
import { act, render } from '@testing-library/react';
import { Profiler } from 'react';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LiveLegend } from '../src/charts/pane/Legend';
import { followLivePrice, LIVE_DRAW_MS } from '../src/charts/pane/livePace';
import { FLUSH_MAX_MS, resetLivePrices, useLivePrices } from '../src/core/prices/store';
import { BEAT_MS, everyTick, resetRestingBeat } from '../src/core/restingBeat';
import { budgetBarWidth, budgetShare } from '../src/shell/dashboard/AccountDashboard';
import { AnimatedFigure, FLASH_MS, Sparkline } from '../src/shell/dashboard/Figures';

const KEY = 'binance:BTC/USDT';
// 300 ms past a whole second, so the next beat is 700 ms away.
const START = Date.UTC(2026, 11, 16, 10, 0, 0) + 300;

function rest(resting: boolean) {
  document.documentElement.toggleAttribute('data-resting', resting);
}
function hide(hidden: boolean) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
}
function show() {
  hide(false);
  document.dispatchEvent(new Event('visibilitychange'));
}
function tick(price: number, ts = Date.now()) {
  useLivePrices.getState().ingestTicks([{ key: KEY, price, ts }], 'ws');
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  vi.setSystemTime(START);
});
afterEach(() => {
  resetLivePrices();
  resetRestingBeat();
  rest(false);
  hide(false);
  vi.useRealTimers();
});

describe('the live prices of a resting page', () => {
  it('a burst of ticks is written to the store once, at the beat, and drawn on the chart once', () => {
    rest(true);
    const writes = vi.fn();
    const unsubscribe = useLivePrices.subscribe(writes);
    const draw = vi.fn();
    const stop = followLivePrice(KEY, 60, draw);
    for (const price of [100, 101, 102, 103, 104, 105]) {
      tick(price);
      vi.advanceTimersByTime(100);
    }
    expect(writes).not.toHaveBeenCalled();
    expect(draw).not.toHaveBeenCalled();
    vi.advanceTimersByTime(BEAT_MS - 300 - 600);
    expect(writes).toHaveBeenCalledTimes(1);
    expect(draw).toHaveBeenCalledTimes(1);
    expect(draw).toHaveBeenCalledWith(105, expect.any(Number));
    // Each price reaches the chart within a second: the next ones at the next beat.
    tick(106);
    vi.advanceTimersByTime(BEAT_MS);
    expect(draw).toHaveBeenCalledTimes(2);
    expect(draw).toHaveBeenLastCalledWith(106, expect.any(Number));
    stop();
    unsubscribe();
  });

  it('while someone works in the window the ticks of every market are written together, on the clock\'s quarter seconds', () => {
    const writes: number[] = [];
    const unsubscribe = useLivePrices.subscribe(() => writes.push(Date.now() % 250));
    tick(100);
    vi.advanceTimersByTime(100);
    useLivePrices.getState().ingestTicks([{ key: 'okx:ETH/USDT', price: 5, ts: Date.now() }], 'ws');
    vi.advanceTimersByTime(99);
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(writes).toEqual([0]);
    expect(Object.keys(useLivePrices.getState().prices).sort()).toEqual([KEY, 'okx:ETH/USDT']);
    tick(101);
    vi.advanceTimersByTime(FLUSH_MAX_MS);
    expect(writes).toEqual([0, 0]);
    unsubscribe();
  });

  it('while someone works in the window a burst is drawn at most every LIVE_DRAW_MS, the last price last', () => {
    const draw = vi.fn();
    const stop = followLivePrice(KEY, 60, draw);
    for (const price of [100, 101, 102, 103]) {
      tick(price);
      vi.advanceTimersByTime(40);
    }
    vi.advanceTimersByTime(LIVE_DRAW_MS);
    expect(draw.mock.calls.length).toBeLessThanOrEqual(2);
    expect(draw).toHaveBeenLastCalledWith(103, expect.any(Number));
    stop();
  });

  it('a hidden window draws nothing until it is shown, then the latest price; a tick of a new bar still reaches the chart first', () => {
    hide(true);
    const draw = vi.fn();
    const stop = followLivePrice(KEY, 60, draw);
    const bar = Math.floor(START / 60_000) * 60_000;
    tick(100, bar + 59_000);
    vi.advanceTimersByTime(LIVE_DRAW_MS);
    tick(101, bar + 59_500);
    vi.advanceTimersByTime(5 * BEAT_MS);
    expect(draw).not.toHaveBeenCalled();
    tick(102, bar + 60_000);
    tick(103, bar + 61_000);
    vi.advanceTimersByTime(5 * BEAT_MS);
    expect(draw.mock.calls.map((c) => c[0])).toEqual([101]);
    show();
    expect(draw.mock.calls.map((c) => c[0])).toEqual([101, 103]);
    stop();
  });

  it('a tick held for the awake pace while the window is hidden waits until it is shown', () => {
    const draw = vi.fn();
    const stop = followLivePrice(KEY, 60, draw);
    tick(100);
    vi.advanceTimersByTime(LIVE_DRAW_MS);
    tick(101);
    hide(true);
    vi.advanceTimersByTime(5 * BEAT_MS);
    expect(draw.mock.calls.map((c) => c[0])).toEqual([100]);
    show();
    expect(draw.mock.calls.map((c) => c[0])).toEqual([100, 101]);
    stop();
  });
});

describe('everyTick', () => {
  it('runs at its own period while the page is awake and at the beats while it rests', () => {
    const run = vi.fn();
    const stop = everyTick(run, 250);
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(4);
    rest(true);
    run.mockClear();
    vi.advanceTimersByTime(250); // the tick already due
    const times: number[] = [];
    run.mockImplementation(() => times.push(Date.now() % BEAT_MS));
    vi.advanceTimersByTime(3 * BEAT_MS);
    expect(times).toEqual([0, 0, 0]);
    stop();
    vi.advanceTimersByTime(3 * BEAT_MS);
    expect(times).toHaveLength(3);
  });

  it('runs nothing in a hidden window, and once at once when it is shown', () => {
    const run = vi.fn();
    const stop = everyTick(run, 250);
    hide(true);
    vi.advanceTimersByTime(250); // the tick already due
    run.mockClear();
    vi.advanceTimersByTime(10 * BEAT_MS);
    expect(run).not.toHaveBeenCalled();
    show();
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(5);
    stop();
  });
});

describe('the live legend', () => {
  const bar = (close: number) => ({ time: 1_765_879_200, open: 100, high: 110, low: 90, close, volume: 5 });

  it('follows the bars at the beat of a resting page without rendering the pane around it, and a beat with no move renders nothing', () => {
    rest(true);
    const bars = { current: [bar(100)] };
    let paneRenders = 0;
    const legendCommits = vi.fn();
    function Pane() {
      paneRenders += 1;
      return (
        <Profiler id="legend" onRender={legendCommits}>
          <LiveLegend title="BTC/USDT" bars={bars} hover={null} indicators={[]} barSeconds={60} precision={2} readOnly onIndicators={() => undefined} />
        </Profiler>
      );
    }
    const view = render(<Pane />);
    const ohlc = () => view.getByTestId('legend-ohlc').textContent;
    expect(ohlc()).toContain('C 100.00');
    const FRAME = 50; // a few animation frames
    act(() => vi.advanceTimersByTime(BEAT_MS - 300 + FRAME)); // past the first beat's frame
    legendCommits.mockClear();
    bars.current = [bar(104.5)];
    act(() => vi.advanceTimersByTime(BEAT_MS - FRAME - 1));
    expect(ohlc()).toContain('C 100.00');
    // Painted in the frame after the beat, with the chart's canvases.
    act(() => vi.advanceTimersByTime(1 + FRAME));
    expect(ohlc()).toContain('C 104.50');
    expect(legendCommits).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(5 * BEAT_MS));
    expect(legendCommits).toHaveBeenCalledTimes(1);
    expect(paneRenders).toBe(1);
    view.unmount();
  });
});

describe('the price flash', () => {
  function flashes(value: number) {
    return <AnimatedFigure value={value} text={String(value)} testId="figure" />;
  }

  it('starts in the frame of the new value, and on a resting page ends at the beat with the next prices', () => {
    const view = render(flashes(1));
    const figure = () => view.getByTestId('figure');
    view.rerender(flashes(2));
    expect(figure().dataset.flash).toBe('up');
    act(() => void vi.advanceTimersByTime(FLASH_MS));
    expect(figure().dataset.flash).toBeUndefined();

    rest(true);
    view.rerender(flashes(1));
    expect(figure().dataset.flash).toBe('down');
    const toBeat = BEAT_MS - (Date.now() % BEAT_MS);
    expect(toBeat).toBeGreaterThan(1);
    act(() => void vi.advanceTimersByTime(toBeat - 1));
    expect(figure().dataset.flash).toBe('down');
    act(() => void vi.advanceTimersByTime(1));
    expect(figure().dataset.flash).toBeUndefined();
  });

  it('a move during a flash shows the new direction and holds it its full time again', () => {
    const view = render(flashes(1));
    const figure = () => view.getByTestId('figure');
    view.rerender(flashes(2));
    act(() => void vi.advanceTimersByTime(FLASH_MS - 300));
    view.rerender(flashes(1.5));
    expect(figure().dataset.flash).toBe('down');
    expect(figure().className).toContain('vorn-tick-down');
    act(() => void vi.advanceTimersByTime(FLASH_MS - 1));
    expect(figure().dataset.flash).toBe('down');
    act(() => void vi.advanceTimersByTime(1));
    expect(figure().dataset.flash).toBeUndefined();
    expect(figure().className).not.toContain('vorn-tick');
  });

  it('does not flash for a move the figure does not show, and a flash always ends', () => {
    const figure = (value: number) => <AnimatedFigure value={value} text={value.toFixed(2)} testId="figure" />;
    const view = render(figure(10_000));
    view.rerender(figure(10_000.001));
    expect(view.getByTestId('figure').dataset.flash).toBeUndefined();
    view.rerender(figure(9_999.99));
    expect(view.getByTestId('figure').dataset.flash).toBe('down');
    // A hidden move during the flash does not keep it on.
    view.rerender(figure(9_999.991));
    act(() => void vi.advanceTimersByTime(FLASH_MS));
    expect(view.getByTestId('figure').dataset.flash).toBeUndefined();
  });

  it('the style sheet holds the flash\'s colour, awake or resting, and runs no animation for it', () => {
    const css = readFileSync(resolve(__dirname, '../src/styles/animations.css'), 'utf8');
    expect(css).toMatch(/^\.vorn-tick-up \{ color: #[0-9a-f]{6}; \}/m);
    expect(css).toMatch(/^\.vorn-tick-down \{ color: #[0-9a-f]{6}; \}/m);
    // No rule that names a flash class starts an animation, and no keyframes are left for one.
    for (const rule of css.match(/^[^\n{}]*vorn-tick[^\n{}]*\{[^}]*\}/gm) ?? []) expect(rule).not.toMatch(/animation/);
    expect(css).not.toMatch(/@keyframes vorn-tick/);
  });
});

describe('a price move too small to see', () => {
  // Without compositing, a frame sends the box around everything it repainted: a dot of the equity
  // line or a budget bar moved by a hundredth of a pixel widens it across the dashboard.
  it('leaves the equity line and the budget bar as they were drawn', () => {
    const line = (last: number) => render(<Sparkline values={[9_000, 10_500, 9_800, last]} />).container.querySelector('svg')!.innerHTML; // what is drawn
    expect(line(10_000.0008)).toBe(line(10_000.0009));
    expect(line(10_000)).not.toBe(line(10_100));
    expect(budgetBarWidth(budgetShare(1_800.0008, 2_500))).toBe(budgetBarWidth(budgetShare(1_800.0009, 2_500)));
    expect(budgetBarWidth(budgetShare(1_800, 2_500))).not.toBe(budgetBarWidth(budgetShare(1_810, 2_500)));
  });
});
