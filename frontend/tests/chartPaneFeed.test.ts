// The pane's feed with a counting loader: superseded answers, refreshes, and paging that a refresh never undoes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import type { CandleRequest, CandleResult } from '../src/charts/candles';
import { createPaneFeed, type FeedChange, type FeedState } from '../src/charts/pane/feed';

const H = 3600;
const NOW = 1_714_000_000;
const bar = (time: number): Candle => ({ time, open: 100, high: 101, low: 99, close: 100, volume: 1 });

/** A venue with a long hourly history; counts each kind of request. */
function countingLoader(history = 10_000) {
  const calls = { first: 0, refresh: 0, page: 0 };
  const lastBar = Math.floor(NOW / H) * H;
  const loader = vi.fn(async (r: CandleRequest): Promise<CandleResult> => {
    const end = r.endTimeMs !== undefined ? r.endTimeMs / 1000 - H : lastBar;
    const limit = r.limit ?? 2000;
    if (r.endTimeMs !== undefined) calls.page += 1;
    else if (r.limit === 3) calls.refresh += 1;
    else calls.first += 1;
    const oldest = lastBar - history * H;
    const out: Candle[] = [];
    for (let t = Math.max(oldest, end - (limit - 1) * H); t <= end; t += H) out.push(bar(t));
    return { candles: out, source: 'binance', pageable: true };
  });
  return { loader, calls };
}

describe('the pane feed', () => {
  let changes: FeedChange[];
  let last: FeedState | null;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW * 1000);
    changes = [];
    last = null;
  });
  afterEach(() => vi.useRealTimers());

  const feedWith = (loader: (r: CandleRequest) => Promise<CandleResult>, firstVisible: () => number | null = () => null) =>
    createPaneFeed({ loader, onChange: (s, c) => { last = s; changes.push(c); }, firstVisible, hidden: () => false });

  it('drops the answer of a superseded key', async () => {
    let release: (r: CandleResult) => void = () => undefined;
    const slow = vi.fn((r: CandleRequest) => (r.symbol === 'BTC/USDT'
      ? new Promise<CandleResult>((ok) => { release = ok; })
      : Promise.resolve({ candles: [bar(NOW)], source: 'binance', pageable: true })));
    const feed = feedWith(slow);
    feed.setTarget({ venue: 'binance', symbol: 'BTC/USDT', tf: '1h' });
    feed.setTarget({ venue: 'binance', symbol: 'ETH/USDT', tf: '1h' });
    await vi.waitFor(() => expect(last?.candles).toHaveLength(1));
    release({ candles: [bar(1), bar(2)], source: 'binance', pageable: true });
    await Promise.resolve();
    expect(feed.state()).toMatchObject({ key: 'binance|ETH/USDT|1h', loading: false });
    expect(feed.state().candles).toHaveLength(1);
    feed.dispose();
  });

  it('pages once at the left edge, and refreshes never drop the paged bars', async () => {
    const { loader, calls } = countingLoader();
    let visibleFrom: number | null = 0;
    const feed = feedWith(loader, () => visibleFrom);
    feed.setTarget({ venue: 'binance', symbol: 'BTC/USDT', tf: '1h' });
    await vi.waitFor(() => expect(feed.state().candles).toHaveLength(2000));
    feed.viewMoved(5);
    await vi.waitFor(() => expect(feed.state().candles).toHaveLength(4000));
    expect(changes).toContainEqual({ kind: 'prepend', added: 2000 });
    // The view was shifted by the page: the user still looks at the same bars, far from the edge.
    visibleFrom = 2005;
    for (let i = 0; i < 5; i++) {
      vi.setSystemTime((NOW + (i + 1) * H) * 1000);
      await vi.advanceTimersByTimeAsync(60_000);
      feed.viewMoved(visibleFrom);
    }
    expect(calls.refresh).toBe(5);
    expect(calls.page).toBe(1);
    expect(feed.state().candles.length).toBeGreaterThanOrEqual(4000);
    feed.dispose();
  });

  it('ends paging for the key when a page brings nothing older', async () => {
    const { loader, calls } = countingLoader(1999);
    const feed = feedWith(loader);
    feed.setTarget({ venue: 'binance', symbol: 'BTC/USDT', tf: '1h' });
    await vi.waitFor(() => expect(feed.state().loading).toBe(false));
    feed.viewMoved(0);
    await vi.waitFor(() => expect(feed.state().paging.more).toBe(false));
    feed.viewMoved(0);
    feed.viewMoved(0);
    expect(calls.page).toBe(1);
    feed.dispose();
  });

  it('moves the live last bar and opens new bars', async () => {
    const feed = feedWith(async () => ({ candles: [bar(Math.floor(NOW / H) * H)], source: 'binance', pageable: false }));
    feed.setTarget({ venue: 'binance', symbol: 'BTC/USDT', tf: '30s' });
    await vi.waitFor(() => expect(feed.state().loading).toBe(false));
    feed.live(100.5, NOW * 1000 + 1000);
    expect(feed.state().candles.at(-1)!.close).toBe(100.5);
    feed.live(150, NOW * 1000 + 2000);
    expect(feed.state().candles.at(-1)!.close).toBe(100.5);
    // A 30s pane is never refreshed: its bars come from the live price only.
    await vi.advanceTimersByTimeAsync(600_000);
    expect(changes.filter((c) => c.kind === 'refresh')).toEqual([]);
    feed.dispose();
  });
});

describe('indicator values on a live tick', () => {
  it('updates only the last value of each series, and asks for a full sync where that cannot do', async () => {
    const { updateIndicatorTail } = await import('../src/charts/pane/ChartPane');
    const { computeIndicator } = await import('../src/charts/indicators/compute');
    const candles = Array.from({ length: 60 }, (_, i) => ({ time: i * H, open: 100 + i, high: 102 + i, low: 99 + i, close: 101 + i + (i % 3), volume: 10 }));
    const update = vi.fn();
    const bag = { series: new Map([['rsi:14:close|rsi', { update }]]), ownKeys: [], profile: null } as never;
    expect(updateIndicatorTail(bag, candles, ['rsi:14:close'], H, true)).toBe(true);
    const expected = computeIndicator('rsi:14:close', candles, H).plots[0]!.values.at(-1);
    expect(update).toHaveBeenCalledExactlyOnceWith({ time: 59 * H, value: expected });
    // A series not made yet, and lines shifted past the last bar, need the whole data.
    expect(updateIndicatorTail(bag, candles, ['macd:12,26,9:close'], H, true)).toBe(false);
    const ichimoku = new Map(computeIndicator('ichimoku:9,26,52,26', candles, H).plots.map((p) => [`ichimoku:9,26,52,26|${p.id}`, { update }]));
    expect(updateIndicatorTail({ series: ichimoku, ownKeys: [], profile: null } as never, candles, ['ichimoku:9,26,52,26'], H, true)).toBe(false);
  });
});
