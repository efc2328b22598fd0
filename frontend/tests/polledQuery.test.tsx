import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invalidateAllQueries, usePolledQuery } from '../src/core/bridge';
import { resetUserStores } from '../src/core/userChange';
import { installFakeShell } from './support/fakeShell';
import { deferred, type Deferred } from './support/deferred';

/** A loader whose every call waits for the test to settle it. */
function controlledLoader<T>() {
  const calls: Array<Deferred<T>> = [];
  const loader = vi.fn(() => {
    const d = deferred<T>();
    calls.push(d);
    return d.promise;
  });
  return { loader, calls };
}

/**
 * Moves the clock, then lets what settled reach the hook: the query client notifies on a 0 ms
 * timer, which fake timers set 1 ms ahead when it is set during a tick.
 */
async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 3; i += 1) await vi.advanceTimersByTimeAsync(1);
  });
}

async function settle(d: Deferred<string>, value: string) {
  d.resolve(value);
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('usePolledQuery', () => {
  it('loads at mount and on every interval, keeps the last data through a failure and clears the error on success', async () => {
    let n = 0;
    const loader = vi.fn(async () => {
      n += 1;
      if (n === 2) throw new Error('HTTP 502');
      if (n === 3) throw 'not signed in';
      return n;
    });
    const { result } = renderHook(() => usePolledQuery(loader, 1_000));
    expect(result.current).toMatchObject({ data: null, error: null, loading: true });
    await flush();
    expect(result.current).toMatchObject({ data: 1, error: null, loading: false });
    await flush(1_000);
    expect(result.current).toMatchObject({ data: 1, error: 'HTTP 502', loading: false });
    await flush(1_000);
    expect(result.current).toMatchObject({ data: 1, error: 'not signed in' });
    await flush(1_000);
    expect(result.current).toMatchObject({ data: 4, error: null, loading: false });
  });

  it('shows the error of a first load that fails, with no data', async () => {
    const { result } = renderHook(() => usePolledQuery(() => Promise.reject('connecting'), 5_000));
    await flush();
    expect(result.current).toMatchObject({ data: null, error: 'connecting', loading: false });
  });

  it('skips ticks while a load is in flight instead of piling them up', async () => {
    const { loader, calls } = controlledLoader<string>();
    const { result } = renderHook(() => usePolledQuery(loader, 1_000));
    await flush();
    await flush(3_500);
    expect(loader).toHaveBeenCalledTimes(1);
    await settle(calls[0]!, 'slow');
    expect(result.current.data).toBe('slow');
    await flush(500);
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it('keeps its cycle: a slow load does not push the next tick back', async () => {
    const loader = vi.fn(() => new Promise<number>((resolve) => setTimeout(() => resolve(1), 400)));
    renderHook(() => usePolledQuery(loader, 1_000));
    await flush(2_500);
    expect(loader).toHaveBeenCalledTimes(3);
  });

  it('on a change of inputs shows no data and loading at once, then the new data', async () => {
    const { result, rerender } = renderHook(({ symbol }) => usePolledQuery(async () => `quote ${symbol}`, 60_000, [symbol]), {
      initialProps: { symbol: 'BTC' },
    });
    await flush();
    expect(result.current.data).toBe('quote BTC');
    rerender({ symbol: 'ETH' });
    expect(result.current).toMatchObject({ data: null, error: null, loading: true });
    await flush();
    expect(result.current).toMatchObject({ data: 'quote ETH', loading: false });
  });

  it('refresh starts a new load at once and drops the one in flight; loading stays false', async () => {
    const { loader, calls } = controlledLoader<string>();
    const { result } = renderHook(() => usePolledQuery(loader, 60_000));
    await flush();
    await settle(calls[0]!, 'first');
    await flush(60_000);
    expect(loader).toHaveBeenCalledTimes(2);
    await act(async () => result.current.refresh());
    await flush();
    expect(loader).toHaveBeenCalledTimes(3);
    expect(result.current.loading).toBe(false);
    await settle(calls[2]!, 'third');
    await settle(calls[1]!, 'second, too late');
    expect(result.current.data).toBe('third');
  });

  it('stops polling when unmounted', async () => {
    const loader = vi.fn(async () => 1);
    const { unmount } = renderHook(() => usePolledQuery(loader, 1_000));
    await flush();
    unmount();
    await flush(5_000);
    expect(loader).toHaveBeenCalledTimes(1);
  });
});

describe('invalidateAllQueries', () => {
  it('makes every mounted query load once at once, whatever its interval, and empties the shell caches', async () => {
    const shell = installFakeShell({ clear_account_cache: () => null });
    const loaders = [vi.fn(async () => 'a'), vi.fn(async () => 'b'), vi.fn(async () => 'c')];
    renderHook(() => usePolledQuery(loaders[0]!, 5_000));
    renderHook(() => usePolledQuery(loaders[1]!, 60_000));
    renderHook(() => usePolledQuery(loaders[2]!, 600_000, ['x']));
    await flush();
    expect(loaders.map((l) => l.mock.calls.length)).toEqual([1, 1, 1]);
    act(() => invalidateAllQueries());
    await flush();
    expect(loaders.map((l) => l.mock.calls.length)).toEqual([2, 2, 2]);
    expect(shell.calls).toEqual([{ command: 'clear_account_cache', args: { exchange: null, testnet: null, accountId: null } }]);
  });
});

describe('a change of signed-in user', () => {
  it("shows none of the previous user's data and drops the answer of theirs still on its way", async () => {
    const { loader, calls } = controlledLoader<string>();
    const { result } = renderHook(() => usePolledQuery(loader, 1_000));
    await flush();
    await settle(calls[0]!, "A's balances");
    expect(result.current.data).toBe("A's balances");
    // A's next load is on its way when the user changes.
    await flush(1_000);
    expect(calls).toHaveLength(2);
    act(() => resetUserStores());
    await flush();
    expect(result.current).toMatchObject({ data: null, loading: true });
    // The next user's load starts at once; A's late answer is not shown, B's is.
    expect(calls).toHaveLength(3);
    await settle(calls[1]!, "A's late balances");
    expect(result.current.data).toBeNull();
    await settle(calls[2]!, "B's balances");
    expect(result.current.data).toBe("B's balances");
  });
});
