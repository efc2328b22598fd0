// A Sentinel scan in the chat: the account's equity and drawdown, its positions, the session's
// results, a morning briefing and the agent's observation.
import { ShieldCheck } from 'lucide-react';
import type { ReactNode } from 'react';
import type { CardProps } from '../../chat/chatAdapters';
import { isObject } from '../../core/bridge/http';
import { useI18n } from '../../core/i18n/store';
import { useSentinelStore } from '../store';
import { clockTime, fixed, moneyIn, pct, signedMoney, tone } from '../screen/sectionText';
import { getFmt } from '../../core/i18n/store';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const UNKNOWN = '--';

export function readScan(meta: string | undefined): Record<string, unknown> | null {
  try {
    const value = JSON.parse(meta ?? '') as unknown;
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

export function SentinelScanCardView({ scan }: { scan: Record<string, unknown> }): ReactNode {
  const t = useI18n((s) => s.t);
  const record = useSentinelStore((s) => s.sentinel);
  const exchange = text(scan.exchange);
  const currency = record && (record.exchange ?? '').toLowerCase() === exchange.toLowerCase() ? record.currency : undefined;
  const money = moneyIn(currency || 'USD');
  const positions = (Array.isArray(scan.positions) ? scan.positions : []).filter(isObject);
  // A figure the scan does not carry readably is unknown ("--"), never shown as 0.
  const dd = num(scan.drawdownPct);
  const wins = num(scan.wins) ?? 0;
  const losses = num(scan.losses) ?? 0;
  const total = num(scan.totalPnl);
  const moneyOrUnknown = (v: unknown) => { const n = num(v); return n === null ? UNKNOWN : money(n); };
  const brief = isObject(scan.morningBriefing) ? scan.morningBriefing : null;
  const at = num(scan.timestampMs);
  return (
    <div className="max-w-xl rounded-xl border border-teal-500/30 bg-bg-2 p-3 text-xs" data-testid="sentinel-scan-card">
      <div className="flex items-center gap-2">
        <ShieldCheck size={16} className="text-teal-400" aria-hidden />
        <span className="text-sm font-semibold text-fg-1">{t('sentinel.scan_title', 'Didizaza Duvizeze Scan')}</span>
        {exchange && <span className="rounded bg-bg-3 px-1.5 text-[10px] font-semibold text-fg-2">{exchange.toUpperCase()}</span>}
      </div>
      <p className="text-[11px] text-fg-3">{t('sentinel.scan_subtitle', '24/7 Autonomous Portfolio Guard & Opportunity Scanner')}</p>
      {text(scan.directive) && <p className="mt-1 text-fg-2 italic">"{text(scan.directive)}"</p>}
      <div className="mt-2 grid grid-cols-2 gap-2">
        <div className="rounded-lg bg-bg-1 p-2">
          <div className="text-fg-3">{t('sentinel.portfolio_equity', 'Portfolio Equity')}</div>
          <div className="font-mono text-sm text-fg-1">{moneyOrUnknown(scan.equity)}</div>
          <div className="text-fg-3">
            {t('sentinel.peak_value', 'Peak: {value}', { value: moneyOrUnknown(scan.peakEquity) })}{' '}
            <span className={dd !== null && dd > 1 ? 'font-semibold text-neg' : ''}>{dd === null ? UNKNOWN : pct(-dd)} {t('sentinel.dd_abbrev', 'DD')}</span>
          </div>
        </div>
        <div className="rounded-lg bg-bg-1 p-2">
          <div className="text-fg-3">{t('sentinel.session_performance', 'Session Performance')}</div>
          <div className="text-fg-1">
            <span className="text-pos">{t('sentinel.wins_short', '{count} W', { count: wins })}</span> / <span className="text-neg">{t('sentinel.losses_short', '{count} L', { count: losses })}</span>{' '}
            <span className={`font-mono ${total === null ? '' : tone(total)}`}>{total === null ? UNKNOWN : signedMoney(money, total)}</span>
          </div>
          <div className="text-[10px] text-fg-3">{t('sentinel.verified_record', 'Verified Session Record')}</div>
        </div>
      </div>
      <div className="mt-2">
        <div className="font-semibold text-fg-2">
          {positions.length > 0 ? t('sentinel.active_positions', 'Active Positions ({count})', { count: positions.length }) : t('sentinel.zero_positions', 'Zero Open Positions')}
        </div>
        {positions.length > 0 && (
          <p className="text-fg-1">{positions.map((p) => { const q = num(p.qty) ?? 0; return `${text(p.symbol)} (${q > 0 ? '+' : ''}${getFmt().quantity(q)})`; }).join(', ')}</p>
        )}
        {text(scan.riskSummary) && <p className="text-fg-3">{text(scan.riskSummary)}</p>}
      </div>
      {brief && (
        <div className="mt-2 rounded-lg border border-line bg-bg-1 p-2">
          <div className="font-semibold text-fg-1">{t('sentinel.morning_briefing', 'Morning Executive Briefing')}</div>
          <div className="text-fg-3">{t('sentinel.overnight_guard_hours', 'Overnight Guard ({hours}h)', { hours: fixed(num(brief.hoursWatched) ?? 0, 1) })}</div>
          {text(brief.summaryText) && <p className="mt-1 whitespace-pre-wrap text-fg-2">{text(brief.summaryText)}</p>}
          <div className="mt-1 flex flex-wrap gap-3 text-fg-3">
            <span>{t('sentinel.spikes_defended', 'Spikes Defended:')} {getFmt().number(num(brief.volatilitySpikesDefended) ?? 0)}</span>
            <span>{t('sentinel.locked_profit', 'Locked Profit:')} {money(num(brief.lockedProfitUsd) ?? 0)}</span>
            <span>{t('sentinel.scanned_books', 'Scanned Books:')} {getFmt().number(num(brief.scannedOrderBooksCount) ?? 0)}</span>
          </div>
        </div>
      )}
      {text(scan.tacticalThought) && (
        <div className="mt-2">
          <div className="font-semibold text-fg-2">{t('sentinel.agent_observation', 'Quantitative Agent Observation & Reasoning')}</div>
          <p className="whitespace-pre-wrap text-fg-1 italic">"{text(scan.tacticalThought)}"</p>
        </div>
      )}
      <div className={`mt-2 flex items-center justify-between border-t border-line pt-1.5 ${scan.hasAlert ? 'text-warn' : 'text-teal-300'}`}>
        <span>{scan.hasAlert ? t('sentinel.alert_reason', '⚠️ ALERT: {reason}', { reason: text(scan.alertReason) }) : t('sentinel.all_normal', 'Active 24/7 Watchdog: All risk parameters normal.')}</span>
        {at !== null && <span className="font-mono text-fg-3">{clockTime(at)}</span>}
      </div>
    </div>
  );
}

export default function SentinelScanCard({ item }: CardProps): ReactNode {
  const scan = readScan(item.meta);
  return scan ? <SentinelScanCardView scan={scan} /> : null;
}
