// Bar replay drawn from history answers it can only partly read: the readable bars reach the chart
// in time order, each time once, and an answer with nothing readable says so.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const drawn = vi.hoisted(() => ({ data: [] as Array<Array<{ time: number; close: number }>> }));

// The chart library draws on a canvas the test page lacks: a stand-in that keeps what the series is given.
vi.mock('lightweight-charts', async (original) => {
  const real = await original<typeof import('lightweight-charts')>();
  const stub: unknown = new Proxy(function stand() {}, {
    get: (_t, key) => (key === 'then' ? undefined : key === 'length' ? 0 : key === Symbol.toPrimitive ? () => 0 : key === Symbol.iterator ? [][Symbol.iterator] : stub),
    apply: () => stub,
  });
  const series = new Proxy({}, {
    get: (_t, key) => (key === 'setData' ? (d: Array<{ time: number; close: number }>) => void drawn.data.push(d) : key === 'then' ? undefined : stub),
  });
  const chart = new Proxy({}, { get: (_t, key) => (key === 'addSeries' ? () => series : key === 'then' ? undefined : stub) });
  return { ...real, createChart: () => chart, createSeriesMarkers: () => stub };
});
vi.mock('../src/charts/drawings/DrawingLayer', () => ({ DrawingLayer: () => null }));

const { ReplayChart, ReplayNotice } = await import('../src/charts/replay/ReplayView');
const { replayHistory, useReplay } = await import('../src/charts/replay/store');
const { chartColors } = await import('../src/charts/pane/theme');

const H = 3_600_000;
const T0 = Date.UTC(2024, 4, 1);
const nested = (depth: number): unknown => (depth === 0 ? 1 : [nested(depth - 1)]);
const row = (i: number, close = 100 + i) => [T0 + i * H, close, close + 1, close - 1, close, 5];

function Pane() {
  const session = useReplay((s) => s.session);
  return (
    <>
      <ReplayNotice paneId="p" symbol="BTC/USDT" />
      {session ? <ReplayChart session={session} indicators={[]} colors={chartColors('dark')} precision={2} /> : null}
    </>
  );
}

beforeEach(() => {
  drawn.data.length = 0;
  useReplay.getState().exit();
  useReplay.getState().clearError();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('bar replay on history it cannot fully read', () => {
  // candles sent, the bars up to the start drawn (closes), the note shown
  it.each([
    ['null rows, prices in words, deep nesting and extra cells: the readable bars',
      [null, 7, { t: 1 }, row(0), [T0 + H, 'high', 1, 1, 1], row(2, 101), [nested(300)], [...row(3, 102), 'extra', { x: 1 }], row(4)], [100, 101], null],
    ['a time sent twice: the bar drawn once, the later one kept', [row(0), row(1), [T0 + H, 200, 201, 199, 200, 1], row(2), row(3)], [100, 200, 102], null],
    ['bars the chart refuses (a negative low, high below low, an open of 1e308, a time of 1e305 s, a bar of 2099): left out',
      [row(0), [T0 + H / 4, 101, 102, -5, 101, 1], row(1), [T0 + H + H / 4, 101, 100, 102, 101, 1], row(2), [T0 + 2 * H + H / 4, 1e308, 1e308, 1, 1, 1],
        [1e308, 1, 2, 1, 1, 1], [Date.UTC(2099, 0, 1), 1, 2, 1, 1, 1], row(3), row(4)], [100, 101, 102], null],
    ['nothing readable: said so', [null, ['x'], { time: 1 }], null, 'Your account has no price history for BTC/USDT that far back.'],
    ['50,000 bars: drawn up to the start date', Array.from({ length: 50_000 }, (_, i) => row(i)), Array.from({ length: 10 }, (_, i) => 100 + i), null],
  ])('%s', async (_name, candles, closes, note) => {
    vi.spyOn(replayHistory, 'fetch').mockResolvedValue({ ok: true, candles, reached: true, extra: nested(300) });
    render(<Pane />);
    await act(() => useReplay.getState().start({ paneId: 'p', exchange: 'binance', symbol: 'BTC/USDT', tf: '1h', fromMs: T0 + 3 * H + (closes?.length === 10 ? 7 * H : 0), speed: 1 }));
    expect(screen.queryByTestId('replay-notice')?.textContent?.replace('×', '') ?? null).toBe(note);
    const last = drawn.data.at(-1) ?? null;
    expect(last?.map((b) => b.close) ?? null).toEqual(closes);
    for (let i = 1; i < (last?.length ?? 0); i++) expect(last![i]!.time).toBeGreaterThan(last![i - 1]!.time);
    // Nothing dated after now waits to be played.
    expect((useReplay.getState().session?.state.candles ?? []).filter((c) => c.time > Date.now() / 1000 + 3600)).toEqual([]);
  });
});
