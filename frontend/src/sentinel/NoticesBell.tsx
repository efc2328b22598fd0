// The status bar's bell: what is new among the notices and alerts, and the "Activity" panel.
import { Bell } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { backendPostJson } from '../core/bridge/http';
import { useFmt, useI18n } from '../core/i18n/store';
import { useNoticesStore, type Alert, type Notice } from './notices';

const MAX_ROWS = 30;

type JournalOpener = (week: string | number | null, account: string | null) => void;
let journalOpener: JournalOpener | null = null;

/** The weekly journal registers how a notice opens it. */
export function setJournalOpener(open: JournalOpener | null): void {
  journalOpener = open;
}

/** Opens the weekly journal through the registered opener (nothing until the journal exists). */
export function openJournal(week: string | number | null, account: string | null): void {
  journalOpener?.(week, account);
}

const NOTICE_DOTS: Record<string, string> = { info: 'bg-info', success: 'bg-pos', warn: 'bg-warn', error: 'bg-neg' };
const ALERT_DOTS: Record<string, string> = { win: 'bg-pos', fill: 'bg-pos', loss: 'bg-neg', closed: 'bg-fg-3', warn: 'bg-warn' };

function alertDot(alert: Alert): string {
  if (alert.kind === 'sentinel' && alert.tone !== 'win' && alert.tone !== 'loss') return 'bg-teal-500';
  return ALERT_DOTS[alert.tone] ?? 'bg-transparent border border-line';
}

type Row = { kind: 'notice'; item: Notice } | { kind: 'alert'; item: Alert };

function openNotice(notice: Notice): void {
  const store = useNoticesStore.getState();
  if (notice.read_at === null) void store.markRead(notice.id);
  const source = notice.meta?.source;
  if (source === 'post_ready' || source === 'morning') {
    backendPostJson('/me/alert-open', { source }).catch(() => undefined);
  }
  if (notice.action === 'journal') {
    store.setOpen(false);
    const week = notice.meta?.week;
    const account = notice.meta?.account;
    journalOpener?.(typeof week === 'string' || typeof week === 'number' ? week : null, typeof account === 'string' ? account : null);
  }
}

export function NoticesBell() {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const notices = useNoticesStore((s) => s.notices);
  const alerts = useNoticesStore((s) => s.alerts);
  const unread = useNoticesStore((s) => s.unread);
  const unseenAlerts = useNoticesStore((s) => s.unseenAlerts);
  const open = useNoticesStore((s) => s.open);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => useNoticesStore.getState().startPolling(), []);

  useEffect(() => {
    if (!open) return undefined;
    const close = () => useNoticesStore.getState().setOpen(false);
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onPress);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const count = unread + unseenAlerts;
  let label = t('notices.activity_title', 'Activity');
  if (count === 1) label = t('notices.new_one', '1 new notice');
  else if (count > 1) label = t('notices.new_many', '{count} new notices', { count });

  const rows: Row[] = [
    ...notices.map((item) => ({ kind: 'notice' as const, item })),
    ...alerts.map((item) => ({ kind: 'alert' as const, item })),
  ].sort((a, b) => b.item.created_at - a.item.created_at).slice(0, MAX_ROWS);

  return (
    <div ref={root} className="relative flex items-center">
      <button
        type="button"
        title={label}
        aria-label={label}
        aria-expanded={open}
        className="relative flex items-center gap-1 rounded px-1.5 py-0.5 text-status-bar-fg hover:bg-bg-3 hover:text-fg-1"
        onClick={() => useNoticesStore.getState().setOpen(!open)}
      >
        <Bell size={13} aria-hidden />
        {count > 0 ? (
          <>
            <span className="vorn-live-dot absolute top-0 left-3 h-1.5 w-1.5 rounded-full bg-violet-500" aria-hidden />
            <span data-testid="notices-count" className="tabular text-[11px] font-semibold text-fg-1">{count > 9 ? '9+' : count}</span>
          </>
        ) : null}
      </button>
      {open ? (
        <div
          role="dialog"
          aria-label={t('notices.activity_title', 'Activity')}
          className="absolute right-0 bottom-full z-50 mb-2 flex max-h-[60vh] w-80 flex-col overflow-hidden rounded-lg border border-line bg-bg-2 shadow-2xl"
        >
          <div className="flex items-center justify-between border-b border-line px-3 py-2">
            <span className="text-sm font-semibold text-fg-1">{t('notices.activity_title', 'Activity')}</span>
            {unread > 0 ? (
              <button type="button" className="text-xs text-accent hover:underline" onClick={() => void useNoticesStore.getState().markAllRead()}>
                {t('notices.mark_all_read', 'Mark all read')}
              </button>
            ) : null}
          </div>
          {rows.length === 0 ? (
            <p className="px-3 py-6 text-center text-xs text-fg-3">{t('notices.empty', 'Nothing new. Quiet is good.')}</p>
          ) : (
            <ul className="overflow-y-auto">
              {rows.map((row) => {
                const unreadNotice = row.kind === 'notice' && row.item.read_at === null;
                const faded = row.kind === 'notice' && !unreadNotice;
                const dot = row.kind === 'notice' ? (NOTICE_DOTS[row.item.tone] ?? 'bg-transparent border border-line') : alertDot(row.item);
                const content = (
                  <>
                    <span className={`mt-1.5 h-2 w-2 shrink-0 rounded-full ${dot}`} aria-hidden />
                    <span className="min-w-0 flex-1">
                      <span className="flex items-baseline gap-2">
                        <span className={`min-w-0 flex-1 truncate text-xs text-fg-1 ${unreadNotice ? 'font-semibold' : ''}`}>{row.item.title}</span>
                        <span className="shrink-0 text-[10px] text-fg-3">{fmt.relative(row.item.created_at)}</span>
                      </span>
                      {row.item.body ? <span className="mt-0.5 block text-xs whitespace-pre-line text-fg-2">{row.item.body}</span> : null}
                    </span>
                  </>
                );
                return (
                  <li key={`${row.kind}-${row.item.id}`} data-kind={row.kind} className={`border-b border-line/60 last:border-b-0 ${faded ? 'opacity-60' : ''}`}>
                    {row.kind === 'notice' ? (
                      <button type="button" className="flex w-full gap-2 px-3 py-2 text-left hover:bg-bg-3" onClick={() => openNotice(row.item)}>
                        {content}
                      </button>
                    ) : (
                      <div className="flex gap-2 px-3 py-2">{content}</div>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
