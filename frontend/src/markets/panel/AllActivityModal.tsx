// Every money movement of the account with a filter and a type choice.
import { useMemo, useState } from 'react';
import { relativeFillTime } from '../../core/attribution';
import type { ActivityItem } from '../../core/bridge/types';
import { formatMoney } from '../../core/format/money';
import { useI18n } from '../../core/i18n/store';
import { Modal } from '../../core/window/Modal';
import { activityTypeLabel, WHEN_TICK_MS } from './HistoryRows';
import { useNow } from '../../core/format/clock';
import { formatQty, matchesActivity } from './sources';

export function AllActivityModal({ items, currency, onClose }: { items: readonly ActivityItem[]; currency: string; onClose(): void }) {
  const t = useI18n((s) => s.t);
  const now = useNow(WHEN_TICK_MS);
  const [filter, setFilter] = useState('');
  const [type, setType] = useState('');
  const types = useMemo(() => [...new Set(items.map((i) => i.type))], [items]);
  const shown = items.filter((i) => matchesActivity(i, filter) && (!type || i.type === type));
  return (
    <Modal open onClose={onClose} widthClass="max-w-3xl" attention="trade_history"
      title={t('app.all_activity', 'All activity')}
      subtitle={t('app.all_activity_sub', '{count} total · deposits, withdrawals, P2P & convert', { count: items.length })}>
      <div className="mb-2 flex items-center gap-2 text-xs">
        <input className="flex-1 rounded border border-line bg-bg-1 px-2 py-1" value={filter} placeholder={t('app.filter_activity_placeholder', 'filter by asset, type, or side...')} onChange={(e) => setFilter(e.target.value)} />
        {types.length > 1 ? (
          <select className="rounded border border-line bg-bg-1 px-1 py-1" value={type} onChange={(e) => setType(e.target.value)}>
            <option value="">{t('app.all_types', 'all types')}</option>
            {types.map((v) => <option key={v} value={v}>{activityTypeLabel(v, t)}</option>)}
          </select>
        ) : null}
      </div>
      {shown.length === 0 ? <p className="py-6 text-center text-xs text-fg-3">{t('app.no_activity_filters', 'No activity matches the current filters.')}</p> : (
        <table className="w-full text-xs">
          <thead className="text-fg-3"><tr>
            <th className="text-left">{t('app.type', 'type')}</th><th className="text-left">{t('app.asset', 'asset')}</th>
            <th className="text-right">{t('app.amount', 'amount')}</th><th className="text-right">{t('app.approx_usd', '≈ {currency}', { currency })}</th>
            <th className="text-right">{t('app.counter', 'counter')}</th><th className="text-right">{t('app.when', 'when')}</th>
          </tr></thead>
          <tbody>
            {shown.map((i) => (
              <tr key={i.id} className="border-t border-line">
                <td className="py-1">{activityTypeLabel(i.type, t)}</td><td>{i.asset ?? ''}</td>
                <td className="text-right tabular-nums">{formatQty(i.amount ?? 0)}</td>
                <td className="text-right tabular-nums">{(i.usd_value ?? 0) > 0 ? formatMoney(i.usd_value, currency) : '—'}</td>
                <td className="text-right">{i.counter_asset ? `${formatQty(i.counter_amount ?? 0)} ${i.counter_asset}` : '—'}</td>
                <td className="text-right text-fg-3">{relativeFillTime(i.timestamp_ms, now)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}
