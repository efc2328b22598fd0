// Market cards by the kind of their chart data. The candle, order book and statistics cards are
// the chat's own; other areas add theirs (trades, indicators, funding...) with `registerMarketCard`.
import type { ComponentType } from 'react';
import type { StreamItem } from '../../agent/agentStream';

export interface MarketCardProps {
  data: Record<string, unknown>;
  /** The chat item the data came with (its raw tool result, its id). */
  item?: StreamItem;
}

type Loader = () => Promise<{ default: ComponentType<MarketCardProps> }>;

const loaders = new Map<string, Loader>();

export function registerMarketCard(kind: string, load: Loader): void {
  loaders.set(kind, load);
}

export function marketCardLoader(kind: string): Loader | undefined {
  return loaders.get(kind);
}
