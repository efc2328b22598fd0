// Open order rows: the badge of their kind and the price they show.
import type { LiveOrder, OpenOrderRow } from '../../core/bridge/types';
import type { Translator } from '../../core/i18n/translator';
import { getFmt } from '../../core/i18n/store';
import type { Fmt } from '../../core/format/fmt';

export interface OrderBadge {
  /** The English text, also what tests compare. */
  label: string;
  text: (t: Translator) => string;
  tone: 'neg' | 'pos' | 'warn' | 'neutral';
}

export function orderBadge(type: string | null | undefined, triggerPrice: number | null | undefined): OrderBadge {
  const t = (type ?? '').toLowerCase();
  if (t.includes('stop')) return { label: 'SL', text: (tr) => tr('chart.sl', 'SL'), tone: 'neg' };
  if (t.includes('take_profit') || t.includes('take-profit')) return { label: 'TP', text: (tr) => tr('chart.tp', 'TP'), tone: 'pos' };
  if (typeof triggerPrice === 'number' && triggerPrice > 0) return { label: 'STOP', text: (tr) => tr('approval.type_stop', 'STOP'), tone: 'warn' };
  if (t.includes('limit')) return { label: 'LIMIT', text: (tr) => tr('approval.type_limit', 'LIMIT'), tone: 'neutral' };
  const raw = (type ?? '').toUpperCase().slice(0, 6);
  return { label: raw, text: () => raw, tone: 'neutral' };
}

/** The trigger price, else the price, else 0. */
export function orderPrice(order: Pick<LiveOrder, 'price' | 'trigger_price'>): number {
  const trigger = typeof order.trigger_price === 'number' && order.trigger_price > 0 ? order.trigger_price : null;
  return trigger ?? (typeof order.price === 'number' && Number.isFinite(order.price) ? order.price : 0);
}

/** The trigger price, else the price, else 0; more decimals for prices between 0 and 100. */
export function orderPriceText(order: Pick<LiveOrder, 'price' | 'trigger_price'>, fmt: Fmt = getFmt()): string {
  const value = orderPrice(order);
  const max = value > 0 && value < 100 ? 5 : 2;
  return fmt.number(value, { minimumFractionDigits: 2, maximumFractionDigits: max });
}

/** The live orders and, after them, the conditional orders of the exchange not already listed. */
export function mergeOrders(live: readonly LiveOrder[], conditional: readonly OpenOrderRow[], exchange: string): LiveOrder[] {
  const ids = new Set(live.map((o) => String(o.id)));
  const extra = conditional
    .filter((c) => !c.exchange || c.exchange.toLowerCase() === exchange.toLowerCase())
    .filter((c) => !ids.has(String(c.id)))
    .map((c): LiveOrder => ({
      id: String(c.id),
      symbol: c.symbol,
      side: c.side,
      type: c.order_type,
      qty: c.qty,
      price: c.trigger_price,
      trigger_price: c.trigger_price,
      status: 'open',
      timestamp_ms: c.created_at_ms,
    }));
  return [...live, ...extra];
}
