// The equity sparkline's series: outliers dropped, the range kept at least 2 % of the middle wide.
import { JUMP_SHARE, type TransferContext, rebaselines } from './values';
import { getFmt } from '../../core/i18n/store';

export interface SparkPoint {
  at: number;
  value: number;
}

function median(values: readonly number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

/** Drops values that are not positive and finite, then single-snapshot dips below half the median. */
export function sparkSeries(points: readonly SparkPoint[]): SparkPoint[] {
  const valid = points.filter((p) => Number.isFinite(p.value) && p.value > 0);
  if (valid.length < 3) return valid;
  const m = median(valid.map((p) => p.value));
  const filtered = valid.filter((p, i) => {
    if (p.value >= m / 2) return true;
    const neighbour = valid[i - 1]?.value ?? valid[i + 1]?.value ?? m;
    return !(neighbour > 0.6 * m);
  });
  return filtered.length >= 2 ? filtered : valid;
}

export const MIN_RANGE_SHARE = 0.02;

export function sparkRange(values: readonly number[]): { min: number; max: number } {
  // A loop, not a spread: a month of snapshots can be more values than a call takes arguments.
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const mid = (min + max) / 2;
  if (max - min < mid * MIN_RANGE_SHARE) {
    min = mid - (mid * MIN_RANGE_SHARE) / 2;
    max = mid + (mid * MIN_RANGE_SHARE) / 2;
  }
  return { min, max };
}

/** Pixel coordinates of the series in a box, left to right evenly, higher values higher up. */
export function sparkCoordinates(values: readonly number[], width: number, height: number, pad = 2): Array<[number, number]> {
  const { min, max } = sparkRange(values);
  const span = max - min || 1;
  const step = values.length > 1 ? (width - pad * 2) / (values.length - 1) : 0;
  return values.map((v, i) => [pad + i * step, pad + (height - pad * 2) * (1 - (v - min) / span)]);
}

/** The change over the series by the jump rule alone: last minus the period start. */
export function sparkChange(values: readonly SparkPoint[], transfers?: TransferContext): { change: number; pct: number } | null {
  if (values.length < 2) return null;
  let start = values[0]!.value;
  for (let i = 1; i < values.length; i += 1) {
    if (rebaselines(values[i - 1]!.value, values[i]!.value, values[i]!.at, transfers)) start = values[i]!.value;
  }
  if (!(start > 0)) start = values[0]!.value;
  const last = values[values.length - 1]!.value;
  const change = last - start;
  return { change, pct: start > 0 ? (change / start) * 100 : 0 };
}

/** The period from the first point to now as "5h", "3d" or "2w". */
export function sparkPeriod(firstAt: number, now: number): string {
  const ms = Math.max(0, now - firstAt);
  const hours = ms / 3_600_000;
  const fmt = getFmt();
  if (hours < 24) return fmt.timeUnit(Math.max(1, Math.round(hours)), 'hour');
  const days = hours / 24;
  if (days < 8) return fmt.timeUnit(Math.round(days), 'day');
  return fmt.timeUnit(Math.round(days / 7), 'week');
}

export { JUMP_SHARE };
