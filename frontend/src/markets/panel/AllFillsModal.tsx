// Every fill of the history with a text, side and exchange filter.
import { useMemo, useState } from 'react';
import { relativeFillTime, type HistoryRow } from '../../core/attribution';
import { useNow } from '../../core/format/clock';
import { formatPrice, quoteCurrencyOf } from '../../core/format/money';
import { useI18n } from '../../core/i18n/store';
import { Modal } from '../../core/window/Modal';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { formatQty, matchesFill } from './sources';
import { WHEN_TICK_MS } from './HistoryRows';

export function AllFillsModal({ rows, currency, onClose, onOpen }: { rows: readonly HistoryRow[]; currency: string; onClose(): void; onOpen(row: HistoryRow): void }) {
  const t = useI18n((s) => s.t);
  const now = useNow(WHEN_TICK_MS);
  const [filter, setFilter] = useState('');
  const [side, setSide] = useState<'all' | 'buy' | 'sell'>('all');
  const [venue, setVenue] = useState('');
  const venues = useMemo(() => [...new Set(rows.map((r) => r.exchange))], [rows]);
  const shown = rows.filter((r) => matchesFill(r, filter) && (side === 'all' || r.side.toLowerCase() === side) && (!venue || r.exchange === venue));
  const buys = rows.filter((r) => r.side.toLowerCase() === 'buy').length;
  return (
    <Modal open onClose={onClose} widthClass="max-w-3xl" attention="trade_history"
      title={t('fills.all_fills', 'All fills')}
      subtitle={t('fills.sub_total', '{total} total · {buy} buy · {sell} sell', { total: rows.length, buy: buys, sell: rows.length - buys })}>
      <div className="mb-2 flex flex-wrap items-center gap-2 text-xs">
        <input className="min-w-40 flex-1 rounded border border-line bg-bg-1 px-2 py-1" value={filter} placeholder={t('fills.filter_place', 'filter by symbol, side, or exchange...')} onChange={(e) => setFilter(e.target.value)} />
        <select className="rounded border border-line bg-bg-1 px-1 py-1" value={side} onChange={(e) => setSide(e.target.value as typeof side)}>
          <option value="all">{t('fills.all', 'all')}</option><option value="buy">{t('fills.buy', 'buy')}</option><option value="sell">{t('fills.sell', 'sell')}</option>
        </select>
        {venues.length > 1 ? (
          <select className="rounded border border-line bg-bg-1 px-1 py-1" value={venue} onChange={(e) => setVenue(e.target.value)}>
            <option value="">{t('fills.all_exchanges', 'all exchanges')}</option>
            {venues.map((v) => <option key={v} value={v}>{v}</option>)}
          </select>
        ) : null}
        <span className="text-fg-3">{shown.length} / {rows.length}</span>
      </div>
      {shown.length === 0 ? <p className="py-6 text-center text-xs text-fg-3">{t('fills.no_matches', 'No fills match the current filters.')}</p> : (
        <table className="w-full text-xs">
          <thead className="text-fg-3"><tr>
            <th className="text-left">{t('fills.col_side', 'side')}</th><th className="text-left">{t('fills.col_symbol', 'symbol')}</th>
            <th className="text-right">{t('fills.col_qty', 'qty')}</th><th className="text-right">{t('fills.col_price', 'price')}</th>
            <th className="text-right">{t('fills.col_notional', 'notional')}</th><th className="text-right">{t('fills.col_when', 'when')}</th>
          </tr></thead>
          <tbody>
            {shown.map((r, i) => {
              const quote = quoteCurrencyOf(r.symbol) ?? currency;
              return (
                <tr key={`${r.trade_id ?? r.id}-${i}`} className="cursor-pointer border-t border-line hover:bg-bg-3" onClick={() => onOpen(r)}>
                  <td className={r.side.toLowerCase() === 'buy' ? 'text-pos' : 'text-neg'}>{r.side.toUpperCase()}</td>
                  <td>{r.symbol}</td>
                  <td className="text-right tabular-nums">{formatQty(r.qty)}</td>
                  <td className="text-right tabular-nums">{formatPrice(r.price, quote)}</td>
                  <td className="text-right tabular-nums">{formatPrice(r.qty * r.price, quote)}</td>
                  <td className="flex items-center justify-end gap-1 py-1 text-fg-3"><VenueLogo name={r.exchange} size={14} />{typeof r.ts_ms === 'number' ? relativeFillTime(r.ts_ms, now) : r.ts}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </Modal>
  );
}
