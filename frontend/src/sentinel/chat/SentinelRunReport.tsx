// The report of a conversation's ended Sentinel runs: the newest in full, earlier ones in a line each.
import { Radar } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { isObject } from '../../core/bridge/http';
import { useI18n } from '../../core/i18n/store';
import { VenueLogo } from '../../exchanges/VenueLogo';
import { isActive } from '../record';
import { useSentinelStore } from '../store';
import { clockTime, dayTime, moneyIn, planValue, runLength, signedMoney, signedPct } from '../screen/sectionText';
import { getFmt } from '../../core/i18n/store';
import { UnreadableNote } from '../screen/Section';
import { cachedReports, followReports } from './reports';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export type Report = Record<string, unknown>;

const UNKNOWN = '--';

/** A run's result: zero plainly under half a cent, else signed; unknown as "--". */
function resultText(money: (v: number) => string, diff: number | null): string {
  if (diff === null) return UNKNOWN;
  return Math.abs(diff) < 0.005 ? money(0) : signedMoney(money, diff);
}

function Header({ report }: { report: Report | null }) {
  const t = useI18n((s) => s.t);
  const modes = report && Array.isArray(report.modes) ? report.modes.filter(isObject).map((m) => m.mode) : [];
  const watchName = t('sentinel.mode_watch_title', 'Watch and tell me');
  const tradeName = t('sentinel.mode_trade_title', 'Trade for me');
  const names = modes.length > 0
    ? [...new Set(modes.map((m) => (m === 'watch' ? watchName : tradeName)))].join(' · ')
    : report ? (report.watchOnly ? watchName : tradeName) : '';
  return (
    <div className="flex items-center gap-2">
      <Radar size={16} className="text-teal-400" aria-hidden />
      <span className="text-sm font-semibold text-fg-1">{t('sentinel.title', 'Didizaza Duvizeze')}</span>
      {names && <span className="text-xs text-fg-2">{names}</span>}
      <div className="flex-1" />
      {report && typeof report.exchange === 'string' && <VenueLogo name={report.exchange} size={14} />}
      {report && <span className="text-[10px] font-semibold text-fg-2">{report.cashMode === 'live' ? t('app.live', 'LIVE') : t('app.paper', 'PAPER')}</span>}
    </div>
  );
}

function Line({ values, start }: { values: number[]; start: number }) {
  const t = useI18n((s) => s.t);
  if (values.length < 2) return null;
  const lo = Math.min(start, ...values);
  const hi = Math.max(start, ...values);
  const y = (v: number) => 38 - ((v - lo) / (hi - lo || 1)) * 34;
  return (
    <svg viewBox="0 0 100 40" preserveAspectRatio="none" className="mt-2 h-16 w-full" aria-label={t('sentinel.report_line', 'The run, start to end')}>
      <title>{t('sentinel.report_line', 'The run, start to end')}</title>
      <line x1="0" x2="100" y1={y(start)} y2={y(start)} className="stroke-fg-3" strokeDasharray="2 2" strokeWidth="0.4" vectorEffect="non-scaling-stroke" />
      <polyline points={values.map((v, i) => `${(i / (values.length - 1)) * 100},${y(v)}`).join(' ')} fill="none" className="stroke-teal-400" strokeWidth="1.5" vectorEffect="non-scaling-stroke" />
    </svg>
  );
}

