// A "chart_data" row: the market card of its kind, loaded on first need, behind a guard.
import { Suspense } from 'react';
import { translate } from '../../core/i18n/store';
import type { CardProps } from '../chatAdapters';
import { CardGuard } from './CardGuard';
import { marketCardOf } from './marketCards';

export function MarketCard({ item }: CardProps) {
  const data = item.chartData;
  if (typeof data !== 'object' || data === null) return null;
  const kind = (data as { kind?: unknown }).kind;
  const Card = typeof kind === 'string' ? marketCardOf(kind) : null;
  if (!Card) return null;
  return (
    <CardGuard name={translate('chart.chart_card', 'Chart card')}>
      <Suspense fallback={null}>
        <Card data={data as Record<string, unknown>} item={item} />
      </Suspense>
    </CardGuard>
  );
}
