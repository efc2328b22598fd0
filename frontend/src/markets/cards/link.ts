// The market cards in the chat's card registry, each loaded with the chat's first card of its kind.
import { registerCard } from '../../chat/chatAdapters';
import { registerMarketCard } from '../../chat/cards/marketCards';

const cards = () => import('./MarketCards');

/** The chart-data kinds drawn here; candles, order book and statistics are the chat's own. */
const MARKET_KINDS = ['trades', 'indicators', 'feargreed', 'funding', 'sr', 'backtest'] as const;

export function linkMarketCards(): void {
  for (const kind of MARKET_KINDS) registerMarketCard(kind, () => cards().then((m) => ({ default: m.MarketDataCard })));
  registerCard('chart_tag', () => cards().then((m) => ({ default: m.ChartTagCard })));
  registerCard('order_placed', () => cards().then((m) => ({ default: m.OrderShareCard })));
  registerCard('trade_closed', () => cards().then((m) => ({ default: m.TradeShareCard })));
}
