// The chat's own market cards, fed from a tool result's chart data (read defensively: the data
// came from a tool server).
import type { MarketCardProps } from './marketCards';
import { MarketStatsCard, type StatRow } from './MarketStatsCard';
import { OrderBookCard, type BookLevel } from './OrderBookCard';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : Number.NaN);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === 'object' && x !== null) : [];

function levels(v: unknown): BookLevel[] {
  return list(v).map((l) => ({ price: num(l.price), qty: num(l.qty) })).filter((l) => Number.isFinite(l.price) && Number.isFinite(l.qty));
}

export function OrderBookRow({ data }: MarketCardProps) {
  return <OrderBookCard symbol={str(data.symbol)} bids={levels(data.bids)} asks={levels(data.asks)} />;
}

export function StatsRow({ data }: MarketCardProps) {
  const rows: StatRow[] = list(data.data).map((r) => ({ symbol: str(r.symbol), last: num(r.last), change_pct: num(r.change_pct), volume_24h: num(r.volume_24h) }));
  return <MarketStatsCard rows={rows} />;
}
