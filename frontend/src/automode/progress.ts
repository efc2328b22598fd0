// How far a run has come towards each of its goals.
import { formatMoney } from '../core/format/money';
import { getFmt, translate } from '../core/i18n/store';
import { runCurrency } from './format';
import type { AutoRun } from './types';

export interface GoalAxis {
  kind: 'equity' | 'return' | 'time';
  label: string;
  pct: number;
  current: string;
  target: string;
  isCritical: boolean;
}

const signedPct = (v: number) => getFmt().percent(v, 2, true);

/** `equity` stands in for the run's own when a fresher figure of the same account is known. */
export function goalProgressAxes(run: AutoRun, now = Date.now(), equity = run.current_equity_usd): GoalAxis[] {
  const start = run.start_equity_usd;
  if (!(start > 0)) return [];
  const g = run.goal;
  const axes: Omit<GoalAxis, 'isCritical'>[] = [];
  if (g.target_equity_usd != null && g.target_equity_usd > start) {
    const cur = runCurrency(run);
    axes.push({
      kind: 'equity',
      label: translate('auto.axis_target_equity', 'target equity'),
      pct: Math.min(100, (Math.max(0, equity - start) / (g.target_equity_usd - start)) * 100),
      current: formatMoney(equity, cur),
      target: formatMoney(g.target_equity_usd, cur),
    });
  }
  if (g.target_return_pct != null && g.target_return_pct > 0) {
    const ret = ((equity - start) / start) * 100;
    axes.push({
      kind: 'return',
      label: translate('auto.axis_target_return', 'target return'),
      pct: Math.min(100, Math.max(0, (ret / g.target_return_pct) * 100)),
      current: signedPct(ret),
      target: signedPct(g.target_return_pct),
    });
  }
  if (g.time_limit_ms) {
    const elapsed = now - run.start_ms;
    axes.push({
      kind: 'time',
      label: translate('auto.axis_time_limit', 'time limit'),
      pct: Math.min(100, (elapsed / g.time_limit_ms) * 100),
      current: getFmt().duration(elapsed, { seconds: true }),
      target: getFmt().duration(g.time_limit_ms),
    });
  }
  const top = Math.max(...axes.map((a) => a.pct));
  return axes.map((a) => ({ ...a, isCritical: a.pct === top }));
}

/** The axis with the largest share; on a tie the later one. */
export function leadingAxis(axes: readonly GoalAxis[]): GoalAxis | null {
  let best: GoalAxis | null = null;
  for (const a of axes) if (!best || a.pct >= best.pct) best = a;
  return best;
}
