// The candle card fed from a tool result's chart data; its own chunk, with the chart library.
import { CandleCard } from './CandleCard';
import type { CardCandle } from './candleSeries';
import type { MarketCardProps } from './marketCards';

export default function CandleRow({ data }: MarketCardProps) {
  const rows = Array.isArray(data.data) ? data.data : [];
  const candles: CardCandle[] = rows
    .filter((r): r is Record<string, unknown> => typeof r === 'object' && r !== null)
    .map((r) => ({ timestamp_ms: Number(r.timestamp_ms), open: Number(r.open), high: Number(r.high), low: Number(r.low), close: Number(r.close) }));
  const exchange = typeof data.exchange === 'string' ? data.exchange : null;
  return <CandleCard symbol={typeof data.symbol === 'string' ? data.symbol : ''} tf={typeof data.tf === 'string' ? data.tf : undefined} data={candles} exchange={exchange} />;
}
