// The equity a Sentinel view shows: the live holdings snapshot of its exchange, else the
// dashboard's equity of the same account, else the record's own figures.
import { useEquityFor, type CashMode } from '../core/equity';
import { useLivePrices } from '../core/prices';
import { useNow } from './figures';
import { snapshotEquity, venuePrices } from './screen/model';
import { lower, useSentinelStore, type SentinelRecord } from './store';

export interface SentinelEquity {
  /** The live equity (snapshot, else the dashboard's), or null when neither is known. */
  live: number | null;
  equity: number;
  start: number;
  peak: number;
}

export function pickSentinelEquity(snapshotLive: number | null, dashboard: number | null, record: SentinelRecord | null): SentinelEquity {
  const live = snapshotLive ?? (dashboard !== null && dashboard > 0 ? dashboard : null);
  const equity = live ?? (record?.currentEquityUsd || record?.startEquityUsd || 0);
  const start = record?.startEquityUsd || equity;
  return { live, equity, start, peak: Math.max(record?.peakEquityUsd ?? 0, equity) };
}

function cashModeOf(record: SentinelRecord | null): CashMode | null {
  return record?.cashMode === 'live' || record?.cashMode === 'test' ? record.cashMode : null;
}

export function useSentinelEquity(record: SentinelRecord | null, every = 5_000): SentinelEquity {
  const snapshot = useSentinelStore((s) => s.holdingsSnapshot);
  // Read on the clock, not on every tick: the figure is shown rounded and redrawn every `every` ms.
  const prices = useLivePrices.getState().prices;
  const now = useNow(every);
  const dashboard = useEquityFor(record?.exchange ? { exchange: record.exchange, cashMode: cashModeOf(record), accountId: record.accountId || null } : null);
  const ours = !!snapshot && !!record && lower(snapshot.exchange) === lower(record.exchange);
  const live = ours ? snapshotEquity(snapshot, venuePrices(prices, record?.exchange ?? ''), now) : null;
  return pickSentinelEquity(live, dashboard, record);
}
