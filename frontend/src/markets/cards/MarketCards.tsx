// The chat's market cards by item kind: market data from tools, live charts for chart tags and the
// share cards of orders and closed trades. Each card draws nothing when it fails.
import { Component, lazy, Suspense, useMemo, type ComponentType, type ReactNode } from 'react';
import type { OrderShare, TradeShare, ChartData } from '../../agent/toolResults';
import { cardLoader, type CardProps } from '../../chat/chatAdapters';
import { BacktestCard } from './BacktestCard';
import { LiveChartCard } from './LiveChartCard';
import { FearGreedCard, FundingCard, IndicatorsCard, SrCard, TradesCard } from './SimpleCards';

const ShareCard = lazy(() => import('../share/ShareCard').then((m) => ({ default: m.ShareCard })));

/** Renders nothing when its card fails; the chat goes on. */
export class CardGuard extends Component<{ name: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }
  componentDidCatch(error: unknown): void {
    console.warn(`[chat] ${this.props.name} failed:`, error);
  }
  render(): ReactNode {
    return this.state.failed ? null : this.props.children;
  }
}

/** A chart-data kind drawn by another area's card, registered as "chart_data.<kind>". */
function OtherCard({ kind, props }: { kind: string; props: CardProps }): ReactNode {
  const Card = useMemo(() => {
    const load = cardLoader(`chart_data.${kind}`);
    return load ? (lazy(load) as ComponentType<CardProps>) : null;
  }, [kind]);
  return Card ? <Suspense fallback={null}><Card {...props} /></Suspense> : null;
}

export function MarketDataCard(props: CardProps): ReactNode {
  const data = props.item.chartData as ChartData | undefined;
  if (!data || typeof data !== 'object') return null;
  let card: ReactNode;
  switch (data.kind) {
    case 'trades': card = <TradesCard data={data} />; break;
    case 'indicators': card = <IndicatorsCard data={data} />; break;
    case 'feargreed': card = <FearGreedCard data={data} />; break;
    case 'funding': card = <FundingCard data={data} />; break;
    case 'sr': card = <SrCard data={data} />; break;
    case 'backtest': card = <BacktestCard data={data.data} raw={props.item.result ?? JSON.stringify(data.data)} />; break;
    default: card = <OtherCard kind={String(data.kind)} props={props} />;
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
