// The Sentinel holdings watcher: shared per exchange, a fetch every 5 s, never two at once, and a
// nudge when the Sentinel's holdings fingerprint changes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerLiveTarget, type SentinelTarget } from '../src/core/live/targets';
import { holdingsFingerprint, watchSentinelHoldings } from '../src/core/live/sentinelWatch';

afterEach(() => {
  vi.useRealTimers();
});

describe('the holdings fingerprint', () => {
  it('lists every holding as a sorted text', () => {
    expect(holdingsFingerprint({
      hunter: { positions: [{ symbol: 'ETH', qty: 2 }] },
      trendFlip: { markets: { a: { symbol: 'BTC', side: 'long', qty: 1 }, b: { symbol: 'SOL', qty: 3 } } },
      tickRuleState: { positions: [{ symbol: 'ADA', qty: 5 }] },
      bots: [{ id: 'b1', held: 4 }, { id: 'b2', qty: 7 }, { id: 'b3' }],
    })).toBe('b:b1:4|b:b2:7|b:b3:|h:ETH:2|r:ADA:5|t:BTC:long:1:');
    expect(holdingsFingerprint(null)).toBe('');
  });
});

describe('the holdings watcher', () => {
  it('is shared per exchange, polls every 5 s one fetch at a time, and follows holdings changes', async () => {
    vi.useFakeTimers();
    const fetched: string[] = [];
    let finish: () => void = () => undefined;
    let sentinel: Record<string, unknown> = { exchange: 'okx', bots: [] };
    const listeners = new Set<() => void>();
    const target: SentinelTarget = {
      applyStatus: () => undefined,
      fetchStatus: () => undefined,
      addActivity: () => undefined,
      fetchHoldings: (exchange) => {
        fetched.push(exchange);
        return new Promise<void>((r) => { finish = r; });
      },
      current: () => sentinel,
      onChange: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    };
    const unregister = registerLiveTarget('sentinel', target);
    const a = watchSentinelHoldings('OKX');
    const b = watchSentinelHoldings('okx');
    expect(fetched).toEqual(['okx']);
    await vi.advanceTimersByTimeAsync(5_000); // the first fetch still runs: one more is owed
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fetched).toEqual(['okx']);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(fetched).toEqual(['okx', 'okx']);
    finish();
    await vi.advanceTimersByTimeAsync(0);

    sentinel = { exchange: 'okx', bots: [{ id: 'x', held: 1 }] };
    for (const l of listeners) l();
    await vi.advanceTimersByTimeAsync(250);
    expect(fetched).toHaveLength(3);
    finish();
    a();
    a();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fetched).toHaveLength(4);
    finish();
    b();
    await vi.advanceTimersByTimeAsync(20_000);
    expect([fetched.length, listeners.size]).toEqual([4, 0]);
    unregister();
    expect(watchSentinelHoldings('')).toBeTypeOf('function');
  });
});