/** The newest report in full; `withChanges` lists its plan changes (a report without a stream). */
export function ReportCard({ report, withChanges }: { report: Report; withChanges: boolean }): ReactNode {
  const t = useI18n((s) => s.t);
  const active = useSentinelStore((s) => isActive(s.sentinel));
  const money = moneyIn(typeof report.currency === 'string' ? report.currency : 'USD');
  // A run whose start or end equity is not readable has no known result: "--", never the whole
  // equity shown as won or lost.
  const start = num(report.startEquity);
  const end = num(report.endEquity) ?? start;
  const diff = start === null || end === null ? null : end - start;
  const moneyOrUnknown = (v: number | null) => (v === null ? UNKNOWN : money(v));
  const ended = Date.parse(String(report.endedAt ?? ''));
  const when = Number.isFinite(ended) ? dayTime(ended) : '';
  const ran = runLength(num(report.ranSeconds) ?? 0);
  const line = (Array.isArray(report.equityLine) ? report.equityLine : []).map((p) => (Array.isArray(p) ? num(p[1]) : num(p))).filter((v): v is number => v !== null && v > 0);
  const best = num(report.best);
  const changes = (Array.isArray(report.planChanges) ? report.planChanges : []).filter(isObject).slice(-8).reverse();
  return (
    <div className="space-y-2" data-testid="sentinel-report">
      <Header report={report} />
      <p className="text-xs text-fg-3">{t('sentinel.report_ended', 'Run ended {when} · ran {time}', { when, time: ran })}</p>
      <div className="flex flex-wrap items-baseline gap-3">
        <span className={`font-mono text-lg ${diff !== null && diff > 0.005 ? 'text-pos' : diff !== null && diff < -0.005 ? 'text-neg' : 'text-fg-1'}`}>{resultText(money, diff)}</span>
        <span className="font-mono text-xs text-fg-2">{diff === null || start === null ? UNKNOWN : signedPct(start > 0 ? (diff / start) * 100 : 0)}</span>
        <span className="font-mono text-xs text-fg-3">{moneyOrUnknown(start)} → {moneyOrUnknown(end)}</span>
        <div className="flex-1" />
        {!active && (
          <button type="button" className="rounded bg-accent px-2 py-1 text-xs font-semibold text-bg-1" onClick={() => useSentinelStore.getState().openArmModal()}>
            {t('sentinel.turn_on_again', 'Turn on again')}
          </button>
        )}
      </div>
      <Line values={line} start={start ?? line[0] ?? 0} />
      <dl className="grid grid-cols-4 gap-2 text-xs">
        {report.watchOnly ? (
          <>
            <div><dt className="text-fg-3">{t('sentinel.live_peak', 'Peak')}</dt><dd className="font-mono text-fg-1">{moneyOrUnknown(num(report.peakEquity) ?? end)}</dd></div>
            <div><dt className="text-fg-3">{t('sentinel.report_ran', 'Ran for')}</dt><dd className="font-mono text-fg-1">{ran}</dd></div>
          </>
        ) : (
          <>
            <div><dt className="text-fg-3">{t('sentinel.live_trades', 'trades')}</dt><dd className="font-mono text-fg-1">{num(report.trades) ?? 0}</dd></div>
            <div><dt className="text-fg-3">{t('sentinel.report_won_lost', 'won / lost')}</dt><dd className="font-mono text-fg-1">{num(report.wins) ?? 0} / {num(report.losses) ?? 0}</dd></div>
            <div><dt className="text-fg-3">{t('sentinel.live_best', 'best')}</dt><dd className="font-mono text-fg-1">{best !== null && best > 0.005 ? money(best) : '-'}</dd></div>
            <div><dt className="text-fg-3">{t('sentinel.kept_safe', 'Kept safe')}</dt><dd className="font-mono text-fg-1">{money(num(report.keptSafe) ?? 0)}</dd></div>
          </>
        )}
      </dl>
      {withChanges && changes.length > 0 && (
        <div className="text-xs">
          <div className="font-semibold text-fg-2">{t('sentinel.report_changes', 'What you asked for, and what changed')}</div>
          <ul className="mt-1 space-y-0.5">
            {changes.map((c, i) => {
              const list = (Array.isArray(c.changes) ? c.changes : []).filter(isObject).map((x) => `${planValue(x.from)} → ${planValue(x.to)}`).join('; ');
              const at = Date.parse(String(c.at ?? ''));
              return (
                <li key={i} className="flex gap-2" title={list}>
                  <span className="font-mono text-fg-3">{Number.isFinite(at) ? clockTime(at, false) : ''}</span>
                  <span className="text-fg-1">{c.said === 'Undo' ? t('sentinel.plan_undo', 'Undo') : String(c.said ?? '')}</span>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}

export function EarlierRuns({ reports }: { reports: readonly Report[] }): ReactNode {
  const t = useI18n((s) => s.t);
  if (reports.length === 0) return null;
  return (
    <div className="text-xs" data-testid="sentinel-earlier-runs">
      <div className="font-semibold text-fg-2">{t('sentinel.report_earlier', 'Earlier runs in this chat')}</div>
      <ul className="mt-1 space-y-0.5">
        {reports.map((r, i) => {
          const money = moneyIn(typeof r.currency === 'string' ? r.currency : 'USD');
          const start = num(r.startEquity);
          const end = num(r.endEquity) ?? start;
          const diff = start === null || end === null ? null : end - start;
          const ended = Date.parse(String(r.endedAt ?? ''));
          return (
            <li key={i} className="flex gap-3 text-fg-2">
              <span>{Number.isFinite(ended) ? getFmt().date(ended, { day: 'numeric', month: 'short' }) : ''}</span>
              <span className="font-mono">{resultText(money, diff)}</span>
              <span className="text-fg-3">{runLength(num(r.ranSeconds) ?? 0)}</span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

/** Follows the reports of a thread: the cached list at once, then the answers. */
export function useThreadReports(threadId: string | null | undefined): Report[] {
  const [reports, setReports] = useState<unknown[]>(() => (threadId ? cachedReports(threadId) ?? [] : []));
  useEffect(() => {
    if (!threadId) return undefined;
    setReports(cachedReports(threadId) ?? []);
    return followReports(threadId, Date.now(), setReports);
  }, [threadId]);
  return reports.filter(isObject);
}

export function SentinelRunReport({ threadId, reports: given }: { threadId?: string | null; reports?: readonly Report[] }): ReactNode {
  const t = useI18n((s) => s.t);
  const followed = useThreadReports(given ? null : threadId);
  const reports = given ?? followed;
  const unreadable = useSentinelStore((s) => (!given && threadId ? s.reportsUnreadable[threadId] ?? 0 : 0));
  const newest = reports[0];
  return (
    <div className="mx-3 mt-2 rounded-xl border border-line bg-bg-2 p-3" data-testid="sentinel-run-report">
      <UnreadableNote count={unreadable} testId="sentinel-reports-unreadable" />
      {newest ? (
        <>
          <ReportCard report={newest} withChanges={!isObject(newest.stream)} />
          <div className="mt-2"><EarlierRuns reports={reports.slice(1)} /></div>
        </>
      ) : (
        <>
          <Header report={null} />
          <p className="mt-1 text-xs text-fg-3">{t('sentinel.ended', 'Ended')}</p>
        </>
      )}
    </div>
  );
}

export default SentinelRunReport;
