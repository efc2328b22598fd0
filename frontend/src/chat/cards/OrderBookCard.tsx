// The first ten levels of each side of an order book, with depth bars of the running totals.
import { useI18n } from '../../core/i18n/store';
import { formatCardPrice, formatSize } from './marketFormat';

export interface BookLevel {
  price: number;
  qty: number;
}

function withTotals(levels: readonly BookLevel[]): Array<BookLevel & { total: number }> {
  let total = 0;
  return levels.slice(0, 10).map((l) => ({ ...l, total: (total += Number.isFinite(l.qty) ? l.qty : 0) }));
}

export function OrderBookCard({ symbol, bids, asks }: { symbol: string; bids: readonly BookLevel[]; asks: readonly BookLevel[] }) {
  const t = useI18n((s) => s.t);
  const b = withTotals(bids);
  const a = withTotals(asks);
  const most = Math.max(b.at(-1)?.total ?? 0, a.at(-1)?.total ?? 0, 0.0001);
  const bestBid = b[0]?.price;
  const bestAsk = a[0]?.price;
  const both = bestBid !== undefined && bestAsk !== undefined;
  const row = (l: BookLevel & { total: number }, side: 'bid' | 'ask', i: number) => (
    <div key={`${side}${i}`} className="relative grid grid-cols-2 px-2 py-px font-mono text-[11px]">
      <span
        className={`absolute inset-y-0 right-0 ${side === 'bid' ? 'bg-pos/15' : 'bg-neg/15'}`}
        style={{ width: `${Math.min(100, (l.total / most) * 100)}%` }}
        aria-hidden="true"
      />
      <span className={`relative ${side === 'bid' ? 'text-pos' : 'text-neg'}`}>{formatCardPrice(l.price)}</span>
      <span className="relative text-right text-fg-2">{formatSize(l.qty)}</span>
    </div>
  );
  return (
    <div className="overflow-hidden rounded-lg border border-line bg-bg-2" data-card="orderbook">
      <div className="flex items-center gap-2 border-b border-line px-2 py-1 text-xs">
        <span className="font-semibold text-fg-1">{symbol}</span>
        <span className="text-fg-3">{t('chart.order_book', 'order book')}</span>
        {both ? (
          <span className="ml-auto font-mono text-[11px] text-fg-2">
            ${formatCardPrice((bestBid + bestAsk) / 2)}{' '}
            <span className="text-fg-3">{t('chart.spread', 'spread {amount}', { amount: `$${formatCardPrice(bestAsk - bestBid)}` })}</span>
          </span>
        ) : null}
      </div>
      <div className="grid grid-cols-2 px-2 py-0.5 text-[10px] uppercase text-fg-3">
        <span>{t('fills.col_price', 'price')}</span>
        <span className="text-right">{t('chart.size', 'size')}</span>
      </div>
      <div className="flex flex-col-reverse">{a.map((l, i) => row(l, 'ask', i))}</div>
      <div className="border-t border-line">{b.map((l, i) => row(l, 'bid', i))}</div>
    </div>
  );
}
