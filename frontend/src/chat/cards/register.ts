// Puts the chat's own cards into the card registry; each loads as a chunk of its own on first need.
import { registerCard } from '../chatAdapters';
import { registerMarketCard } from './marketCards';

let done = false;

export function registerChatCards(): void {
  if (done) return;
  done = true;
  const rows = () => import('./cardRows');
  registerCard('plan_proposal', () => rows().then((m) => ({ default: m.PlanRow })));
  registerCard('insomnia_summary', () => rows().then((m) => ({ default: m.RunSummaryRow })));
  registerCard('insights', () => rows().then((m) => ({ default: m.InsightsRow })));
  registerCard('chart_data', () => import('./MarketCard').then((m) => ({ default: m.MarketCard })));
  const market = () => import('./marketRows');
  registerMarketCard('orderbook', () => market().then((m) => ({ default: m.OrderBookRow })));
  registerMarketCard('stats', () => market().then((m) => ({ default: m.StatsRow })));
  registerMarketCard('candles', () => import('./candleRow'));
}
