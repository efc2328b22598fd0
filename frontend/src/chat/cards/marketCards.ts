// Market cards by the kind of their chart data. The candle, order book and statistics cards are
// the chat's own; other areas add theirs (trades, indicators, funding...) with `registerMarketCard`.
import type { ComponentType } from 'react';
import type { StreamItem } from '../../agent/agentStream';
import { lazyByKind, type KindLoader } from '../lazyByKind';

export interface MarketCardProps {
  data: Record<string, unknown>;
  /** The chat item the data came with (its raw tool result, its id). */
  item?: StreamItem;
}

const cards = lazyByKind<MarketCardProps>();

export function registerMarketCard(kind: string, load: KindLoader<MarketCardProps>): void {
  cards.register(kind, load);
}

/** The market card of a chart-data kind, or null when no area registered it. */
export function marketCardOf(kind: string): ComponentType<MarketCardProps> | null {
  return cards.component(kind);
}
