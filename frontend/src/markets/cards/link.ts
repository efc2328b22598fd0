// The market cards in the chat's card registry, each loaded with the chat's first card of its kind.
import { registerCard } from '../../chat/chatAdapters';

const cards = () => import('./MarketCards');

export function linkMarketCards(): void {
  registerCard('chart_data', () => cards().then((m) => ({ default: m.MarketDataCard })));
  registerCard('chart_tag', () => cards().then((m) => ({ default: m.ChartTagCard })));
  registerCard('order_placed', () => cards().then((m) => ({ default: m.OrderShareCard })));
  registerCard('trade_closed', () => cards().then((m) => ({ default: m.TradeShareCard })));
}
