// The portfolio title's market-hours badge: whether the account's market is open and what comes next.
import { useEffect, useState } from 'react';
import { useI18n } from '../../core/i18n/store';
import { marketStatus } from '../../core/marketHours';
import type { AssetClass } from '../../core/venues';

// The countdown shows whole minutes, so a refresh twice a minute keeps it current.
const REFRESH_MS = 30_000;

/** Nothing for a market that never closes. */
export function MarketHoursBadge({ assetClass }: { assetClass: AssetClass }) {
  // Subscribing to the translator re-renders the texts when the language changes.
  useI18n((s) => s.t);
  const [, setTick] = useState(0);
  const alwaysOpen = assetClass === 'crypto';
  useEffect(() => {
    if (alwaysOpen) return undefined;
    const timer = setInterval(() => setTick((n) => n + 1), REFRESH_MS);
    return () => clearInterval(timer);
  }, [alwaysOpen]);

  const status = marketStatus(assetClass);
  if (!status || status.status === 'always_open') return null;
  const text = status.nextEventLabel ? `${status.label} · ${status.nextEventLabel}` : status.label;
  return (
    <span className={`flex min-w-0 items-center gap-1 truncate text-[10px] ${status.color}`} data-testid="market-hours-badge" data-status={status.status}>
      <span className={`h-1.5 w-1.5 shrink-0 rounded-full ${status.dot}`} aria-hidden />
      <span className="truncate">{text}</span>
    </span>
  );
}
