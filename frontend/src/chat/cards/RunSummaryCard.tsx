// The summary of an ended Auto Mode run, in the conversation that started it.
import { Flag } from 'lucide-react';
import { endReasonText } from '../../automode/format';
import type { AutoRun } from '../../automode/types';
import { formatMoney } from '../../core/format/money';
import { useFmt, useI18n } from '../../core/i18n/store';
import { equityChange, runOutcome, type RunOutcome } from './runSummary';

const TONE: Record<RunOutcome, string> = {
  halted: 'bg-neg/15 text-neg',
  times_up: 'bg-warn/15 text-warn',
  goal_reached: 'bg-pos/15 text-pos',
  completed: 'bg-bg-3 text-fg-2',
};

function outcomeText(outcome: RunOutcome, t: (key: string, english: string) => string): string {
  switch (outcome) {
    case 'halted': return t('auto_mode.halted', 'Halted');
    case 'times_up': return t('auto_mode.times_up', "Time's Up");
    case 'goal_reached': return t('auto_mode.goal_reached', 'Goal Reached');
    default: return t('auto_mode.completed', 'Completed');
  }
}

export function RunSummaryCard({ run, currency = 'USD', now = Date.now() }: { run: AutoRun; currency?: string; now?: number }) {
  const t = useI18n((s) => s.t);
  const fmt = useFmt();
  const kind = runOutcome(run.phase, run.end_reason);
  const tone = TONE[kind];
  const outcome = outcomeText(kind, t);
  const summary = (run.summary_text ?? '').trim() || t('summary.no_summary', 'Run {outcome}: no summary captured.', { outcome: outcome.toLowerCase() });
  const change = equityChange(run.start_equity_usd, run.current_equity_usd);
  const money = (v: number, signed = false) => formatMoney(v, currency, { signed });
  const reason = endReasonText(run.end_reason);
  return (
    <div className="rounded-lg border border-line bg-bg-2 px-3 py-2 text-sm" data-run-summary={runOutcome(run.phase, run.end_reason)}>
      <div className="mb-1 flex items-center gap-2">
        <Flag size={13} className="text-accent" />
        <span className="text-xs font-semibold text-fg-1">{t('summary.title', 'Auto run summary')}</span>
        <span className={`rounded px-1.5 py-px text-[10px] font-semibold ${tone}`}>{outcome}</span>
      </div>
      <div className="whitespace-pre-wrap text-fg-2">{summary}</div>
      <div className="mt-1 flex flex-wrap items-center gap-1.5 font-mono text-[11px] text-fg-3" data-run-figures="">
        <span>{fmt.duration((run.end_ms ?? now) - run.start_ms, { seconds: true })}</span>
        <span>·</span>
        {change ? (
          <span>
            {money(change.start)} → {money(change.end)}{' '}
            <span className={change.diff >= 0 ? 'text-pos' : 'text-neg'}>
              ({money(change.diff, true)}{change.pct !== null ? `, ${fmt.percent(change.pct, 2, true)}` : ''})
            </span>
          </span>
        ) : (
          <span>{money(run.current_equity_usd > 0 ? run.current_equity_usd : run.start_equity_usd)}</span>
        )}
      </div>
      {reason ? <div className="mt-1 text-[11px] text-fg-3">{t('summary.ended', 'Ended: {reason}', { reason })}</div> : null}
    </div>
  );
}
