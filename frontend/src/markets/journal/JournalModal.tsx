// The weekly journal: one account's closed trades of one week, with results, reasons and who
// placed them. Arrow keys move between weeks.
import { ChevronLeft, ChevronRight, LoaderCircle } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useFmt, useI18n } from '../../core/i18n/store';
import { useTradingState } from '../../core/tradingState';
import { venueDisplayName } from '../../core/venues';
import { Modal } from '../../core/window/Modal';
import { useExchanges } from '../../exchanges/connections';
import { useJournalData } from './data';
import { defaultAccountKey } from './defaultAccount';
import { JournalReportView } from './JournalReportView';
import { useJournal, WEEK_MS, weekStart } from './store';

/** Arrow keys move the week unless a modifier is held or the user is typing. */
export function weekKey(e: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'target'>): -1 | 1 | null {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return null;
  const target = e.target as HTMLElement | null;
  if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return null;
  if (e.key === 'ArrowLeft') return -1;
  if (e.key === 'ArrowRight') return 1;
  return null;
}

export function stepWeek(week: number | null, by: -1 | 1, now = Date.now()): number | null {
  const current = weekStart(now);
  const next = (week ?? current) + by * WEEK_MS;
  return next >= current ? null : next;
}

export default function JournalModal() {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const isOpen = useJournal((s) => s.isOpen);
  const opened = useJournal((s) => s.opened);
  const data = useJournalData();
  const [, setTick] = useState(0);

  useEffect(() => {
    if (!isOpen) return;
    const { week, account } = useJournal.getState();
    const trading = useTradingState.getState();
    const fallback = defaultAccountKey(useExchanges.getState().connected, trading.activeExchange ?? '', trading.activeExchangeAccountId ?? '', trading.paperMode);
    useJournalData.getState().start(week, account ?? fallback);
  }, [isOpen, opened]);

  useEffect(() => {
    if (!isOpen) return undefined;
    const onKey = (e: KeyboardEvent) => {
      const by = weekKey(e);
      if (by === null) return;
      const s = useJournalData.getState();
      if (by === 1 && s.week === null) return;
      e.preventDefault();
      s.setWeek(stepWeek(s.week, by));
      setTick((n) => n + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen]);

  const shownWeek = data.week ?? weekStart(Date.now());
  const range = t('journal.range', '{from} to {to}', {
    from: fmt.date(shownWeek, { day: 'numeric', month: 'short', timeZone: 'UTC' }),
    to: fmt.date(shownWeek + WEEK_MS - 1, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' }),
  });
  const accounts = data.answer?.accounts ?? [];
  const accountOptions = useMemo(() => accounts.map((a) => {
    const label = !a.label || a.label === a.exchange ? venueDisplayName(a.exchange) : a.label;
    return { key: a.key, text: `${label} · ${a.testnet ? t('journal.paper', 'paper (demo)') : t('journal.live', 'Live')}` };
  }), [accounts, t]);

  return (
    <Modal
      open={isOpen}
      onClose={() => useJournal.getState().close()}
      title={t('journal.title', 'Weekly Journal')}
      subtitle={t('journal.subtitle_account', 'Every trade on this account, and why it was made.')}
      widthClass="max-w-5xl"
      bodyOverflowClass="max-h-[80vh] overflow-y-auto"
      attention="journal"
    >
      <div className="mb-3 flex flex-wrap items-center gap-2 text-sm" data-testid="journal-header">
        <button type="button" aria-label={t('journal.prev_week', 'Previous week')} title={t('journal.prev_week', 'Previous week')}
          className="rounded border border-line p-1 hover:bg-bg-3" onClick={() => data.setWeek(stepWeek(data.week, -1))}>
          <ChevronLeft size={14} />
        </button>
        <span className="font-medium text-fg-1" data-testid="journal-range">{range}</span>
        <button type="button" aria-label={t('journal.next_week', 'Next week')} title={t('journal.next_week', 'Next week')} disabled={data.week === null}
          className="rounded border border-line p-1 hover:bg-bg-3 disabled:opacity-40" onClick={() => data.setWeek(stepWeek(data.week, 1))}>
          <ChevronRight size={14} />
        </button>
        {data.week === null
          ? <span className="text-xs text-fg-3">{t('journal.this_week_so_far', 'This week so far')}</span>
          : <button type="button" className="text-xs text-accent hover:underline" onClick={() => data.setWeek(null)}>{t('journal.jump_this_week', 'This week')}</button>}
        {data.status === 'refreshing' || data.status === 'loading'
          ? <span className="flex items-center gap-1 text-xs text-fg-3"><LoaderCircle size={12} className="animate-spin" />{t('journal.loading', 'Reading your accounts...')}</span>
          : null}
        {accountOptions.length > 0 ? (
          <label className="ml-auto flex items-center gap-1.5 text-xs text-fg-3">
            {t('journal.account_label', 'Account')}
            <select className="rounded border border-line bg-bg-1 px-1.5 py-0.5 text-fg-1" value={data.account} onChange={(e) => data.setAccount(e.target.value)}>
              {accountOptions.some((o) => o.key === data.account) ? null : <option value={data.account}>{data.account || '—'}</option>}
              {accountOptions.map((o) => <option key={o.key} value={o.key}>{o.text}</option>)}
            </select>
          </label>
        ) : null}
      </div>
      {data.status === 'failed' ? (
        <div className="py-10 text-center text-sm text-fg-2" data-testid="journal-failed">
          <p>{t('journal.load_failed', 'Your journal could not be read just now.')}</p>
          <button type="button" className="mt-3 rounded border border-line px-3 py-1 hover:bg-bg-3" onClick={() => data.retry()}>{t('journal.try_again', 'Try again')}</button>
        </div>
      ) : data.answer ? (
        <JournalReportView answer={data.answer} week={shownWeek} accountLabel={accountOptions.find((o) => o.key === data.account)?.text ?? ''}
          onPrevious={() => data.setWeek(stepWeek(data.week, -1))} canGoBack={shownWeek > weekStart(Date.now()) - 52 * WEEK_MS} />
      ) : (
        <div className="flex justify-center py-10"><LoaderCircle size={20} className="animate-spin text-fg-3" /></div>
      )}
    </Modal>
  );
}
