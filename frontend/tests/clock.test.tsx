// The shared clock of relative times and running counts: "just now" becomes "2m ago" as time goes
// by, every view reads one timer per pace, nothing ticks with no view or a hidden window, and a
// halted Auto Mode run stops counting at its halt.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoRunBanner } from '../src/automode/RunViews';
import { useActiveAccountEquity } from '../src/core/equity';
import { useNow } from '../src/core/format/clock';
import { FillLine, WHEN_TICK_MS } from '../src/markets/panel/HistoryRows';
import type { HistoryRow } from '../src/core/attribution';
import { makeRun } from './support/autoMode';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(T0);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
});

const row = (id: number, at: number): HistoryRow => ({
  id, side: 'buy', symbol: 'BTC/USDT', qty: 0.01, price: 90_000, ts: 'just now', ts_ms: at, exchange: 'binance', trigger_type: null,
});

function Clock({ every }: { every: number }) {
  return <span data-testid="now">{useNow(every)}</span>;
}

describe('relative times', () => {
  it('a trade made just now reads its age as the minutes pass', () => {
    render(<FillLine row={row(1, T0)} currency="USD" onOpen={() => undefined} />);
    expect(screen.getByTestId('fill-row')).toHaveTextContent('just now');
    act(() => vi.advanceTimersByTime(2 * 60_000));
    expect(screen.getByTestId('fill-row')).toHaveTextContent('2m ago');
    act(() => vi.advanceTimersByTime(11 * 60_000));
    expect(screen.getByTestId('fill-row')).toHaveTextContent('13m ago');
  });

  it('many rows read one timer, and none runs once they are gone', () => {
    const { unmount } = render(<>{Array.from({ length: 50 }, (_, i) => <FillLine key={i} row={row(i, T0 - i * 1000)} currency="USD" onOpen={() => undefined} />)}</>);
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a hidden window stops the clock, and shown again it reads the time at once', () => {
    render(<Clock every={WHEN_TICK_MS} />);
    expect(vi.getTimerCount()).toBe(1);
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(vi.getTimerCount()).toBe(0);
    vi.setSystemTime(T0 + 10 * 60_000);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(screen.getByTestId('now')).toHaveTextContent(String(T0 + 10 * 60_000));
    expect(vi.getTimerCount()).toBe(1);
  });

  it('a view drawn after a long rest reads the time now, not the last beat', () => {
    const first = render(<Clock every={1000} />);
    first.unmount();
    vi.setSystemTime(T0 + 3_600_000);
    render(<Clock every={1000} />);
    expect(screen.getByTestId('now')).toHaveTextContent(String(T0 + 3_600_000));
  });
});

describe('a halted Auto Mode run', () => {
  it('stops counting at its halt: its time and its change since start stand still', () => {
    useActiveAccountEquity.getState().setEquity(1000, 'binance', 0, null, 'test');
    const run = makeRun({ goal: { exchange: 'binance', target_equity_usd: 1100 }, start_ms: T0 - 105_000, end_ms: T0 - 5_000, phase: 'halted', current_equity_usd: 1012.5, end_reason: 'user halted' });
    render(<AutoRunBanner run={run} />);
    const banner = screen.getByTestId('auto-run-banner');
    const shown = banner.textContent;
    expect(shown).toContain('1m 40s');
    expect(shown).toContain('+1.25%');
    act(() => {
      useActiveAccountEquity.getState().setEquity(1100, 'binance', 0, null, 'test');
      vi.advanceTimersByTime(10 * 60_000);
    });
    expect(banner.textContent).toBe(shown);
    expect(vi.getTimerCount()).toBe(0);
  });
});
