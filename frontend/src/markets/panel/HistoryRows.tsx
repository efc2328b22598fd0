// One row of the trade history, and one of the account's money movements.
import { relativeFillTime, type HistoryRow } from '../../core/attribution';
import { useNow } from '../../core/format/clock';
import type { ActivityItem } from '../../core/bridge/types';
import { formatMoney, formatPrice, quoteCurrencyOf } from '../../core/format/money';
import { useI18n } from '../../core/i18n/store';
import { formatQty, ROW_PX } from './sources';

// In a narrow list (the smallest window's quarter) the time goes under the figures and the side under
// the market, so none of them is cut in languages whose words for buy and sell are long.
const WHEN_BOX = 'ml-auto flex shrink-0 flex-col items-end leading-tight @sm:flex-row @sm:items-center @sm:gap-2';
const MARKET_BOX = 'flex min-w-0 flex-col-reverse items-start leading-tight @sm:flex-row @sm:items-center @sm:gap-2';
const WHEN = 'text-right whitespace-nowrap text-fg-3 @sm:w-24';

export function TriggerBadge({ type }: { type: string | null }) {
  const t = useI18n((s) => s.t);
  if (type === 'stop_loss') return <span className="rounded bg-neg/20 px-1 text-[9px] text-neg">{t('chart.sl', 'SL')}</span>;
  if (type === 'take_profit') return <span className="rounded bg-pos/20 px-1 text-[9px] text-pos">{t('chart.tp', 'TP')}</span>;
  if (type === 'trailing_stop') return <span className="rounded bg-warn/20 px-1 text-[9px] text-warn">{t('history.trail', 'TRAIL')}</span>;
  return null;
}

/** When a row's trade was, as of now: "just now" turns into "2m ago" as the shared clock ticks. */
export function useFillTime(row: Pick<HistoryRow, 'ts' | 'ts_ms'>): string {
  const now = useNow(WHEN_TICK_MS);
  return typeof row.ts_ms === 'number' ? relativeFillTime(row.ts_ms, Math.max(now, Date.now() - WHEN_TICK_MS)) : row.ts;
}

/** How often relative times are read again: they count in minutes. */
export const WHEN_TICK_MS = 30_000;

export function FillLine({ row, currency, onOpen }: { row: HistoryRow; currency: string; onOpen(): void }) {
  const t = useI18n((s) => s.t);
  const when = useFillTime(row);
  const buy = row.side.toLowerCase() === 'buy';
  return (
    <button type="button" className="flex w-full items-center gap-2 border-b border-line px-3 text-left text-xs hover:bg-bg-3" style={{ height: ROW_PX }} onClick={onOpen} data-testid="fill-row">
      <span className={MARKET_BOX}>
        <span className="flex shrink-0 items-center gap-2">
          <span className={`min-w-9 font-semibold ${buy ? 'text-pos' : 'text-neg'}`}>{(buy ? t('fills.buy', 'buy') : t('fills.sell', 'sell')).toUpperCase()}</span>
          <TriggerBadge type={row.trigger_type} />
        </span>
        <span className="flex min-w-0 max-w-full items-center gap-2">
          <span className="min-w-0 truncate font-medium text-fg-1" data-symbol>{row.symbol}</span>
          {row.provisional ? <span className="h-1.5 w-1.5 shrink-0 animate-pulse rounded-full bg-warn" title={t('app.confirming_exchange', 'Confirming on the exchange…')} /> : null}
        </span>
      </span>
      <span className={WHEN_BOX}>
        <span className="tabular-nums whitespace-nowrap text-fg-2">{formatQty(row.qty)} @ {formatPrice(row.price, quoteCurrencyOf(row.symbol) ?? currency)}</span>
        <span className={WHEN}>{when}</span>
      </span>
    </button>
  );
}

export function activityTypeLabel(type: string, t: ReturnType<typeof useI18n.getState>['t']): string {
  if (type === 'deposit') return t('activity.deposit', 'DEPOSIT');
  if (type === 'withdrawal') return t('activity.withdrawal', 'WITHDRAW');
  if (type === 'p2p') return t('activity.p2p', 'P2P');
  if (type === 'convert') return t('activity.convert', 'CONVERT');
  return type.toUpperCase();
}

export function ActivityLine({ item, currency, when }: { item: ActivityItem; currency: string; when: string }) {
  const t = useI18n((s) => s.t);
  return (
    <div className="flex items-center gap-2 border-b border-line px-3 text-xs" style={{ height: ROW_PX }} data-testid="activity-row">
      <span className="rounded bg-bg-3 px-1 text-[9px] text-fg-2">{activityTypeLabel(item.type, t)}</span>
      <span className="min-w-0 truncate font-medium text-fg-1">{item.asset ?? ''}</span>
      {item.side ? <span className="text-fg-3">{item.side}</span> : null}
      <span className={WHEN_BOX}>
        <span className="tabular-nums whitespace-nowrap text-fg-2">
          {formatQty(item.amount ?? 0)} {item.asset ?? ''}
          {(item.usd_value ?? 0) > 0 ? ` · ~${formatMoney(item.usd_value, currency)}` : ''}
        </span>
        <span className={WHEN}>{when}</span>
      </span>
    </div>
  );
}
