// The chat's market cards by item kind: market data from tools, live charts for chart tags and the
// share cards of orders and closed trades. Each card draws nothing when it fails.
import { lazy, Suspense, type ReactNode } from 'react';
import type { OrderShare, TradeShare, ChartData } from '../../agent/toolResults';
import type { CardProps } from '../../chat/chatAdapters';
import { CardGuard } from '../../chat/cards/CardGuard';
import type { MarketCardProps } from '../../chat/cards/marketCards';
import { BacktestCard } from './BacktestCard';
import { LiveChartCard } from './LiveChartCard';
import { FearGreedCard, FundingCard, IndicatorsCard, SrCard, TradesCard } from './SimpleCards';

const ShareCard = lazy(() => import('../share/ShareCard').then((m) => ({ default: m.ShareCard })));

/** The market data kinds this area draws; the chat's dispatcher picks it by the data's kind. */
export function MarketDataCard({ data: raw, item }: MarketCardProps): ReactNode {
  const data = raw as unknown as ChartData | undefined;
  if (!data || typeof data !== 'object') return null;
  let card: ReactNode;
  switch (data.kind) {
    case 'trades': card = <TradesCard data={data} />; break;
    case 'indicators': card = <IndicatorsCard data={data} />; break;
    case 'feargreed': card = <FearGreedCard data={data} />; break;
    case 'funding': card = <FundingCard data={data} />; break;
    case 'sr': card = <SrCard data={data} />; break;
    case 'backtest': card = <BacktestCard data={data.data} raw={item?.result ?? JSON.stringify(data.data)} />; break;
    default: return null;
  }
  return <CardGuard name="Chart card">{card}</CardGuard>;
}

export function ChartTagCard({ item, send }: CardProps): ReactNode {
  const requests = Array.isArray(item.chartRequests) ? item.chartRequests : [];
  return (
    <CardGuard name="Live chart tag">
      <div className="space-y-2">{requests.map((r, i) => <LiveChartCard key={`${r.symbol}-${r.tf ?? ''}-${i}`} symbol={r.symbol} {...(r.tf ? { tf: r.tf } : {})} send={send} />)}</div>
    </CardGuard>
  );
}

export function OrderShareCard({ item }: CardProps): ReactNode {
  const order = item.orderShare as OrderShare | undefined;
  if (!order) return null;
  return <CardGuard name="Share card"><Suspense fallback={null}><ShareCard order={order} /></Suspense></CardGuard>;
}

export function TradeShareCard({ item }: CardProps): ReactNode {
  const trade = item.tradeShare as TradeShare | undefined;
  if (!trade) return null;
  return <CardGuard name="Share card"><Suspense fallback={null}><ShareCard trade={trade} /></Suspense></CardGuard>;
}
