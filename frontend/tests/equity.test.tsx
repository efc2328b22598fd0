import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { equityFor, useActiveAccountEquity, useEquityFor } from '../src/core/equity';

const initial = useActiveAccountEquity.getState();

beforeEach(() => {
  useActiveAccountEquity.setState(initial, true);
});

describe('the active-account equity', () => {
  it('notifies once for the same account published twice', () => {
    const seen = vi.fn();
    const stop = useActiveAccountEquity.subscribe(seen);
    useActiveAccountEquity.getState().setEquity(1000, 'binance', 2, 'acc', 'live');
    useActiveAccountEquity.getState().setEquity(1000, 'binance', 2, 'acc', 'live');
    useActiveAccountEquity.getState().setTodayPnl(5);
    useActiveAccountEquity.getState().setTodayPnl(5);
    expect(seen).toHaveBeenCalledTimes(2);
    stop();
  });

  it.each([
    [{ exchange: 'BINANCE', cashMode: 'test' as const }, null],
    [{ exchange: 'binance' }, 1000],
    [{ exchange: 'Binance', cashMode: 'live' as const, accountId: 'acc' }, 1000],
    [{ exchange: 'binance', accountId: 'other' }, null],
    [{ exchange: 'okx' }, null],
    [null, null],
  ])('gives the figure only to its own account: %j', (account, expected) => {
    useActiveAccountEquity.getState().setEquity(1000, 'binance', 0, 'acc', 'live');
    expect(equityFor(useActiveAccountEquity.getState(), account)).toBe(expected);
  });

  it('serves readers through the hook', () => {
    const { result } = renderHook(() => useEquityFor({ exchange: 'okx' }));
    expect(result.current).toBeNull();
    act(() => useActiveAccountEquity.getState().setEquity(12, 'OKX'));
    expect(result.current).toBe(12);
  });
});
