// The market panel: the small chart of the active account's market and, under it, the account's
// trade history (or, for a live account, its money movements) with the full lists and fill details.
import { LoaderCircle } from 'lucide-react';
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { relativeFillTime, type HistoryRow } from '../../core/attribution';
import { useNow } from '../../core/format/clock';
import { useI18n } from '../../core/i18n/store';
import { PanelErrorBoundary } from '../../core/window/PanelErrorBoundary';
import { useJournal } from '../journal/store';
import { AllActivityModal } from './AllActivityModal';
import { AllFillsModal } from './AllFillsModal';
import { FillDetailModal } from './FillDetailModal';
import { ActivityLine, FillLine, WHEN_TICK_MS } from './HistoryRows';
import { matchesActivity, matchesFill, visibleRows } from './sources';
import { usePanelData } from './usePanelData';

// The chart stays a chunk of its own.
const DashboardPane = lazy(() => import('../../charts/pane/DashboardPane').then((m) => ({ default: m.DashboardPane })));

type View = 'trades' | 'activity';

export default function MarketPanel() {
  const t = useI18n((s) => s.t);
  const now = useNow(WHEN_TICK_MS);
  const data = usePanelData();
  const [view, setView] = useState<View>('trades');
  const [filter, setFilter] = useState('');
  const [detail, setDetail] = useState<HistoryRow | null>(null);
  const [full, setFull] = useState(false);
  const [height, setHeight] = useState<number | null>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (data.paper) setView('trades');
  }, [data.paper]);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return undefined;
    const measure = () => setHeight(el.clientHeight || null);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [data.loaded]);

  if (!data.loaded) {
    return <div className="flex h-full items-center justify-center"><LoaderCircle size={18} className="animate-spin text-fg-3" /></div>;
  }

  const choose = (next: View) => {
    setView(next);
    setFilter('');
  };
  const activityView = view === 'activity' && !data.paper;
  const fills = data.rows.filter((r) => matchesFill(r, filter));
  const activity = data.activity.filter((i) => matchesActivity(i, filter));
  const total = activityView ? data.activity.length : data.rows.length;
  const shownTotal = activityView ? activity.length : fills.length;
  const { shown, more } = visibleRows(shownTotal, height);

  let body;
  if (activityView) {
    if (data.activityLoading) body = <p className="p-3 text-xs text-fg-3">{t('app.loading_activity', 'Loading activity…')}</p>;
    else if (data.activityError) body = <p className="p-3 text-xs text-neg">{data.activityError}</p>;
    else if (data.activity.length === 0) body = <p className="p-3 text-xs text-fg-3">{t('app.no_activity_yet', 'No deposits, withdrawals, P2P or Convert activity on this exchange.')}</p>;
    else if (activity.length === 0) body = <p className="p-3 text-xs text-fg-3">{t('app.no_activity_matches', 'No activity matches "{filter}"', { filter })}</p>;
    else body = activity.slice(0, shown).map((i) => <ActivityLine key={i.id} item={i} currency={data.currency} when={relativeFillTime(i.timestamp_ms, now)} />);
  } else if (data.fillsLoading && data.connected) {
    body = <p className="p-3 text-xs text-fg-3">{t('app.loading_fills', 'Loading fills…')}</p>;
  } else if (data.rows.length === 0) {
    const n = data.activity.length;
    body = (
      <div className="p-3 text-xs text-fg-3">
        <p>{data.metaTrader ? t('app.no_trades_forex', 'No trades yet.') : t('app.no_trades_yet', 'No trades yet.')}</p>
        {!data.paper && n > 0 ? (
          <button type="button" className="mt-1 text-accent hover:underline" onClick={() => choose('activity')}>
            {n === 1 ? t('history.view_activity_one', 'View {count} Convert / P2P activity', { count: n }) : t('history.view_activity_n', 'View {count} Convert / P2P activities', { count: n })}
          </button>
        ) : null}
      </div>
    );
  } else if (fills.length === 0) {
    body = <p className="p-3 text-xs text-fg-3">{t('app.no_fills_matches', 'No fills match "{filter}"', { filter })}</p>;
  } else {
    body = fills.slice(0, shown).map((r, i) => <FillLine key={`${r.trade_id ?? r.id}-${i}`} row={r} currency={data.currency} onOpen={() => setDetail(r)} />);
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="market-panel" data-attention="trade_history">
      <div className="h-[45%] min-h-40 border-b border-line">
        {data.market ? (
          <PanelErrorBoundary name={t('app.chart', 'Chart')}>
            <Suspense fallback={null}><DashboardPane market={data.market} /></Suspense>
          </PanelErrorBoundary>
        ) : (
          <div className="flex h-full items-center justify-center px-6 text-center text-xs text-fg-3" data-testid="connect-to-see">
            {t('history.connect_to_see', 'Connect a trading account to see charts and market history')}
          </div>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1 border-b border-line px-3 py-1.5 text-xs">
        {data.paper || !data.connected ? (
          <span className="font-semibold tracking-wide text-fg-2" title={data.connected ? t('app.trades_tip', 'Trades executed on your connected exchange. Filter by symbol or side. Click any row for full fill details.') : t('history.trades_tip_no_connection', 'Trades executed on your connected exchange. All fills from the exchange appear here.')}>
            {t('app.trade_history', 'TRADE HISTORY')}
          </span>
        ) : (
          <span className="flex rounded border border-line" role="group" aria-label={t('trade.switch_trades_activity', 'Switch between trades and activity')}>
            <button type="button" className={`px-2 py-0.5 ${view === 'trades' ? 'bg-bg-3 text-fg-1' : 'text-fg-3'}`} title={t('app.trades_tip', 'Trades executed on your connected exchange. Filter by symbol or side. Click any row for full fill details.')} onClick={() => choose('trades')}>{t('app.trades', 'Trades')}</button>
            <button type="button" className={`px-2 py-0.5 ${view === 'activity' ? 'bg-bg-3 text-fg-1' : 'text-fg-3'}`} title={t('app.activity_tip', "Money movements on your exchange that aren't trades: deposits, withdrawals, P2P and Convert.")} onClick={() => choose('activity')}>{t('app.activity', 'Activity')}</button>
          </span>
        )}
        <span className="text-fg-3" data-testid="history-count">{filter ? `${shownTotal} ${t('app.of', 'of')} ${total}` : total}</span>
        {/* The controls keep together; in a narrow panel they go under the title, never past the edge. */}
        <span className="ml-auto flex items-center gap-2">
          <input className="w-24 min-w-0 rounded border border-line bg-bg-1 px-1.5 py-0.5" value={filter} placeholder={t('app.filter', 'filter')} onChange={(e) => setFilter(e.target.value)} />
          <button type="button" className="rounded border border-line px-1.5 py-0.5 whitespace-nowrap hover:bg-bg-3" title={t('journal.open_title', 'Your week: results, best and worst trades, and why each was made')}
            onClick={() => useJournal.getState().open(null, null)} data-testid="open-journal">
            {t('journal.button', 'Journal')}
          </button>
          <button type="button" disabled={total === 0} className="rounded border border-line px-1.5 py-0.5 whitespace-nowrap hover:bg-bg-3 disabled:opacity-40"
            title={activityView ? t('history.open_full_activity', 'Open full activity history') : t('history.open_full_fills', 'Open full fills history')} onClick={() => setFull(true)}>
            {t('app.all', 'ALL')}
          </button>
        </span>
      </div>
      {data.fillsError && !activityView ? <p className="px-3 py-1 text-xs text-neg">{data.fillsError}</p> : null}
      <div ref={list} className="@container min-h-0 flex-1 overflow-hidden" data-testid="history-list">
        {body}
        {more > 0 ? (
          <button type="button" className="w-full py-1.5 text-center text-xs text-fg-3 hover:text-fg-1" onClick={() => setFull(true)} data-testid="history-more">
            +{more} {t('app.more', 'more')}
          </button>
        ) : null}
      </div>
      {full && !activityView ? <AllFillsModal rows={data.rows} currency={data.currency} onClose={() => setFull(false)} onOpen={(r) => setDetail(r)} /> : null}
      {full && activityView ? <AllActivityModal items={data.activity} currency={data.currency} onClose={() => setFull(false)} /> : null}
      {detail ? (
        <FillDetailModal row={detail} currency={data.currency} scope={{ testnet: data.testnet, accountId: data.accountKey }}
          onClose={() => setDetail(null)} onSaved={data.reloadNotes} />
      ) : null}
    </div>
  );
}
