// Orders and positions of a chart's instrument as price lines; shared by the chart panes and the
// chat's candle card.
import { LineStyle } from 'lightweight-charts';
import { sameMarketSymbol } from '../../core/bridge/symbols';
import { translate } from '../../core/i18n/store';

export interface OpenOrderLike {
  id?: string | number;
  symbol: string;
  side?: string;
  type?: string;
  order_type?: string;
  price?: number | null;
  trigger_price?: number | null;
  qty?: number | null;
}

export interface ConditionalOrderLike {
  symbol: string;
  kind?: string;
  type?: string;
  trigger_price?: number | null;
  qty?: number | null;
}

export interface PositionLike {
  symbol: string;
  entry_price?: number | null;
  qty?: number | null;
  stop_loss?: number | null;
  take_profit?: number | null;
}

export interface PriceLineSpec {
  price: number;
  color: string;
  lineStyle: LineStyle;
  title: string;
}

/** Two symbols name one instrument when one venue's form and another's name one market. */
export const sameInstrument = sameMarketSymbol;

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function priceLinesFor(
  symbol: string,
  orders: readonly OpenOrderLike[],
  conditionals: readonly ConditionalOrderLike[],
  positions: readonly PositionLike[],
  formatPrice: (p: number) => string,
): PriceLineSpec[] {
  const out: PriceLineSpec[] = [];
  const qty = (q: unknown) => (num(q) ? ` (${num(q)})` : '');
  const label = (text: string, price: number, q?: unknown) => `${text} @ $${formatPrice(price)}${q === undefined ? '' : qty(q)}`;
  const mine = orders.filter((o) => sameInstrument(o.symbol, symbol));
  for (const o of mine) {
    const price = num(o.price) > 0 ? num(o.price) : num(o.trigger_price);
    if (!(price > 0)) continue;
    const type = String(o.type ?? o.order_type ?? '').toUpperCase();
    let text: string;
    let color: string;
    if (/TAKE_PROFIT|TAKEPROFIT|LIMIT_MAKER/.test(type)) [text, color] = [translate('charts.take_profit', 'TAKE PROFIT'), '#34d399'];
    else if (type.includes('STOP')) [text, color] = [translate('charts.stop_loss', 'STOP LOSS'), '#f87171'];
    else if (String(o.side ?? '').toLowerCase() === 'buy') [text, color] = [translate('charts.limit_buy', 'LIMIT BUY'), '#22c55e'];
    else [text, color] = [translate('charts.limit_sell', 'LIMIT SELL'), '#ef4444'];
    out.push({ price, color, lineStyle: LineStyle.Dashed, title: label(text, price, o.qty) });
  }
  for (const c of conditionals) {
    const price = num(c.trigger_price);
    if (!(price > 0) || !sameInstrument(c.symbol, symbol)) continue;
    const kind = String(c.kind ?? c.type ?? '').toLowerCase();
    const [text, color] = kind === 'stop_loss' ? [translate('charts.stop_loss', 'STOP LOSS'), '#f87171']
      : kind === 'take_profit' ? [translate('charts.take_profit', 'TAKE PROFIT'), '#34d399']
      : kind === 'trailing_stop' ? [translate('charts.trailing_stop', 'TRAILING STOP'), '#a855f7']
      : [translate('charts.conditional', 'CONDITIONAL'), '#fbbf24'];
    out.push({ price, color, lineStyle: LineStyle.Dotted, title: label(text, price, c.qty) });
  }
  const near = (price: number, test: (o: OpenOrderLike) => boolean) =>
    mine.some((o) => test(o) && Math.abs((num(o.price) > 0 ? num(o.price) : num(o.trigger_price)) - price) <= 0.0001);
  for (const p of positions) {
    if (!sameInstrument(p.symbol, symbol)) continue;
    const entry = num(p.entry_price);
    if (entry > 0) out.push({ price: entry, color: '#38bdf8', lineStyle: LineStyle.Solid, title: label(translate('charts.entry_price', 'ENTRY'), entry, p.qty) });
    const sl = num(p.stop_loss);
    const typeOf = (o: OpenOrderLike) => String(o.type ?? o.order_type ?? '').toLowerCase();
    if (sl > 0 && !near(sl, (o) => typeOf(o).includes('stop') || String(o.id ?? '').endsWith('-sl'))) {
      out.push({ price: sl, color: '#f87171', lineStyle: LineStyle.Dashed, title: label(translate('chart.sl', 'SL'), sl) });
    }
    const tp = num(p.take_profit);
    if (tp > 0 && !near(tp, (o) => typeOf(o).includes('take_profit') || String(o.id ?? '').endsWith('-tp'))) {
      out.push({ price: tp, color: '#34d399', lineStyle: LineStyle.Dashed, title: label(translate('chart.tp', 'TP'), tp) });
    }
  }
  return out;
}
