import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarketHoursBadge } from '../src/shell/dashboard/MarketBadge';
import { assetClassOf } from '../src/core/venues';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the portfolio market-hours badge', () => {
  it.each<[string, string, string, string | null, string | null]>([
    // Tuesday 08:00 New York: stocks are in pre-market, forex is open.
    ['alpaca', '2025-06-10T12:00:00Z', 'pre_market', 'Pre-market · Regular open in 1h 30m', 'bg-warn'],
    ['ibkr', '2025-06-10T21:00:00Z', 'after_hours', 'After-hours · Extended session ends in 3h', 'bg-warn'],
    ['exness', '2025-06-13T20:59:00Z', 'open', 'Open · Closes in 1m', 'bg-pos'],
    ['mt5', '2025-06-14T12:00:00Z', 'closed', 'Closed · Opens in 33h', 'bg-fg-3'],
    ['binance', '2025-06-10T12:00:00Z', '', null, null],
    ['bybit', '2025-06-14T12:00:00Z', '', null, null],
  ])('%s at %s', (venue, now, status, text, dot) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.parse(now));
    render(<MarketHoursBadge assetClass={assetClassOf(venue)} />);
    const badge = screen.queryByTestId('market-hours-badge');
    if (text === null) {
      expect(badge).toBeNull();
      return;
    }
    expect(badge?.getAttribute('data-status')).toBe(status);
    expect(badge?.textContent).toBe(text);
    expect(badge?.querySelector('[aria-hidden]')?.className).toContain(dot);
  });
});
