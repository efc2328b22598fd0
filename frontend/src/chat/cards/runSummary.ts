// How an ended Auto Mode run reads in its summary card.
export type RunOutcome = 'halted' | 'times_up' | 'goal_reached' | 'completed';

export function runOutcome(phase: string, endReason: string | null | undefined): RunOutcome {
  if (phase === 'halted') return 'halted';
  const reason = (endReason ?? '').toLowerCase();
  if (reason.includes('time')) return 'times_up';
  if (/goal|target|equity|return/.test(reason)) return 'goal_reached';
  return 'completed';
}


export interface EquityChange {
  start: number;
  end: number;
  diff: number;
  /** Null when the change is under 0.005 %. */
  pct: number | null;
}

/** Start and current equity when both are known, else null. */
export function equityChange(start: number, current: number): EquityChange | null {
  if (!(start > 0) || !(current > 0)) return null;
  // In cents: a change too small to show is none, never a red "-$0.00".
  const diff = Math.round((current - start) * 100) / 100 || 0;
  const pct = ((current - start) / start) * 100;
  return { start, end: current, diff, pct: Math.abs(pct) >= 0.005 ? pct : null };
}
