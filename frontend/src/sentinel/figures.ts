// Small pieces the Sentinel's views share: money in the account's currency and a ticking clock.
import { useEffect, useState } from 'react';

export function sentinelMoney(value: number, currency: string): string {
  try {
    return value.toLocaleString('en-US', { style: 'currency', currency: currency || 'USD', maximumFractionDigits: 2 });
  } catch {
    return `$${value.toFixed(2)}`;
  }
}

/** The time now, redrawn every `every` milliseconds. */
export function useNow(every: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), every);
    return () => clearInterval(timer);
  }, [every]);
  return now;
}
