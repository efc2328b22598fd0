// A "chart_data" row: the market card of its kind, loaded on first need, behind a guard.
import { lazy, Suspense, type ComponentType } from 'react';
import { translate } from '../../core/i18n/store';
import type { CardProps } from '../chatAdapters';
import { CardGuard } from './CardGuard';
import { marketCardLoader, type MarketCardProps } from './marketCards';

const cards = new Map<string, ComponentType<MarketCardProps>>();

function cardOf(kind: string): ComponentType<MarketCardProps> | null {
  const known = cards.get(kind);
  if (known) return known;
  const load = marketCardLoader(kind);
  if (!load) return null;
  const card = lazy(load);
  cards.set(kind, card);
  return card;
}

export function MarketCard({ item }: CardProps) {
  const data = item.chartData;
  if (typeof data !== 'object' || data === null) return null;
  const kind = (data as { kind?: unknown }).kind;
  const Card = typeof kind === 'string' ? cardOf(kind) : null;
  if (!Card) return null;
  return (
    <CardGuard name={translate('chart.chart_card', 'Chart card')}>
      <Suspense fallback={null}>
        <Card data={data as Record<string, unknown>} item={item} />
      </Suspense>
    </CardGuard>
  );
}
